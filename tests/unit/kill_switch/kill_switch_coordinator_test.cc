// The coordinator's gate and its start-up removal step.
#include "core/services/platform_vpn/linux/kill_switch_coordinator.h"

#include <gtest/gtest.h>

#include "core/services/platform_vpn/linux/linux_kill_switch_operations.h"
#include "ks_test_support.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"

using namespace nelvo;
using nelvo::kstest::FakeSystem;
using nelvo::kstest::LogCapture;

namespace {

class CountingService : public KillSwitchPlatformService {
 public:
  int calls = 0;
  bool throwOnDisarm = false;
  platform::Task<void> setKillSwitchEnabled(bool) override {
    ++calls;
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

class CoordinatorTest : public ::testing::Test {
 protected:
  ~CoordinatorTest() override { KillSwitchCoordinator::instance().setPlatformServiceProvider(nullptr); }
  void use(std::shared_ptr<KillSwitchPlatformService> s) {
    KillSwitchCoordinator::instance().setPlatformServiceProvider([s] { return s; });
  }
  void drain() { clock->runPending(); }
  platform::ScopedVirtualClock clock;
  LogCapture logs;
};

TEST_F(CoordinatorTest, GatedHooksDoNothingAndLogNothing) {
  auto service = std::make_shared<CountingService>();
  use(service);
  auto& c = KillSwitchCoordinator::instance();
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
  platform::runTask(KillSwitchCoordinator::instance().disarmWhenProductDisabled());
  drain();
  EXPECT_EQ(service->calls, 1);
  EXPECT_EQ(logs.count("KS coordinator: disarming legacy desktop rules (product disabled)"), 1u);
  EXPECT_EQ(logs.count("KS coordinator: legacy disarm failed: "), 0u);
}

TEST_F(CoordinatorTest, ARemovalThatThrowsLogsOneWarningAndCompletes) {
  auto service = std::make_shared<CountingService>();
  service->throwOnDisarm = true;
  use(service);
  EXPECT_NO_THROW(platform::runTask(KillSwitchCoordinator::instance().disarmWhenProductDisabled()));
  drain();
  EXPECT_EQ(logs.count("KS coordinator: legacy disarm failed: engine cannot be built"), 1u) << logs.dump();

  KillSwitchCoordinator::instance().setPlatformServiceProvider([] { return std::shared_ptr<KillSwitchPlatformService>(); });
  EXPECT_NO_THROW(platform::runTask(KillSwitchCoordinator::instance().disarmWhenProductDisabled()));
  drain();
  EXPECT_EQ(logs.count("KS coordinator: legacy disarm failed: "), 2u);
}

// The whole start-up step on a machine where nothing can be elevated:
// no prompt is ever started with NELVO_SKIP_PKEXEC, the failure is only
// logged and the step completes.
TEST_F(CoordinatorTest, StartupStepThroughTheRealChainWithFailingRemoval) {
  auto system = std::make_shared<FakeSystem>();
  system->env["NELVO_SKIP_PKEXEC"] = "1";
  system->answer("ip -o link show", 0, "1: lo: <LOOPBACK>\n");
  system->answer("id", 0, "1000\n");
  system->answer("sudo -n -v", 1, "", "sudo: a password is required\n");
  system->answer("sudo -n /opt/nelvo/bin/nelvo-ks-helper remove", 1, "", "sudo: a password is required\n");
  system->answer("nft -nn list", 1, "", "Error: Operation not permitted\n");
  auto ops = std::make_shared<LinuxKillSwitchOperations>(system);
  int enginesBuilt = 0;
  ops->bindService({[]() -> platform::Task<bool> { co_return false; },
                    [&enginesBuilt]() -> platform::Task<void> {
                      ++enginesBuilt;
                      co_return;
                    },
                    nullptr});
  ops->state()->armed = true;
  use(ops);
  KillSwitchCoordinator::startStartupRemoval();
  ASSERT_TRUE(platform::runLoopUntil([&] { return logs.count("Linux KS nft dump exit=") > 0; }));
  drain();
  EXPECT_EQ(enginesBuilt, 1);
  EXPECT_FALSE(ops->state()->armed);
  EXPECT_EQ(system->countCalls("pkexec"), 0u);
  EXPECT_EQ(system->countCalls("sudo -n /opt/nelvo/bin/nelvo-ks-helper remove"), 1u);
  EXPECT_TRUE(logs.inOrder({"KS coordinator: disarming legacy desktop rules (product disabled)",
                            "Linux KS apply: enable=false", "Linux KS: pkexec skipped by env preference",
                            "Linux Kill Switch failed (exit 1)"}))
      << logs.dump();
  EXPECT_EQ(logs.count("KS coordinator: disarming legacy desktop rules (product disabled)"), 1u);
  EXPECT_EQ(logs.count("KS coordinator: legacy disarm failed: "), 0u);
}

TEST_F(CoordinatorTest, EngineFailureInsideTheRemovalIsLoggedByTheService) {
  auto system = std::make_shared<FakeSystem>();
  auto ops = std::make_shared<LinuxKillSwitchOperations>(system);
  ops->bindService({nullptr, []() -> platform::Task<void> {
                      throw std::runtime_error("no engine");
                      co_return;
                    },
                    nullptr});
  use(ops);
  platform::runTask(KillSwitchCoordinator::instance().disarmWhenProductDisabled());
  drain();
  EXPECT_EQ(logs.count("Linux Kill Switch legacy disarm error"), 1u) << logs.dump();
  EXPECT_TRUE(system->calls.empty());
}

}  // namespace
