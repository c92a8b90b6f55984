// The settings model on the virtual clock: its defaults before any load, the
// load from the real preference store, updates through the atomic update
// service (failures, overruns, two at once) and the statistics reload.
#include "core/state/settings_state_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/exceptions/app_exception.h"
#include "core/services/favorites/app_cache_service.h"
#include "core/services/foundation/atomic_state_update_service.h"
#include "core/services/cache/app_cache_user_prefs.h"
#include "core/services/server_switching/switch_types.h"
#include "core/utils/app_logger.h"
#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "tests/fakes/app_test_env.h"

namespace nelvo {
namespace {

using platform::Millis;
using platform::Task;

// One scripted write: it waits for its gate when it has one, then answers.
struct ScriptedWrite {
  std::shared_ptr<platform::Completer<void>> gate;
  std::optional<std::string> failure;
};

Task<Result<void>> settingsModelWrite(std::vector<std::string>* journal, platform::VirtualClock* clock, std::string what,
                                      ScriptedWrite script) {
  journal->push_back(what + "@" + std::to_string(clock->monotonicNow().count()));
  if (script.gate) co_await script.gate->wait();
  if (script.failure)
    co_return Result<void>::failure(std::make_shared<AppExceptionImpl>(*script.failure));
  co_return Result<void>::success();
}

Task<nlohmann::json> settingsModelStats(std::optional<nlohmann::json> stats) {
  if (!stats) throw std::runtime_error("statistics unavailable");
  co_return *stats;
}

class SettingsStateManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logs = AppLogger::appLogStream().listen([this](const std::string& l) { logLines.push_back(l); });
  }
  // A model whose writes follow `writes` in order (then succeed), with
  // `stats` as the statistics.
  std::unique_ptr<SettingsStateManager> scripted() {
    SettingsStateManager::Dependencies d;
    auto next = [this]() {
      if (writes.empty()) return ScriptedWrite{};
      ScriptedWrite w = writes.front();
      writes.erase(writes.begin());
      return w;
    };
    d.setBackgroundOptimization = [this, next](bool v) {
      return settingsModelWrite(&journal, &clock.get(), "background=" + std::to_string(v), next());
    };
    d.setSmartCacheEnabled = [this, next](bool v) {
      return settingsModelWrite(&journal, &clock.get(), "smartCache=" + std::to_string(v), next());
    };
    d.getCacheStats = [this] { return settingsModelStats(stats); };
    return std::make_unique<SettingsStateManager>(d, AppServices::current().atomicStateUpdates());
  }
  void run(Task<void> task) {
    platform::spawn(std::move(task));
    clock->runPending();
  }
  bool logged(const std::string& text) {
    clock->runPending();
    for (const auto& l : logLines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  platform::ScopedVirtualClock clock;
  test::AppTestEnv env;
  std::vector<ScriptedWrite> writes;
  std::optional<nlohmann::json> stats = nlohmann::json{{"configCache", {{"fileCount", 2}}}};
  std::vector<std::string> journal;
  std::vector<std::string> logLines;
  platform::Subscription logs;
};

TEST_F(SettingsStateManagerTest, BeforeTheScreenEveryReaderSeesTheDefaults) {
  AppCacheUserPrefs prefs(env.services().appCache());
  platform::runTask(prefs.setBackgroundOptimization(false));
  platform::runTask(prefs.setSmartCacheEnabled(false));
  const SettingsStateData& s = AppServices::current().settingsState().state();
  EXPECT_EQ(s.state, SettingsState::initial);
  EXPECT_TRUE(s.backgroundOptimization);
  EXPECT_TRUE(s.smartCacheEnabled);
  EXPECT_FALSE(s.killSwitchEnabled);
  EXPECT_FALSE(s.alwaysEnableKillSwitchOnSwitch);
  EXPECT_EQ(s.language, "en");
}

TEST_F(SettingsStateManagerTest, AChoiceStoredEightDaysAgoStillLoads) {
  AppCacheUserPrefs prefs(env.services().appCache());
  platform::runTask(prefs.setBackgroundOptimization(false));
  clock->advance(Millis(8LL * 24 * 3600 * 1000));
  auto& model = AppServices::current().settingsState();
  run(model.initialize());
  ASSERT_EQ(model.state().state, SettingsState::loaded);
  EXPECT_FALSE(model.state().backgroundOptimization);
  EXPECT_TRUE(model.state().smartCacheEnabled);
  EXPECT_TRUE(logged("Settings init: Background optimization result: false"));
  EXPECT_TRUE(logged("SettingsStateManager initialization completed successfully"));
}

// The server switch and the kill-switch rules read the flags from the model:
// the defaults before it loads, the stored choices after.
TEST_F(SettingsStateManagerTest, TheSwitchReadsTheKillSwitchFlagsFromTheModel) {
  auto& cache = env.services().appCache();
  for (const char* key : {"kill_switch_enabled", "always_enable_kill_switch_on_switch"})
    ASSERT_TRUE(platform::runTask(cache.setPreference(key, CachePreferenceValue(true), BaseCacheService::kNeverExpires,
                                                      "1.0"))
                    .isSuccess());
  auto before = env.services().switchDependencies({}).killSwitchSettings();
  EXPECT_FALSE(before.killSwitchEnabled);
  EXPECT_FALSE(before.alwaysEnableKillSwitchOnSwitch);
  run(AppServices::current().settingsState().initialize());
  auto after = env.services().switchDependencies({}).killSwitchSettings();
  EXPECT_TRUE(after.killSwitchEnabled);
  EXPECT_TRUE(after.alwaysEnableKillSwitchOnSwitch);
}

TEST_F(SettingsStateManagerTest, EqualityLeavesOutTheStatisticsAndTheTime) {
  SettingsStateData a;
  SettingsStateData b = a.copyWith(SettingsState::initial, {.cacheStats = nlohmann::json{{"x", 1}}, .lastUpdated = 99});
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a == a.copyWith(SettingsState::initial, {.isRefreshingCache = true}));
  SettingsStateData failed = a.copyWith(SettingsState::error, {.errorMessage = std::string("x")});
  EXPECT_EQ(failed.copyWith(SettingsState::loaded).errorMessage, "x");
  EXPECT_FALSE(failed.copyWith(SettingsState::updating).errorMessage.has_value());
}

TEST_F(SettingsStateManagerTest, AFailingWriteEndsInErrorAfterTwoAttemptsOneSecondApart) {
  writes = {{nullptr, std::string("disk full 1")}, {nullptr, std::string("disk full 2")}};
  auto model = scripted();
  run(model->initialize());
  run(model->updateBackgroundOptimization(false));
  clock->advance(Millis(999));
  EXPECT_EQ(journal, std::vector<std::string>{"background=0@0"});
  clock->advance(Millis(1));
  EXPECT_EQ(journal, (std::vector<std::string>{"background=0@0", "background=0@1000"}));
  clock->runPending();
  EXPECT_EQ(model->state().state, SettingsState::error);
  EXPECT_EQ(model->state().errorMessage, "Failed to save background optimization setting: disk full 2");
  EXPECT_TRUE(model->state().backgroundOptimization);
  EXPECT_TRUE(logged("Atomic operation failed: Failed to save background optimization setting: disk full 2"));
}

TEST_F(SettingsStateManagerTest, AnOverrunningAttemptNeverMovesTheModelAfterItsRetry) {
  auto hung = std::make_shared<platform::Completer<void>>();
  writes = {{hung, std::nullopt}};
  auto model = scripted();
  run(model->initialize());
  std::vector<std::string> moves;
  auto listening = model->addListener([&] {
    moves.push_back(std::string(settingsStateName(model->state().state)) + (model->state().smartCacheEnabled ? "+" : "-"));
  });
  run(model->updateSmartCacheEnabled(false));
  clock->advance(Millis(5000));  // the first attempt is cut here
  clock->advance(Millis(1000));  // and the retry writes
  EXPECT_EQ(journal, (std::vector<std::string>{"smartCache=0@0", "smartCache=0@6000"}));
  EXPECT_EQ(model->state().state, SettingsState::loaded);
  EXPECT_FALSE(model->state().smartCacheEnabled);
  const auto before = moves;
  hung->complete();  // the cut attempt's write ends late
  clock->advance(Millis(10000));
  EXPECT_EQ(moves, before);
  EXPECT_EQ(journal.size(), 2u);
}

TEST_F(SettingsStateManagerTest, TwoQuickTogglesRunInTurn) {
  auto first = std::make_shared<platform::Completer<void>>();
  writes = {{first, std::nullopt}};
  auto model = scripted();
  run(model->initialize());
  run(model->updateBackgroundOptimization(false));
  run(model->updateSmartCacheEnabled(false));
  clock->advance(Millis(100));
  EXPECT_EQ(journal, std::vector<std::string>{"background=0@0"});
  first->complete();
  clock->runPending();
  EXPECT_EQ(journal, (std::vector<std::string>{"background=0@0", "smartCache=0@100"}));
  EXPECT_FALSE(model->state().backgroundOptimization);
  EXPECT_FALSE(model->state().smartCacheEnabled);
  EXPECT_EQ(model->state().state, SettingsState::loaded);
}

TEST_F(SettingsStateManagerTest, AFailedStatisticsLoadKeepsTheOldFigures) {
  auto model = scripted();
  run(model->initialize());
  ASSERT_TRUE(model->state().cacheStats);
  const nlohmann::json old = *model->state().cacheStats;
  stats.reset();
  run(model->refreshCacheStats());
  EXPECT_EQ(model->state().state, SettingsState::loaded);
  EXPECT_FALSE(model->state().isRefreshingCache);
  ASSERT_TRUE(model->state().cacheStats);
  EXPECT_EQ(*model->state().cacheStats, old);
}

TEST_F(SettingsStateManagerTest, ResetGoesBackToTheDefaults) {
  writes = {};
  auto model = scripted();
  run(model->initialize());
  run(model->updateBackgroundOptimization(false));
  ASSERT_FALSE(model->state().backgroundOptimization);
  model->reset();
  EXPECT_EQ(model->state().state, SettingsState::initial);
  EXPECT_TRUE(model->state().backgroundOptimization);
  EXPECT_FALSE(model->state().cacheStats.has_value());
}

}  // namespace
}  // namespace nelvo
