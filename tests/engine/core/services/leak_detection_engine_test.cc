// The leak verdicts through the real tunnel of the engine test bed. An echo
// service in the server namespace answers with the requester's address on
// 10.252.0.1 (on the server's loopback: reached through the tunnel once
// connected), 10.250.0.1 (the server's own address: stays on the direct
// path), 2001:db8:ffff::1 (routed into the tunnel, where IPv6 is blocked)
// and fd00:250::1 (on-link: bypasses the tunnel). It reports an IPv4 caller
// 10.x.y.z as the public address 11.x.y.z, as a public service sees a NAT.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/constants/app_constants.h"
#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/models/vpn_config.h"
#include "core/services/leak/leak_detection_service.h"
#include "core/services/location/location_service.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "platform/async/run.h"
#include "platform/io/process.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/engine_env.h"
#include "tests/fakes/openvpn_test_bed.h"

namespace nelvo {
namespace {

using platform::Millis;
using testbed::OpenVpnTestBed;
using EngineLeakStatus = LeakTestStatus;

const std::string kLeakThroughTunnel = "http://10.252.0.1";
const std::string kLeakDirect = "http://10.250.0.1";
const std::string kBlockedV6 = "http://[2001:db8:ffff::1]";
const std::string kOnLinkV6 = "http://[fd00:250::1]";

// How the echo service reports an IPv4 caller of the test bed.
std::string seenFromOutside(const std::string& address) { return "11." + address.substr(3); }

// Found through the path of this source file, not the working directory, so the source tree has to
// be there when the test runs.
std::string leakEchoProgram() {
  return (std::filesystem::path(__FILE__).parent_path() / "programs" / "leak_echo_service.py").string();
}

// Holds one bed, one echo process and one app per test. The unified service is made by the test
// itself, so vpn_ stays null until then.
class LeakDetectionEngineTest : public ::testing::Test {
 protected:
  // The echo service is started before this process enters the client namespace, and the app is
  // built after that, so the app's requests start out on the client's side.
  void SetUp() override {
    if (auto why = testbed::unavailableReason()) GTEST_SKIP() << *why;
    bed_ = std::make_unique<OpenVpnTestBed>();
    // setUp() answers with an error text; an empty one means that the bed is up.
    ASSERT_EQ(bed_->setUp(), "");
    ASSERT_EQ(testbed::sh("ip -n " + bed_->serverNamespace() + " addr add 10.252.0.1/32 dev lo"), 0);
    platform::ChildOptions opts;
    // A group of its own lets TearDown end the program, along with what it may have started, with
    // one signal.
    opts.newProcessGroup = true;
    // Shared with the callback, which lives as long as the child process and so longer than this
    // method.
    auto ready = std::make_shared<bool>(false);
    opts.onStdoutLine = [ready](const std::string& line) {
      if (line == "ready") *ready = true;
    };
    echo_ = platform::ChildProcess::start(
        {"ip", "netns", "exec", bed_->serverNamespace(), "python3", leakEchoProgram()}, std::move(opts));
    // The wait also ends when the process dies, which saves the rest of the 30 s. The second look
    // at the flag then tells a start from a death.
    ASSERT_TRUE(platform::runLoopUntil([&] { return *ready || !echo_->isRunning(); }, Millis(30000)) && *ready)
        << "the echo service did not start";
    ASSERT_TRUE(bed_->enterClientNamespace());
    env_ = std::make_unique<testbed::EngineEnv>("/usr/sbin/openvpn");
    test::AppTestEnv::Options options;
    options.userDirs = false;
    options.preferences = false;
    app_ = std::make_unique<test::AppTestEnv>(std::move(options));
    // The location lookup asks the direct address, so before the connect it learns the client's
    // address as seen from outside.
    AppConstants::setGeolocationServicesForTesting(
        std::vector<GeolocationServiceEntry>{{kLeakDirect, GeolocationDialect::countryName}});
    AppServices::current().eventBus().subscribeToTypeCallback<VpnLeakDetectedEvent>(
        [this](const VpnLeakDetectedEvent& e) { events_.push_back(e.leakTypes); });
  }

  // Runs after a skipped or failed SetUp too, hence the null checks. The order is that of use: the
  // VPN goes before the app, the app before its environment, and the echo process before the bed
  // whose namespace it runs in.
  void TearDown() override {
    // Both overrides are static and would outlive the fixture.
    AppConstants::setLeakTestEndpointsForTesting(std::nullopt);
    AppConstants::setGeolocationServicesForTesting(std::nullopt);
    if (vpn_) {
      platform::runTask(vpn_->dispose());
      if (auto linuxService = std::dynamic_pointer_cast<LinuxVpnService>(app_->services().platformVpnService()))
        testbed::disposeEngineAndWait(linuxService);
    }
    vpn_.reset();
    app_.reset();
    env_.reset();
    if (echo_) echo_->signalGroup(SIGKILL);
    echo_.reset();
    bed_.reset();
  }

  VpnConfig config() const {
    VpnConfig c;
    c.config = bed_->clientProfile();
    c.username = OpenVpnTestBed::kUser;
    c.password = OpenVpnTestBed::kPassword;
    c.serverId = "bed-1";
    c.serverAlias = "bed-1";
    return c;
  }
  std::shared_ptr<LinuxVpnService> linuxVpn() {
    return std::dynamic_pointer_cast<LinuxVpnService>(app_->services().platformVpnService());
  }
  // Fills each slot of a kind with the same address: three for IPv4, three for IPv6 and two for
  // DNS. All probes of a kind thus take one path, and the verdict does not depend on which of them
  // answers first.
  void pointAt(const std::string& ipv4, const std::string& ipv6, const std::string& dns) {
    AppConstants::setLeakTestEndpointsForTesting(LeakTestEndpoints{{ipv4, ipv4, ipv4}, {ipv6, ipv6, ipv6}, {dns, dns}});
  }
  // Clears the events first, so that events_ afterwards holds those of this run only. The status
  // is returned as a copy, which a later run does not change.
  LeakProtectionStatus runTest() {
    events_.clear();
    platform::runTask(AppServices::current().leakDetection().performLeakTest(), Millis(120000));
    return AppServices::current().leakDetection().status();
  }

  std::unique_ptr<OpenVpnTestBed> bed_;
  std::unique_ptr<platform::ChildProcess> echo_;
  std::unique_ptr<testbed::EngineEnv> env_;
  std::unique_ptr<test::AppTestEnv> app_;
  std::shared_ptr<UnifiedVpnService> vpn_;
  // One inner list per event, with the leak types that it named.
  std::vector<std::vector<std::string>> events_;
};

TEST_F(LeakDetectionEngineTest, VerdictsThroughTheRealTunnel) {
  vpn_ = UnifiedVpnService::bootstrap();
  platform::runTask(vpn_->initialize());
  LocationService& location = AppServices::current().locationService();
  location.configure(vpn_);
  // Has to come before the tunnel: this lookup gives the address that later counts as the user's
  // own.
  platform::runTask(location.getCurrentLocation(), Millis(60000));
  ASSERT_EQ(location.ip, seenFromOutside(OpenVpnTestBed::kClientVethAddress));
  EXPECT_EQ(location.preTunnelIpv4(), seenFromOutside(OpenVpnTestBed::kClientVethAddress));

  LeakDetectionService& leak = AppServices::current().leakDetection();
  leak.initialize();
  platform::runTask(linuxVpn()->startVpn(config()), Millis(30000));
  // The tunnel was started on the platform service directly, past the unified service, which
  // therefore has to be told to look at the actual state.
  platform::runTask(vpn_->synchronizeWithActualState());
  // Waits for the leak service's own view of the connection, as that is the one its tests work
  // from.
  ASSERT_TRUE(platform::runLoopUntil([&] { return leak.status().isVpnConnected; }, Millis(30000)))
      << testbed::readAll(linuxVpn()->engine()->profileDir() + "/openvpn.log");

  // Everything through the tunnel, IPv6 blocked there: protected.
  pointAt(kLeakThroughTunnel, kBlockedV6, kLeakThroughTunnel);
  LeakProtectionStatus s = runTest();
  EXPECT_EQ(s.ipv4Result.status, EngineLeakStatus::protectedStatus) << s.ipv4Result.toString();
  // No answer over IPv6 is the good outcome here: the address is routed into the tunnel and
  // blocked there.
  EXPECT_EQ(s.ipv6Result.status, EngineLeakStatus::protectedStatus) << s.ipv6Result.toString();
  EXPECT_EQ(s.dnsResult.status, EngineLeakStatus::protectedStatus) << s.dnsResult.toString();
  ASSERT_FALSE(s.ipv4Result.detectedIps.empty());
  // The exact address does not matter, only that it is not the one the client had before the
  // tunnel.
  EXPECT_NE(s.ipv4Result.detectedIps[0].ip, seenFromOutside(OpenVpnTestBed::kClientVethAddress));
  EXPECT_TRUE(events_.empty());

  // IPv4 and the resolver services on the direct path: both leak.
  pointAt(kLeakDirect, kBlockedV6, kLeakDirect);
  s = runTest();
  EXPECT_EQ(s.ipv4Result.status, EngineLeakStatus::leaking) << s.ipv4Result.toString();
  // The IPv6 address is the same as in the first run, so its verdict must not be pulled along by
  // the other two.
  EXPECT_EQ(s.ipv6Result.status, EngineLeakStatus::protectedStatus) << s.ipv6Result.toString();
  EXPECT_EQ(s.dnsResult.status, EngineLeakStatus::leaking) << s.dnsResult.toString();
  // One event that names both leaks in this order, not one event for each.
  EXPECT_EQ(events_, (std::vector<std::vector<std::string>>{{"ipv4", "dns"}}));

  // An on-link IPv6 service bypasses the tunnel.
  pointAt(kLeakThroughTunnel, kOnLinkV6, kLeakThroughTunnel);
  s = runTest();
  EXPECT_EQ(s.ipv6Result.status, EngineLeakStatus::leaking) << s.ipv6Result.toString();
  EXPECT_EQ(s.ipv4Result.status, EngineLeakStatus::protectedStatus);
  // The list was cleared at the start of the run, so the earlier IPv4 and DNS leaks are not in it.
  EXPECT_EQ(events_, (std::vector<std::vector<std::string>>{{"ipv6"}}));

  // Disconnecting forgets every result.
  platform::runTask(linuxVpn()->stopVpn(), Millis(30000));
  platform::runTask(vpn_->synchronizeWithActualState());
  // The results are looked at only once the leak service itself has noticed the disconnect.
  ASSERT_TRUE(platform::runLoopUntil([&] { return !leak.status().isVpnConnected; }, Millis(30000)));
  EXPECT_EQ(leak.status().overallStatus(), EngineLeakStatus::notTested);
  // The pointers lead into the service's current status, not into s, which still holds the
  // verdicts of the last run.
  for (const auto* r : {&leak.status().ipv4Result, &leak.status().ipv6Result, &leak.status().dnsResult})
    EXPECT_EQ(r->status, EngineLeakStatus::notTested);
}

}  // namespace
}  // namespace nelvo
