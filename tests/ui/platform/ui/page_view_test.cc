// The pager under real pointer drags through the X server.
#include "platform/ui/page_view.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "tests/fakes/ui_test_support.h"

namespace nelvo {
namespace {

using platform::Curve;
using platform::Millis;
using platform::PageView;

class PageViewTest : public uitest::WindowFixture {
 protected:
  // Call once per window, because a Gtk::Window holds a single child. The callback is connected
  // before the window is shown, so reported also receives anything sent during the first layout.
  void build(int count, Gtk::TextDirection direction = Gtk::TEXT_DIR_LTR) {
    std::vector<Gtk::Widget*> pages;
    // Pictures are drawn in windows of their own, which must not take the
    // pointer from the pager.
    for (int i = 0; i < count; ++i) {
      auto* page = Gtk::manage(new Gtk::DrawingArea());
      page->set_name("page " + std::to_string(i));
      pages.push_back(page);
    }
    pager = Gtk::manage(new PageView(pages));
    pager->set_direction(direction);
    pager->setOnPageChanged([this](int page) { reported.push_back(page); });
    window->add(*pager);
    showWindow();
  }
  // The animation has to end first; settle() then lets the remaining events run before a test
  // reads the page.
  void waitSettled() {
    uitest::pumpUntil([this] { return !pager->animating(); }, 30000);
    uitest::settle();
  }
  // A drag across the middle of the pager by `dx` pixels.
  void drag(int dx) {
    // Starts at the middle of a 420 px page, so a dx of 200 either way stays inside the window: it
    // ends at 10 or 410.
    uitest::realDrag(*window, 210, 400, dx, 0);
    waitSettled();
  }
  PageView* pager = nullptr;
  std::vector<int> reported;
};

TEST_F(PageViewTest, AnimatedMovesEndOnTheirPageAndReportItOnce) {
  build(6);
  pager->animateToPage(3, Millis(320), Curve::kEaseOutCubic);
  EXPECT_TRUE(pager->animating());
  waitSettled();
  EXPECT_EQ(pager->page(), 3);
  EXPECT_DOUBLE_EQ(pager->position(), 3.0);
  EXPECT_EQ(reported, std::vector<int>{3});
  // Out of range is clamped; a move to where it is reports nothing.
  pager->animateToPage(9, Millis(280), Curve::kEaseOutCubic);
  waitSettled();
  pager->animateToPage(5, Millis(280), Curve::kEaseOutCubic);
  waitSettled();
  // With six pages the last index is 5, so the request for 9 is reported as 5 and the following
  // move to 5 adds nothing.
  EXPECT_EQ(reported, (std::vector<int>{3, 5}));
}

TEST_F(PageViewTest, ADragFollowsThePointerAndSettlesOnTheNearerPage) {
  struct Case {
    const char* label;
    Gtk::TextDirection direction;
    int start;
    int dx;
    int expected;
  };
  const Case cases[] = {
      {"a long drag to the left goes on", Gtk::TEXT_DIR_LTR, 0, -150, 1},
      {"a short drag springs back", Gtk::TEXT_DIR_LTR, 0, -50, 0},
      {"a drag to the right goes back", Gtk::TEXT_DIR_LTR, 2, 150, 1},
      {"nothing before the first page", Gtk::TEXT_DIR_LTR, 0, 200, 0},
      {"nothing after the last page", Gtk::TEXT_DIR_LTR, 5, -200, 5},
      {"right to left: the next page is on the left", Gtk::TEXT_DIR_RTL, 0, 150, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case needs a fresh window, as build() adds a pager to it. The base fixture knows
    // nothing of reported, so that is cleared by hand.
    TearDown();
    SetUp();
    reported.clear();
    build(6, c.direction);
    pager->jumpToPage(c.start);
    // Drops whatever the jump reported, leaving only what the drag causes.
    reported.clear();
    drag(c.dx);
    EXPECT_EQ(pager->page(), c.expected);
    EXPECT_DOUBLE_EQ(pager->position(), c.expected);
    if (c.expected == c.start) EXPECT_TRUE(reported.empty());
    else EXPECT_EQ(reported, std::vector<int>{c.expected});
  }
}

TEST_F(PageViewTest, ThePagesMoveWithThePointerWhileItIsHeld) {
  build(3);
  uitest::realPointerTo(*window, 300, 400);
  uitest::realButton(1, true);
  // From the press at 300 the pointer makes one step of 10 px and ten of 20 px, ending at 90.
  for (int x = 290; x >= 90; x -= 20) uitest::realPointerTo(*window, x, 400);
  uitest::settle();
  // 210 px of a 420 px page.
  EXPECT_NEAR(pager->position(), 0.5, 0.03);
  EXPECT_TRUE(reported.empty()) << "nothing is reported before it settles";
  uitest::realButton(1, false);
  waitSettled();
  // The release lets the pager settle on the next page, and only then is the move reported, once.
  EXPECT_EQ(reported, std::vector<int>{1});
}

TEST_F(PageViewTest, ADisabledSwipeLeavesThePageWhereItIs) {
  build(3);
  pager->setSwipeEnabled(false);
  drag(-200);
  EXPECT_EQ(pager->page(), 0);
  EXPECT_DOUBLE_EQ(pager->position(), 0.0);
}

}  // namespace
}  // namespace nelvo
