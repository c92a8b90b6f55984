// Pull to refresh through the real pointer under Xvfb: a drag down from the
// top of a list, or the wheel past its top, starts one refresh; short pulls,
// lists scrolled away from their top and pulls during a refresh start none.
#include "platform/ui/pull_to_refresh.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <optional>

#include "platform/async/completer.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo::platform {
using nelvo::uitest::pumpUntil;
using nelvo::uitest::settle;

namespace {

Task<void> waitFor(Completer<void> done) { co_await done; }

class PullToRefreshTest : public nelvo::uitest::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    auto* rows = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    for (int i = 0; i < 40; ++i) {
      auto* row = Gtk::manage(new Gtk::Button("Server " + std::to_string(i)));
      row->set_size_request(-1, 48);
      row->signal_clicked().connect([this] { ++rowClicks; });
      rows->pack_start(*row, false, false);
    }
    auto* scrolled = Gtk::manage(new Gtk::ScrolledWindow());
    scrolled->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scrolled->add(*rows);
    pull = Gtk::manage(new PullToRefresh(scrolled, [this]() -> Task<void> {
      ++refreshes;
      running.emplace();
      return waitFor(*running);
    }));
    window->add(*pull);
    showWindow();
  }

  void finishRefresh() {
    ASSERT_TRUE(running.has_value());
    running->complete();
    ASSERT_TRUE(pumpUntil([this] { return !pull->isRefreshing(); }));
    settle();
  }

  void dragDown(int x, int y, int distance) { nelvo::uitest::realDrag(*window, x, y, 0, distance); }
  void wheelUp(int notches) { nelvo::uitest::realWheel(*window, 200, 300, notches); }

  PullToRefresh* pull = nullptr;
  int refreshes = 0;
  int rowClicks = 0;
  std::optional<Completer<void>> running;
};

TEST_F(PullToRefreshTest, ADragDownFromTheTopRefreshesOnceAndTheRowGetsNoClick) {
  dragDown(200, 100, 150);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(rowClicks, 0) << "the pull must not click the row it started on";
  EXPECT_TRUE(pull->isRefreshing());
  EXPECT_GT(pull->indicator().get_allocation().get_y() + PullToRefresh::kIndicatorSize, 0) << "the indicator shows";

  // Pulled again while it runs: still one refresh.
  dragDown(200, 100, 150);
  wheelUp(5);
  EXPECT_EQ(refreshes, 1);
  finishRefresh();
  EXPECT_EQ(pull->pullDistance(), 0);

  // The rows still take plain clicks.
  nelvo::uitest::clickWindowAt(*window, 200, 100);
  EXPECT_EQ(rowClicks, 1);
}

TEST_F(PullToRefreshTest, ShortPullsAndListsAwayFromTheTopDoNotRefresh) {
  dragDown(200, 100, 40);
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(pull->pullDistance(), 0);

  auto adjustment = pull->list().get_vadjustment();
  adjustment->set_value(200);
  settle();
  dragDown(200, 100, 150);
  EXPECT_EQ(refreshes, 0);
  // The wheel scrolls such a list back up first.
  wheelUp(2);
  EXPECT_EQ(refreshes, 0);
  EXPECT_LT(adjustment->get_value(), 200);
}

TEST_F(PullToRefreshTest, TheWheelPastTheTopRefreshes) {
  wheelUp(1);
  EXPECT_EQ(refreshes, 0);
  EXPECT_GT(pull->pullDistance(), 0);
  // Left alone, a short scroll past the top lets go.
  EXPECT_TRUE(pumpUntil([this] { return pull->pullDistance() == 0; }, 30000));
  wheelUp(4);
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(pull->isRefreshing());
  finishRefresh();
}

}  // namespace

}  // namespace nelvo::platform
