// IPv6 outside the tunnel stays blocked at the moment the platform service
// reports "connected", over many connects through the real openvpn, half of
// them stopped before they were up; and each test bed runs its own probe.
#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/services/openvpn/vexa_openvpn_service.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "tests/fakes/engine_env.h"
#include "tests/fakes/openvpn_test_bed.h"

namespace nelvo {
namespace {

using platform::Millis;
using testbed::OpenVpnTestBed;

class Ipv6BlockLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testbed::unavailableReason()) GTEST_SKIP() << *why;
    bed_ = std::make_unique<OpenVpnTestBed>();
    ASSERT_EQ(bed_->setUp(), "");
    ASSERT_TRUE(bed_->enterClientNamespace());
    env_ = std::make_unique<testbed::EngineEnv>("/usr/sbin/openvpn");
    service_ = LinuxVpnService::create();
    stageSub_ = service_->vpnStageStream().listen([this](const VpnPlatformStage& s) { stages_.push_back(s.text()); });
    statusSub_ = service_->vpnStatusStream().listen([this](const VpnStatusUpdate& u) {
      if (u.error) errors_.push_back(*u.error);
    });
  }
  void TearDown() override {
    if (service_) {
      testbed::disposeEngineAndWait(service_);
    }
    stageSub_.cancel();
    statusSub_.cancel();
    service_.reset();
    env_.reset();
    bed_.reset();
  }
  void start() {
    VpnConfig c;
    c.config = bed_->clientProfile();
    c.username = OpenVpnTestBed::kUser;
    c.password = OpenVpnTestBed::kPassword;
    c.serverAlias = "test-server";
    platform::runTask(service_->startVpn(c), Millis(30000));
  }
  void stop() { platform::runTask(service_->stopVpn(), Millis(30000)); }
  // The client's IPv6 routes, for a failure message.
  std::string routesNow() {
    const std::string file = bed_->file("routes.txt");
    testbed::sh("ip -6 route show > " + file + " 2>&1");
    return testbed::readAll(file);
  }
  std::string log() {
    return service_->engine() ? testbed::readAll(service_->engine()->profileDir() + "/openvpn.log") : "";
  }

  std::unique_ptr<OpenVpnTestBed> bed_;
  std::unique_ptr<testbed::EngineEnv> env_;
  std::shared_ptr<LinuxVpnService> service_;
  platform::Subscription stageSub_, statusSub_;
  std::vector<std::string> stages_, errors_;
};

TEST_F(Ipv6BlockLoop, NoOutsideIpv6AnswerWhileConnectedOverManyConnectsHalfStoppedEarly) {
  ASSERT_TRUE(bed_->pingIpv6(OpenVpnTestBed::kOutsideIpv6)) << "IPv6 must work before connecting";
  // 100 cycles take under a minute on a quiet machine; a machine many times
  // slower runs as many as fit in two minutes (at least 30), so this soak
  // does not hold one of a two-core machine's test slots for long.
  constexpr int kCycles = 100;
  constexpr int kMinCycles = 30;
  const auto budgetEnd = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  std::vector<std::string> leaks;
  int connected = 0;
  int cycles = 0;
  for (int i = 0; i < kCycles && (i < kMinCycles || std::chrono::steady_clock::now() < budgetEnd); ++i) {
    cycles = i + 1;
    start();
    if (i % 2 == 1) {
      // Stopped while still connecting, at a different moment each time.
      platform::runLoopFor(Millis((i / 2) % 16 * 10));
      stop();
      ASSERT_EQ(service_->engine()->connectionState(), "disconnected") << "cycle " << i;
      continue;
    }
    // Probed as soon as the platform service answers "connected".
    ASSERT_TRUE(platform::runLoopUntil(
        [&] { return platform::runTask(service_->isConnected()) || !errors_.empty(); }, Millis(30000)))
        << "cycle " << i << "\n" << log();
    ASSERT_TRUE(errors_.empty()) << "cycle " << i << ": " << errors_.front() << "\n" << log();
    ++connected;
    if (bed_->pingIpv6(OpenVpnTestBed::kOutsideIpv6, 0))
      leaks.push_back("cycle " + std::to_string(i) + ": " + routesNow());
    stop();
  }
  EXPECT_EQ(connected, (cycles + 1) / 2);
  EXPECT_TRUE(leaks.empty()) << leaks.size() << " answers from outside while connected, first at " << leaks.front();
  EXPECT_TRUE(bed_->pingIpv6(OpenVpnTestBed::kOutsideIpv6)) << "IPv6 must work again after disconnect";
}

// A stop takes the tunnel down (openvpn removes its routes, the kernel the
// device) before the engine has seen openvpn's exit: from the moment the stop
// begins, the service no longer says "connected".
TEST_F(Ipv6BlockLoop, NotConnectedOnceTheTunnelIsBeingTakenDown) {
  for (const bool graceful : {true, false}) {
    SCOPED_TRACE(graceful ? "stop" : "force kill");
    start();
    ASSERT_TRUE(platform::runLoopUntil([&] { return platform::runTask(service_->isConnected()); }, Millis(30000)))
        << log();
    ASSERT_FALSE(bed_->pingIpv6(OpenVpnTestBed::kOutsideIpv6, 0));
    const int pid = *service_->engine()->processId();
    auto done = std::make_shared<bool>(false);
    platform::spawn([](std::shared_ptr<LinuxVpnService> s, bool gracefully, std::shared_ptr<bool> d) -> platform::Task<void> {
      if (gracefully)
        co_await s->stopVpn();
      else
        co_await s->forceKillVpn();
      *d = true;
    }(service_, graceful, done));
    // The loop does not run here, so the engine cannot have handled the exit
    // yet: wait until openvpn has ended (a zombie not yet collected).
    bool ended = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended && std::chrono::steady_clock::now() < giveUp) {
      const std::string stat = testbed::readAll("/proc/" + std::to_string(pid) + "/stat");
      const auto close = stat.rfind(')');
      ended = close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
      if (!ended) ::usleep(10000);
    }
    ASSERT_TRUE(ended);
    EXPECT_TRUE(bed_->pingIpv6(OpenVpnTestBed::kOutsideIpv6, 0)) << "the tunnel is down: IPv6 goes outside";
    EXPECT_NE(service_->engine()->connectionState(), "connected");
    ASSERT_TRUE(platform::runLoopUntil([&] { return *done; }, Millis(30000)));
    EXPECT_EQ(service_->engine()->connectionState(), "disconnected");
  }
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// Each bed's probe lies in its own folder: a second bed (as in another test
// program running at the same time) changing its probe leaves the first
// bed's checks alone.
TEST(OpenVpnTestBedProbe, TwoBedsAtOnceDoNotShareAProbe) {
  if (auto why = testbed::unavailableReason()) GTEST_SKIP() << *why;
  OpenVpnTestBed a, b;
  ASSERT_EQ(a.setUp(), "");
  ASSERT_EQ(b.setUp(), "");
  EXPECT_NE(a.probePath(), b.probePath());
  EXPECT_EQ(a.probePath().rfind(a.dir() + "/", 0), 0u);
  EXPECT_EQ(b.probePath().rfind(b.dir() + "/", 0), 0u);
  ASSERT_TRUE(a.enterClientNamespace());
  ASSERT_TRUE(a.pingIpv6(OpenVpnTestBed::kOutsideIpv6));
  // The other bed's probe now answers "unreachable" for everything.
  std::ofstream(b.probePath()) << "import sys\nsys.exit(1)\n";
  EXPECT_FALSE(b.pingIpv6(OpenVpnTestBed::kOutsideIpv6, 0));
  EXPECT_TRUE(a.pingIpv6(OpenVpnTestBed::kOutsideIpv6, 0));
  EXPECT_TRUE(a.pingIpv6("fd00:250::1", 0));
  a.leaveClientNamespace();
}

}  // namespace
}  // namespace nelvo
