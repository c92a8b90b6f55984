// The presenter of the server sheet over the real stores, lock service and
// overlay, with list loads going to a scripted server manager through the
// real main-screen coordinator.
#include "app_services.h"
#include "ui/screens/main_screen/server_selection_presenter.h"

#include <gtest/gtest.h>

#include "tests/fakes/held_lock.h"
#include "ui/server_picker/slide_picture.h"
#include "tests/ui/ui/server_picker/server_sheet_fixture.h"

namespace nelvo::uitest {
namespace {

using PresenterTest = ServerSheetTest;

// A spawned task has no caller that could catch its exception, so this wrapper turns a failure
// into a flag. It takes the task by value, which keeps it in the coroutine's frame while it runs.
// The flag must outlive the coroutine, and a false value can mean either success or still running.
platform::Task<void> refreshNoting(platform::Task<void> refresh, bool* failed) {
  try {
    co_await std::move(refresh);
  } catch (...) {
    *failed = true;
  }
}

// The list is empty on purpose: with the locks free an empty list starts a load, as the next test
// shows, so zero loads here is down to the held lock.
TEST_F(PresenterTest, ALockedListOpensNothingAndStartsNoLoad) {
  commitList({});
  buildRoot();
  test::HeldLock lock(locks(), "connect_vpn");
  turn();
  ASSERT_TRUE(provider->serverListDisabled());
  ServerSelectionPresenter presenter(dependencies());
  presenter.show();
  turn();
  EXPECT_EQ(presenter.sheet(), nullptr);
  EXPECT_EQ(overlay->openModalCount(), 0u);
  EXPECT_TRUE(manager->loadTimes.empty());
  EXPECT_TRUE(loadingCalls.empty());
}

TEST_F(PresenterTest, AnEmptyListStartsOneLoadOnlyWhileTheLoadLockIsFree) {
  commitList({});
  buildRoot();
  {
    // The inner block bounds the lock's life. The lock and the first presenter are both gone
    // before the second presenter is built.
    test::HeldLock loading(locks(), "load_servers");
    turn();
    ServerSelectionPresenter presenter(dependencies());
    presenter.show();
    turn();
    ASSERT_NE(presenter.sheet(), nullptr);
    EXPECT_TRUE(manager->loadTimes.empty());
    EXPECT_TRUE(loadingCalls.empty());
    // The route is closed and the loop turned while its presenter still exists, so the second half
    // starts without an open sheet.
    presenter.route()->close();
    turn();
  }
  turn();
  manager->list = VpnServerRows(rows.begin(), rows.begin() + 3);
  ServerSelectionPresenter presenter(dependencies());
  presenter.show();
  ASSERT_NE(presenter.sheet(), nullptr);
  turn();
  EXPECT_EQ(manager->loadTimes.size(), 1u);
  // The loading flag goes on once and off once, which also rules out a second load hidden behind
  // the first.
  EXPECT_EQ(loadingCalls, (std::vector<bool>{true, false}));
  EXPECT_EQ(store().servers().size(), 3u);
}

TEST_F(PresenterTest, TheRefreshActionHandsTheSheetTheStoresNewListAndPassesAFailureOn) {
  commitList(rows);
  buildRoot();
  ServerSelectionPresenter presenter(dependencies());
  manager->list = VpnServerRows(rows.begin(), rows.begin() + 4);
  std::vector<std::size_t> handed;
  std::vector<bool> loading;
  SheetReplaceList replace = [&](VpnServerRows list) { handed.push_back(list.size()); };
  SheetSetLoading setLoading = [&](bool on) { loading.push_back(on); };
  platform::runTask(presenter.onRefresh(replace, setLoading));
  EXPECT_EQ(handed, (std::vector<std::size_t>{4}));
  EXPECT_EQ(loading, (std::vector<bool>{true, false}));

  // Every attempt fails: the flag is cleared and the failure reaches the caller.
  for (int i = 0; i < 4; ++i) manager->loadErrors.push_back("HTTP 500");
  handed.clear();
  loading.clear();
  bool failed = false;
  platform::spawn(refreshNoting(presenter.onRefresh(replace, setLoading), &failed));
  // Each round moves the clock by one retry delay, so the queued errors are used up without real
  // waiting. The bound of five stops the loop if the failure never arrives.
  for (int i = 0; i < 5 && !failed; ++i) advance(static_cast<int>(MainScreenServerCoordinator::kRetryDelay.count()));
  EXPECT_TRUE(failed);
  EXPECT_TRUE(handed.empty());
  EXPECT_EQ(loading, (std::vector<bool>{true, false}));
}

TEST_F(PresenterTest, TheScreenUnderASlidingSheetIsAPictureThatTheScreensStateChangesRetake) {
  commitList(rows);
  buildRoot();
  // The slide is made long so that the checks after the next two runs of frames still fall inside
  // it.
  overlay->setTransitionDuration(1500);
  ServerSelectionPresenter presenter(dependencies());
  presenter.show();
  ASSERT_NE(presenter.backdrop(), nullptr);
  frames(200);
  ASSERT_TRUE(presenter.backdrop()->holding());
  const int pictures = presenter.backdrop()->pictures();
  EXPECT_EQ(pictures, 1);
  // A change of the screen's state during the slide must cost exactly one new picture, so the
  // count goes from 1 to 2.
  provider->startSwitchingMask("srv-2", "United States");
  frames(100);
  EXPECT_EQ(presenter.backdrop()->pictures(), pictures + 1);
  ASSERT_TRUE(waitFor([&] { return !presenter.backdrop()->holding(); }, 30000));

  // Closing slides again over a picture; the screen draws itself once the
  // sheet is gone.
  presenter.route()->close();
  frames(100);
  ASSERT_NE(presenter.backdrop(), nullptr);
  EXPECT_TRUE(presenter.backdrop()->holding());
  EXPECT_TRUE(waitFor([&] { return !presenter.backdrop()->holding(); }, 30000));
}

TEST_F(PresenterTest, DisconnectIsIgnoredWhileAConnectionLockIsHeldAndOtherwiseClearsTheSwitchFirst) {
  commitList(rows);
  buildRoot();
  auto vpn = AppServices::current().unifiedVpnService();
  platform::runTask(vpn->initialize());
  ServerSelectionPresenter presenter(dependencies());
  provider->startSwitchingMask("srv-2", "United States");
  // The lock is released at the end of each round, so each name is tested alone. The one mask set
  // above has to survive all three rounds.
  for (const char* name : {"switch_server", "connect_vpn", "disconnect_vpn"}) {
    SCOPED_TRACE(name);
    test::HeldLock lock(locks(), name);
    turn();
    presenter.onDisconnect();
    turn();
    EXPECT_TRUE(provider->switchingMaskActive());
    EXPECT_FALSE(vpn->runtimeState().lastDisconnectOrigin.has_value());
  }
  turn();
  presenter.onDisconnect();
  // Checked before the loop turns: the mask must be cleared within the call itself, while the
  // disconnect's origin is read after a turn.
  EXPECT_FALSE(provider->switchingMaskActive());
  turn();
  EXPECT_EQ(vpn->runtimeState().lastDisconnectOrigin.value_or("none"), "user");
  platform::runTask(vpn->dispose());
}

}  // namespace
}  // namespace nelvo::uitest
