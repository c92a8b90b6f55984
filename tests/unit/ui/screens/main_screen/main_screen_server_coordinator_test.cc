// The main screen's server coordinator over the real list store and a
// scripted server manager, on the virtual clock.
#include "ui/screens/main_screen/main_screen_server_coordinator.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_server_manager.h"

namespace nelvo {
namespace {

using namespace std::chrono_literals;
using platform::Millis;
using platform::Task;
using test::serverRow;

// Runs `task` on the virtual clock; its outcome once it ended.
template <typename T>
struct Running {
  // Shared, so that the copy run returns and the spawned task see the same outcome.
  std::shared_ptr<platform::Completer<T>> done = std::make_shared<platform::Completer<T>>();
  bool finished() const { return done->isCompleted(); }
};

// Only starts the task; the caller moves the clock with runPending or advance and then reads done,
// which is completed by an error as well as by a value.
template <typename T>
Running<T> run(Task<T> task) {
  Running<T> r;
  platform::spawn(platform::detail::completeFrom<T>(std::move(task), r.done));
  return r;
}

class MainScreenServerCoordinatorTest : public ::testing::Test {
 protected:
  // The manager's three rows are not in the store at first: a load, a refresh or fillStore puts
  // them there. The store argument is left out here, while tests that create another AppTestEnv
  // pass that environment's store.
  MainScreenServerCoordinatorTest()
      : manager(env.services().serverList(), {serverRow("de-1"), serverRow("fr-1", "France", "FR"),
                                              serverRow("nl-1", "Netherlands", "NL")}) {
    logSub_ = AppLogger::appLogStream().listen([this](const std::string& l) { logLines_.push_back(l); });
    coordinator = std::make_unique<MainScreenServerCoordinator>(
        manager, MainScreenServerCoordinator::Hooks{[this] { ++changes; }, [this] { ++signIns; },
                                                    [this](const VpnServerRows& l) { preloads.push_back(l.size()); }});
  }
  ServerListStore& store() { return env.services().serverList(); }
  void fillStore() {
    ServerListStore::Commit change;
    change.servers = manager.list;
    store().commit(std::move(change));
  }
  // Runs what is pending first, so that lines still queued on the log stream are counted. The text
  // is matched as a part of the line, and lines are kept for the whole test.
  int logCount(const std::string& text) {
    clock->runPending();
    int n = 0;
    for (const auto& l : logLines_) n += l.find(text) != std::string::npos;
    return n;
  }
  // Drives the task with runPending only, so it suits tasks that need no waiting time. A load that
  // retries has to go through run and advance, or it would not be finished here.
  template <typename T>
  T finish(Task<T> task) {
    auto r = run(std::move(task));
    clock->runPending();
    EXPECT_TRUE(r.finished());
    if constexpr (!std::is_void_v<T>) return r.done->value();
  }

  // Declaration order matters: the clock is in place before the environment, the manager takes the
  // environment's store in its constructor, and the coordinator, which works on the manager, is
  // destroyed before it.
  platform::ScopedVirtualClock clock;
  test::AppTestEnv env;
  test::FakeServerManager manager;
  std::unique_ptr<MainScreenServerCoordinator> coordinator;
  int changes = 0, signIns = 0;
  std::vector<size_t> preloads;

 private:
  std::vector<std::string> logLines_;
  platform::Subscription logSub_;
};

TEST_F(MainScreenServerCoordinatorTest, LoadRetriesTwoSecondsApartAndReportsOnlyTheLastFailure) {
  // An unset error means that the load succeeds. The errors are used up one per attempt, and an
  // attempt that finds none left succeeds.
  struct Case {
    const char* name;
    std::vector<std::string> errors;
    bool force;
    size_t attempts;
    std::optional<std::string> error;  // what the caller gets
    int signIns;
  };
  // Four attempts are the limit: three errors leave the fourth to succeed, while four make the
  // caller see "e4" and none of the earlier ones. A text containing "Not authenticated" ends the
  // run at once and asks for sign-in, on a retry as well.
  const Case cases[] = {
      {"first attempt", {}, true, 1, std::nullopt, 0},
      {"three failures then a success", {"e1", "e2", "e3"}, true, 4, std::nullopt, 0},
      {"four failures", {"e1", "e2", "e3", "e4"}, true, 4, "e4", 0},
      {"not signed in", {"Not authenticated"}, true, 1, "Not authenticated", 1},
      {"not signed in on a retry", {"e1", "Request failed: Not authenticated (401)"}, true, 2,
       "Request failed: Not authenticated (401)", 1},
      {"stale refresh, one failure", {"e1"}, false, 2, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh environment per case: the failure checks need a store that no earlier case has
    // filled.
    test::AppTestEnv caseEnv;
    test::FakeServerManager m(caseEnv.services().serverList(), manager.list);
    m.loadErrors.assign(c.errors.begin(), c.errors.end());
    int caseSignIns = 0;
    std::vector<size_t> casePreloads;
    MainScreenServerCoordinator coord(m, {nullptr, [&] { ++caseSignIns; },
                                          [&](const VpnServerRows& l) { casePreloads.push_back(l.size()); }},
                                      caseEnv.services().serverList());
    const Millis start = clock->monotonicNow();
    auto r = run(coord.loadServerList(c.force));
    // Twenty steps of 500 ms allow 10 s, more than the 6 s at which a fourth attempt starts.
    for (int i = 0; i < 20 && !r.finished(); ++i) clock->advance(Millis(500));
    ASSERT_TRUE(r.finished());
    ASSERT_EQ(m.loadTimes.size(), c.attempts);
    // The first attempt starts without delay, so four attempts fall at 0, 2000, 4000 and 6000 ms
    // after start.
    for (size_t i = 0; i < m.loadTimes.size(); ++i) EXPECT_EQ(m.loadTimes[i] - start, Millis(2000 * i));
    if (c.error) {
      ASSERT_TRUE(r.done->error());
      EXPECT_EQ(errorText(r.done->error()), *c.error);
      EXPECT_FALSE(caseEnv.services().serverList().hasServers());
      EXPECT_TRUE(casePreloads.empty());
    } else {
      EXPECT_FALSE(r.done->error());
      EXPECT_EQ(caseEnv.services().serverList().servers().size(), 3u);
      EXPECT_EQ(casePreloads, std::vector<size_t>{3});
    }
    EXPECT_EQ(caseSignIns, c.signIns);
    // Without force the load goes through the manager's refresh, once per attempt and with the
    // reason "manual".
    if (!c.force) {
      EXPECT_EQ(m.refreshReasons, std::vector<std::string>(c.attempts, "manual"));
    }
  }
}

TEST_F(MainScreenServerCoordinatorTest, OnlyALaunchRefreshPreloads) {
  finish(coordinator->refreshIfStale("resume"));
  EXPECT_TRUE(preloads.empty());
  finish(coordinator->refreshIfStale("launch"));
  EXPECT_EQ(preloads, std::vector<size_t>{3});
  // With both the manager's list and the store emptied, a launch refresh still asks the manager
  // but has nothing to preload, so the count stays at 1.
  manager.list.clear();
  ServerListStore::Commit empty;
  empty.servers = VpnServerRows{};
  store().commit(std::move(empty));
  finish(coordinator->refreshIfStale("launch"));
  EXPECT_EQ(preloads.size(), 1u);
  EXPECT_EQ(manager.refreshReasons, (std::vector<std::string>{"resume", "launch", "launch"}));

  coordinator->notifyAppPaused();
  coordinator->notifyAppResumed();
  finish(coordinator->startIntelligentPreloading());
  EXPECT_EQ(manager.pausedCalls + manager.resumedCalls + manager.preloadingCalls, 3);
}

TEST_F(MainScreenServerCoordinatorTest, SwitchToServerLeavesAnUnchangedSelectionAlone) {
  fillStore();
  auto de = manager.list[0];
  finish(coordinator->switchToServer(de));
  EXPECT_EQ(manager.selectCalls, std::vector<std::string>{"de-1"});
  EXPECT_EQ(store().selected(), de);
  EXPECT_GT(changes, 0);

  changes = 0;
  finish(coordinator->switchToServer(de));
  EXPECT_EQ(manager.selectCalls.size(), 1u) << "same server in store and manager: no call";
  EXPECT_EQ(changes, 0);

  // Only the manager holds it: selected again.
  manager.setSelectedOnly(manager.list[1]);
  // The store still names de-1 while the manager holds fr-1. Agreement of one of them is not
  // enough to skip the call, or the manager would go on with the wrong server.
  finish(coordinator->switchToServer(de));
  EXPECT_EQ(manager.selectCalls.size(), 2u);

  // A refusal is logged and still reported as a change.
  store().demoteLocally("nl-1");
  changes = 0;
  // The demoted nl-1 is refused, so the manager keeps de-1 from the step before.
  finish(coordinator->switchToServer(manager.list[2]));
  EXPECT_EQ(manager.selectedServer(), de);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(logCount("switchToServer: selectServer did not apply (requested=nl-1"), 1);
}

TEST_F(MainScreenServerCoordinatorTest, ConnectTargetIsNeverADemotedServer) {
  struct Case {
    const char* name;
    std::optional<std::string> preferred;
    std::optional<std::string> storeSelected;
    std::vector<std::string> demoted;
    bool refuseSelections;
    bool guardPicks;
    bool guardThrows;
    std::optional<std::string> expected;
    const char* logLine;
  };
  const Case cases[] = {
      {"preferred is re-applied", "fr-1", "de-1", {}, false, true, false, "fr-1",
       "ensureSelectedForConnect: re-applying selection (target=fr-1/[REDACTED_SERVER] store=de-1 core=de-1)"},
      {"selection already applied", std::nullopt, "de-1", {}, false, true, false, "de-1", nullptr},
      {"demoted preferred: the guard picks another", "de-1", "de-1", {"de-1"}, false, true, false, "fr-1",
       "ensureSelectedForConnect: refusing demoted target=de-1"},
      {"demoted selection and no healthy server", std::nullopt, "de-1", {"de-1", "fr-1", "nl-1"}, false, true, false,
       std::nullopt, "ensureSelectedForConnect: no server selected (preferred=none store="},
      {"nothing selected, the guard picks", std::nullopt, std::nullopt, {}, false, true, false, "de-1", nullptr},
      {"nothing selected, the guard finds none", std::nullopt, std::nullopt, {}, false, false, false, std::nullopt,
       "ensureSelectedForConnect: no server selected (preferred=none store=none core=none)"},
      {"selection refused, the guard repairs it", "nl-1", std::nullopt, {}, true, true, false, "de-1",
       "ensureSelectedForConnect: selection missing after apply (target=nl-1/[REDACTED_SERVER] store=none core=none)"},
      {"the guard fails", std::nullopt, std::nullopt, {}, false, true, true, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::AppTestEnv caseEnv;
    auto& caseStore = caseEnv.services().serverList();
    test::FakeServerManager m(caseStore, manager.list);
    ServerListStore::Commit fill;
    fill.servers = m.list;
    caseStore.commit(std::move(fill));
    MainScreenServerCoordinator coord(m, {}, caseStore);
    auto byId = [&](const std::optional<std::string>& id) -> VpnServerRow {
      if (!id) return nullptr;
      for (const auto& row : m.list)
        if (row->id == *id) return row;
      return nullptr;
    };
    // The selection is set up before the demotions and refusals, which would block it, and the
    // call it leaves behind is cleared.
    if (c.storeSelected) {
      finish(m.selectServer(byId(c.storeSelected), true));
      m.selectCalls.clear();
    }
    for (const auto& id : c.demoted) caseStore.demoteLocally(id);
    m.refuseSelections = c.refuseSelections;
    m.guardPicks = c.guardPicks;
    m.guardThrows = c.guardThrows;
    // Log lines pile up over the cases and some cases share the same beginning, so only the
    // increase is checked. With no expected line the count is not used.
    const int before = logCount(c.logLine ? c.logLine : "\x01");
    VpnServerRow got = finish(coord.ensureSelectedForConnect(byId(c.preferred)));
    // A guard that throws shows up here as no server, not as an error passed to the caller.
    EXPECT_EQ(got ? std::optional<std::string>(got->id) : std::nullopt, c.expected);
    if (got) { EXPECT_FALSE(caseStore.isLocallyDemoted(got->id)); }
    if (c.logLine) { EXPECT_EQ(logCount(c.logLine) - before, 1); }
  }
}

TEST_F(MainScreenServerCoordinatorTest, SelectionValidityAndInitialSelection) {
  fillStore();
  EXPECT_TRUE(finish(coordinator->ensureSelectionValidForConnect()));
  EXPECT_EQ(manager.guardCalls, 1);
  // A failing guard gives false rather than an exception, and so does a guard that finds nothing
  // while the manager holds no selection.
  manager.guardThrows = true;
  EXPECT_FALSE(finish(coordinator->ensureSelectionValidForConnect()));
  manager.guardThrows = false;
  manager.guardPicks = false;
  manager.setSelectedOnly(nullptr);
  EXPECT_FALSE(finish(coordinator->ensureSelectionValidForConnect()));

  // The store still shows de-1: nothing to do.
  finish(coordinator->ensureInitialSelection());
  EXPECT_TRUE(manager.selectCalls.empty());
  EXPECT_EQ(coordinator->selectedServer()->id, "de-1");

  test::AppTestEnv fresh;
  test::FakeServerManager m(fresh.services().serverList(), manager.list);
  int freshChanges = 0;
  MainScreenServerCoordinator coord(m, {[&] { ++freshChanges; }, nullptr, nullptr}, fresh.services().serverList());
  EXPECT_EQ(coord.selectedServer(), nullptr);
  finish(coord.ensureInitialSelection());
  EXPECT_EQ(coord.selectedServer()->id, "de-1");
  EXPECT_GT(freshChanges, 0);
  EXPECT_EQ(logCount("UI ensureInitialSelection synced | selected=de-1"), 1);

  freshChanges = 0;
  // The favourite code replaces an existing choice: the selection moves from de-1 to nl-1, the row
  // with code NL.
  finish(coord.applyOnboardingFavoriteLocations({"NL"}));
  EXPECT_EQ(coord.selectedServer()->id, "nl-1");
  EXPECT_GT(freshChanges, 0);
}

TEST_F(MainScreenServerCoordinatorTest, ManagerReportsReachTheChangeHookWhileTheScreenLives) {
  manager.callbacks.onLoadingChanged(true);
  manager.callbacks.onServersUpdated({});
  manager.callbacks.onServerSelected(nullptr);
  manager.callbacks.onError("ignored");
  EXPECT_EQ(changes, 3);

  // A retry still waiting when the screen goes ends without calling back.
  manager.loadErrors = {"e1", "Not authenticated"};
  auto r = run(coordinator->loadServerList(true));
  // Destroys the coordinator while its load waits for the second attempt. The waiting task and the
  // manager's callbacks both outlive it, so neither may reach into it.
  coordinator.reset();
  manager.callbacks.onLoadingChanged(false);
  // Reaches the time of the second attempt, whose "Not authenticated" would ask for sign-in if the
  // coordinator were still there.
  clock->advance(Millis(2000));
  EXPECT_TRUE(r.finished());
  EXPECT_EQ(signIns, 0);
  EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace nelvo
