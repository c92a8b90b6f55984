// The coordinator's gate and its start-up removal step.
#include "core/services/platform_vpn/linux/kill_switch_coordinator.h"

#include <gtest/gtest.h>

#include "core/services/platform_vpn/linux/linux_kill_switch_operations.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "ks_test_support.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "tests/fakes/engine_env.h"

namespace nelvo {
using nelvo::kstest::FakeSystem;
using nelvo::kstest::LogCapture;

namespace {

// Stands in for the platform service and adds a call to any of its five methods to one counter, so
// a single number tells a test that nothing was called or that exactly one call was made.
class CountingService : public KillSwitchPlatformService {
 public:
  int calls = 0;
  bool throwOnDisarm = false;
  platform::Task<void> setKillSwitchEnabled(bool) override {
    ++calls;
    // Thrown after the call is counted and from inside the coroutine body, so the failure travels
    // through the task's promise, as it would from a real asynchronous step.
    if (throwOnDisarm) throw std::runtime_error("engine cannot be built");
    co_return;
  }
  platform::Task<bool> isConnected() override {
    ++calls;
    co_return true;
  }
  platform::Task<void> reconcileKillSwitchOnConnect() override {
    ++calls;
    co_return;
  }
  platform::Task<void> killSwitchOnDisconnectBegin() override {
    ++calls;
    co_return;
  }
  platform::Task<void> killSwitchOnDisconnectEnd() override {
    ++calls;
    co_return;
  }
};

// The clock is declared first, so it exists before the log capture and the coordinator are built
// and outlives them both.
class CoordinatorTest : public ::testing::Test {
 protected:
  // The lambda keeps its own copy of the shared pointer, so the provider holds the service alive
  // after a test drops its reference.
  void use(std::shared_ptr<KillSwitchPlatformService> s) {
    coordinator.setPlatformServiceProvider([s] { return s; });
  }
  // Log lines arrive on a later loop turn; without this call a check on `logs` could run before
  // the line it looks for is there.
  void drain() { clock->runPending(); }
  platform::ScopedVirtualClock clock;
  LogCapture logs;
  // Without a service of the test's the steps find none.
  KillSwitchCoordinator coordinator{[] { return std::shared_ptr<KillSwitchPlatformService>(); }};
};

TEST_F(CoordinatorTest, GatedHooksDoNothingAndLogNothing) {
  auto service = std::make_shared<CountingService>();
  use(service);
  auto& c = coordinator;
  EXPECT_FALSE(platform::runTask(c._shouldApplyOnDisconnect()));
  platform::runTask(c.onVpnConnectStartedWatcher());
  platform::runTask(c.onVpnConnected());
  platform::runTask(c.onVpnDisconnectBegin());
  platform::runTask(c.onVpnDisconnectEnd());
  platform::runTask(c.onServerSelected());
  drain();
  EXPECT_EQ(service->calls, 0);
  EXPECT_EQ(logs.count("KS coordinator"), 0u) << logs.dump();
  EXPECT_EQ(clock->monotonicNow().count(), 0);  // no watcher wait
}

TEST_F(CoordinatorTest, StartupRemovalAsksForOneRemoval) {
  auto service = std::make_shared<CountingService>();
  use(service);
  platform::runTask(coordinator.disarmWhenProductDisabled());
  drain();
  EXPECT_EQ(service->calls, 1);
  EXPECT_EQ(logs.count("KS coordinator: disarming legacy desktop rules (product disabled)"), 1u);
  EXPECT_EQ(logs.count("KS coordinator: legacy disarm failed: "), 0u);
}

TEST_F(CoordinatorTest, ARemovalThatThrowsLogsOneWarningAndCompletes) {
  auto service = std::make_shared<CountingService>();
  service->throwOnDisarm = true;
  use(service);
  EXPECT_NO_THROW(platform::runTask(coordinator.disarmWhenProductDisabled()));
  drain();
  // The exception's text follows the fixed prefix, so the warning also says why the removal
  // failed.
  EXPECT_EQ(logs.count("KS coordinator: legacy disarm failed: engine cannot be built"), 1u) << logs.dump();

  coordinator.setPlatformServiceProvider([] { return std::shared_ptr<KillSwitchPlatformService>(); });
  EXPECT_NO_THROW(platform::runTask(coordinator.disarmWhenProductDisabled()));
  drain();
  // The log is not cleared between the two runs: one warning comes from the throwing service, the
  // other from the provider that returned a null service.
  EXPECT_EQ(logs.count("KS coordinator: legacy disarm failed: "), 2u);
}

// The start-up step as the product runs it: through the Linux platform VPN
// service, which builds the engine first.
class StartupThroughTheService : public CoordinatorTest {
 protected:
  // The engine environment must be in place before the service is created, and the fake system
  // before the coordinator can reach the service, so that kill-switch commands go to the script
  // and not to this machine. `program` decides whether the engine can be built.
  std::shared_ptr<LinuxVpnService> serviceWith(const std::string& program) {
    env = std::make_unique<testbed::EngineEnv>(program);
    auto vpn = LinuxVpnService::create();
    vpn->setKillSwitchOperations(std::make_shared<LinuxKillSwitchOperations>(system));
    use(vpn);
    return vpn;
  }
  // Runs while the coordinator's provider still holds the service, so the environment is taken
  // down before the service is destroyed.
  void TearDown() override { env.reset(); }
  std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
  std::unique_ptr<testbed::EngineEnv> env;
};

TEST_F(StartupThroughTheService, WithoutTheInstalledHelperNothingRunsAndOneLineSaysSo) {
  auto vpn = serviceWith("/bin/true");
  platform::runTask(coordinator.disarmWhenProductDisabled());
  drain();
  EXPECT_NE(vpn->engine(), nullptr);
  // The streamed part is evaluated only when the check fails, that is when `calls` has an element,
  // so front() is never called on an empty vector.
  EXPECT_TRUE(system->calls.empty()) << system->calls.front();
  // The wording differs from the elevation step's own "no rules to remove" line; together with the
  // count of one below, it shows that the removal ended before elevation was reached.
  EXPECT_EQ(logs.count("Linux KS: helper not installed at /usr/local/bin/nelvo-ks-helper; no kill-switch rules to "
                       "remove"),
            1u)
      << logs.dump();
  EXPECT_EQ(logs.count("Linux KS"), 1u) << logs.dump();
}

TEST_F(StartupThroughTheService, WithTheInstalledHelperSudoIsTriedAndThePromptKeptOffBySwitch) {
  system->executables.push_back("/usr/local/bin/nelvo-ks-helper");
  system->env["NELVO_SKIP_PKEXEC"] = "1";
  system->answer("ip -o link show", 0, "1: lo: <LOOPBACK>\n");
  // Prefix matching lets this one answer serve both `id -u` and `id -un`.
  system->answer("id", 0, "1000\n");
  system->answer("sudo -n /usr/local/bin/nelvo-ks-helper remove", 1, "", "sudo: a password is required\n");
  system->answer("nft -nn list", 1, "", "Error: Operation not permitted\n");
  auto vpn = serviceWith("/bin/true");
  platform::runTask(coordinator.disarmWhenProductDisabled());
  drain();
  EXPECT_NE(vpn->engine(), nullptr);
  EXPECT_EQ(system->countCalls("sudo -n /usr/local/bin/nelvo-ks-helper remove"), 1u);
  EXPECT_EQ(system->countCalls("pkexec"), 0u);
  // Removal tries neither a cached sudo session nor the shipped helper under /opt; those steps
  // belong to arming.
  EXPECT_EQ(system->countCalls("sudo -n -v"), 0u);
  EXPECT_EQ(system->countCalls("sudo -n /opt"), 0u);
  EXPECT_TRUE(logs.inOrder({"KS coordinator: disarming legacy desktop rules (product disabled)",
                            "Linux KS apply: enable=false",
                            "Linux KS: sudo refused the removal; pkexec skipped by env preference",
                            "Linux Kill Switch failed (exit 1)"}))
      << logs.dump();
  // A removal that ends with a non-zero status is logged further down and does not reach the
  // coordinator as an exception.
  EXPECT_EQ(logs.count("KS coordinator: legacy disarm failed: "), 0u);
}

TEST_F(StartupThroughTheService, AnEngineThatCannotBeBuiltIsLoggedAndNothingRuns) {
  // The helper is present here, so the empty call list can only come from the engine failing to
  // build, not from a missing helper.
  system->executables.push_back("/usr/local/bin/nelvo-ks-helper");
  auto vpn = serviceWith("/nonexistent/openvpn");
  platform::runTask(coordinator.disarmWhenProductDisabled());
  drain();
  EXPECT_EQ(logs.count("Linux Kill Switch legacy disarm error"), 1u) << logs.dump();
  EXPECT_TRUE(system->calls.empty());
}

}  // namespace

}  // namespace nelvo
