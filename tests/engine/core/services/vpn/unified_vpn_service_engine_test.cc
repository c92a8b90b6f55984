// The unified VPN service against the real openvpn of the engine test bed:
// the synchronisation takes up a tunnel started past it and notices one that
// died, and after the program was killed with a tunnel up, the next start
// ends that tunnel before showing the state, and connects again.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "core/models/vpn_config.h"
#include "core/services/openvpn/vexa_openvpn_service.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/app_logger.h"
#include "platform/async/run.h"
#include "platform/io/environment.h"
#include "platform/io/preferences.h"
#include "platform/io/process.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/engine_env.h"
#include "tests/fakes/openvpn_test_bed.h"
#include "tests/fakes/ready_child.h"

namespace nelvo {
namespace {

namespace fs = std::filesystem;
using platform::Millis;
using testbed::OpenVpnTestBed;
using S = VpnConnectionState;

// Checks how the unified service's state follows a tunnel that it did not start itself. In one
// test the tunnel is started directly on the platform service underneath and its openvpn is later
// killed; in the other a separate holder program brings the tunnel up and is killed, leaving
// openvpn and the saved preferences behind. Both processes meet in the engine environment's root
// folder, which holds the preference file and the profile. The unified service is created on first
// use, so the holder can live and die before this process has one.
std::string holderProgram() {
  return (fs::path(platform::executableDir()) / "nelvo_unified_vpn_tunnel_holder").string();
}

class UnifiedVpnServiceEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testbed::unavailableReason()) GTEST_SKIP() << *why;
    bed_ = std::make_unique<OpenVpnTestBed>();
    ASSERT_EQ(bed_->setUp(), "");
    ASSERT_TRUE(bed_->enterClientNamespace());
    env_ = std::make_unique<testbed::EngineEnv>("/usr/sbin/openvpn");
    test::AppTestEnv::Options options;
    options.userDirs = false;
    // The app environment's own preference setup is left out, because the file chosen below has to
    // be the one that the holder opens under the same root.
    options.preferences = false;
    app_ = std::make_unique<test::AppTestEnv>(std::move(options));
    // The preference file a killed program of this test shares.
    platform::Preferences::useFile(env_->root() + "/prefs.json");
  }

  void TearDown() override {
    // Still positive here when a test stopped between starting the holder and reaping it. The
    // check matters: kill with -1 would signal every process this user may signal. The wait
    // collects the child so that no zombie remains.
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      ::waitpid(holder_, nullptr, 0);
    }
    // The unified service is disposed before the engine under it, and both before app_ goes, since
    // the platform service is looked up through app_.
    if (vpn_) {
      platform::runTask(vpn_->dispose());
      if (auto linuxService = std::dynamic_pointer_cast<LinuxVpnService>(app_->services().platformVpnService()))
        testbed::disposeEngineAndWait(linuxService);
    }
    vpn_.reset();
    app_.reset();
    // Lets go of the preference file before env_, whose root folder contains it, is torn down.
    platform::Preferences::useFile(std::nullopt);
    env_.reset();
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
  // Created on the first call, which waitFor also makes. A test that needs something to happen
  // before the service exists must not call either one earlier.
  UnifiedVpnService& service() {
    if (!vpn_) vpn_ = UnifiedVpnService::bootstrap();
    return *vpn_;
  }
  std::shared_ptr<LinuxVpnService> linuxVpn() {
    return std::dynamic_pointer_cast<LinuxVpnService>(app_->services().platformVpnService());
  }
  bool waitFor(S state, Millis limit = Millis(30000)) {
    return platform::runLoopUntil([&] { return service().runtimeState().connectionState == state; }, limit);
  }
  // The engine may be null before a start, which counts as not connected.
  bool engineConnected() {
    auto engine = linuxVpn()->engine();
    return engine && engine->connectionState() == "connected";
  }

  std::unique_ptr<OpenVpnTestBed> bed_;
  std::unique_ptr<testbed::EngineEnv> env_;
  std::unique_ptr<test::AppTestEnv> app_;
  std::shared_ptr<UnifiedVpnService> vpn_;
  // -1 means no child to clean up.
  pid_t holder_ = -1;
};

TEST_F(UnifiedVpnServiceEngineTest, ATunnelStartedPastTheServiceIsShownAndItsDeathNoticed) {
  platform::runTask(service().initialize());
  ASSERT_EQ(service().runtimeState().connectionState, S::disconnected);
  std::vector<std::chrono::microseconds> ticks;
  auto durations = service().connectionDurationStream().listen([&](auto d) { ticks.push_back(d); });

  // Goes straight to the platform service, so the unified service has not been asked for this
  // tunnel and must learn of it from the synchronisation below.
  platform::runTask(linuxVpn()->startVpn(config()), Millis(30000));
  ASSERT_TRUE(platform::runLoopUntil([&] { return engineConnected(); }, Millis(30000)))
      << testbed::readAll(linuxVpn()->engine()->profileDir() + "/openvpn.log");
  platform::runTask(service().synchronizeWithActualState());
  ASSERT_TRUE(waitFor(S::connected, Millis(30000)));
  EXPECT_EQ(service().runtimeState().stage, VpnStage::connected);
  EXPECT_TRUE(bed_->pingTunnel());
  // The ticker runs while connected.
  ASSERT_TRUE(platform::runLoopUntil([&] { return ticks.size() >= 3; }, Millis(30000)));

  // The openvpn child dies behind the engine's back.
  auto pid = linuxVpn()->engine()->processId();
  // Stops the test before an empty pid is dereferenced for the kill.
  ASSERT_TRUE(pid);
  ::kill(*pid, SIGKILL);
  // No synchronisation is requested this time: the service has to notice the death on its own
  // within the limit.
  ASSERT_TRUE(waitFor(S::disconnected, Millis(30000)));
  EXPECT_EQ(service().runtimeState().stage, VpnStage::disconnected);
  EXPECT_FALSE(OpenVpnTestBed::deviceExists());
}

TEST_F(UnifiedVpnServiceEngineTest, AfterAKillWithATunnelUpTheNextStartEndsItAndConnectsAgain) {
  if (!fs::exists(holderProgram())) GTEST_SKIP() << "nelvo_unified_vpn_tunnel_holder not built beside the tests";
  const std::string profile = env_->root() + "/bed.ovpn";
  {
    // The stream is a temporary, closed at the end of this statement, so the profile is fully
    // written before the holder reads it.
    std::ofstream(profile) << bed_->clientProfile();
  }
  // The arguments follow the holder's order: engine root, profile file, user, password. It writes
  // its ready byte once its own service shows connected, and exits with 4 if that takes longer
  // than 30 seconds.
  holder_ = test::startReadyChild(holderProgram(),
                                  {env_->root(), profile, OpenVpnTestBed::kUser, OpenVpnTestBed::kPassword});
  ASSERT_GT(holder_, 0) << "the holder program did not connect";
  ASSERT_EQ(::kill(holder_, SIGKILL), 0);
  ::waitpid(holder_, nullptr, 0);
  // Cleared once the child is reaped; the pid may be reused, and TearDown would otherwise kill a
  // stranger.
  holder_ = -1;
  // Its openvpn lives on, holding the device and carrying traffic.
  ASSERT_EQ(bed_->clientOpenVpnProcesses(), 1);
  ASSERT_TRUE(OpenVpnTestBed::deviceExists());

  // The holder ran on this file in another process after SetUp had selected it here, so it is read
  // again before the service starts.
  platform::Preferences::instance().reload();
  std::vector<S> commits;
  auto& store = app_->services().connectionStateStore();
  // Registered ahead of initialize, otherwise the restored state, the first commit checked below,
  // could pass unseen.
  auto listener = store.addListener([&] { commits.push_back(store.snapshot().connectionState); });
  platform::runTask(service().initialize(), Millis(40000));
  // Restored as connected, then shown disconnected by the first pass, with
  // the leftover ended before it.
  ASSERT_FALSE(commits.empty());
  EXPECT_EQ(commits.front(), S::connected);
  ASSERT_TRUE(waitFor(S::disconnected, Millis(30000)));
  EXPECT_EQ(bed_->clientOpenVpnProcesses(), 0);
  EXPECT_FALSE(OpenVpnTestBed::deviceExists());

  // The device is free again: a new tunnel comes up.
  platform::runTask(linuxVpn()->startVpn(config()), Millis(30000));
  ASSERT_TRUE(waitFor(S::connected, Millis(30000)))
      << testbed::readAll(linuxVpn()->engine()->profileDir() + "/openvpn.log");
  EXPECT_TRUE(bed_->pingTunnel());
}

}  // namespace
}  // namespace nelvo
