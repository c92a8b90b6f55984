// An expanded section brought into view in a real scrolled list on the frame
// clock: a tall one aligned to the top with no nudge after, a short one that
// ends at the bottom edge given 16 px of room, one already in view left alone,
// and a picker gone during the wait stopping everything.
#include "ui/server_picker/server_picker_scroll.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "tests/fakes/ui_test_support.h"

namespace nelvo::uitest {
namespace {

class ScrollTest : public WindowFixture {
 protected:
  // A 600-px list of blocks of the given heights; returns the key of block `index`.
  std::shared_ptr<SectionKey> build(const std::vector<int>& heights, int index) {
    window->resize(320, 600);
    scroll = Gtk::manage(new Gtk::ScrolledWindow());
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll->set_overlay_scrolling(true);
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    auto key = std::make_shared<SectionKey>();
    for (std::size_t i = 0; i < heights.size(); ++i) {
      auto* block = Gtk::manage(new Gtk::Label("block " + std::to_string(i)));
      block->set_size_request(-1, heights[i]);
      box->pack_start(*block, Gtk::PACK_SHRINK);
      if (static_cast<int>(i) == index) key->attach(*block);
    }
    scroll->add(*box);
    window->add(*scroll);
    showWindow();
    return key;
  }
  double offset() { return scroll->get_vadjustment()->get_value(); }
  double page() { return scroll->get_vadjustment()->get_page_size(); }
  // The widget's top in the list's content (not in the scrolled view).
  int top(Gtk::Widget& w) {
    int x = 0, y = 0;
    w.translate_coordinates(*dynamic_cast<Gtk::Bin*>(scroll->get_child())->get_child(), 0, 0, x, y);
    return y;
  }
  Gtk::ScrolledWindow* scroll = nullptr;
};

TEST_F(ScrollTest, ATallSectionIsAlignedToTheTopWithNoNudge) {
  auto key = build({500, 560, 900}, 1);
  ASSERT_GT(page(), 0);
  ServerPickerScroll::ensureExpandedSectionVisible(key, [] { return true; });
  pumpFor(200);
  EXPECT_DOUBLE_EQ(offset(), 0);  // nothing moves before the expansion settled
  pumpFor(1100);
  EXPECT_NEAR(offset(), top(*key->widget()), 0.5);
}

TEST_F(ScrollTest, AShortSectionEndingAtTheBottomGetsSixteenPixelsOfRoom) {
  auto key = build({500, 300, 900}, 1);
  ServerPickerScroll::ensureExpandedSectionVisible(key, [] { return true; });
  pumpFor(1300);
  const double end = top(*key->widget()) + key->widget()->get_allocated_height();
  EXPECT_NEAR(offset(), end - page() + ServerPickerScroll::kBreathingRoom, 0.5);
}

TEST_F(ScrollTest, ASectionInViewOrAPickerGoneCausesNoScrolling) {
  struct Case {
    const char* name;
    std::vector<int> heights;
    bool mounted;
  } cases[] = {{"already in view", {100, 200, 900}, true}, {"picker closed during the wait", {500, 300, 900}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (auto* child = window->get_child()) window->remove(), delete child;
    auto key = build(c.heights, 1);
    const bool mounted = c.mounted;
    ServerPickerScroll::ensureExpandedSectionVisible(key, [mounted] { return mounted; });
    pumpFor(1300);
    EXPECT_DOUBLE_EQ(offset(), 0);
  }
}

}  // namespace
}  // namespace nelvo::uitest
