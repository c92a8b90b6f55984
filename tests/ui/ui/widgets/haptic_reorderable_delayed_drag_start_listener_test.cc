/*
 * Tests the reorder handle in two ways: its own hold timer on a virtual clock, with the pointer
 * methods called directly, and a whole drag in a real window with synthetic button events. The
 * first test counts haptic cues, which come due 520 ms after a press. The second follows a press
 * from the handle's inner listener, through the list's drag state at 500 ms, to the callback that
 * reports the move on release.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>

#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/ui/haptics.h"
#include "platform/ui/reorderable_list.h"
#include "ui/widgets/clickable_widget.h"
#include "ui/widgets/haptic_reorderable_delayed_drag_start_listener.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo {
using namespace nelvo::platform;
using nelvo::uitest::pumpUntil;
using nelvo::uitest::settle;

namespace {

using ClickableTest = nelvo::uitest::WindowFixture;

TEST(ReorderHandleTest, OneHoldTimerAtATimeAndReleaseCancelsIt) {
  nelvo::uitest::ensureGtk();
  ScopedVirtualClock clock;
  auto* handle = Gtk::manage(new HapticReorderableDelayedDragStartListener(3, Gtk::manage(new Gtk::Label("fav")), "fav_s1"));
  // No container takes this handle, so the test sinks the floating reference and owns it until the
  // destroy and unref at the end.
  g_object_ref_sink(handle->gobj());
  EXPECT_EQ(handle->key(), "fav_s1");
  handle->pointerPressed();
  clock->advance(std::chrono::milliseconds(300));
  handle->pointerPressed();  // restarts: only the second timer is left
  EXPECT_TRUE(handle->holdTimerActive());
  EXPECT_EQ(clock->pendingCount(), 1u);
  clock->advance(std::chrono::milliseconds(300));  // 600 ms after the first press
  EXPECT_EQ(handle->holdCuesDue(), 0);
  // 300 + 220 = 520 ms after the second press, which is when its cue falls due.
  clock->advance(std::chrono::milliseconds(220));
  EXPECT_EQ(handle->holdCuesDue(), 1);

  handle->pointerPressed();
  // One millisecond short of the cue; the 10 ms after the release reach 529 ms, so a timer that
  // survived the release would raise the count to 2.
  clock->advance(std::chrono::milliseconds(519));
  handle->pointerReleased();
  EXPECT_FALSE(handle->holdTimerActive());
  EXPECT_FALSE(handle->pointerDown());
  clock->advance(std::chrono::milliseconds(10));
  EXPECT_EQ(handle->holdCuesDue(), 1);
  gtk_widget_destroy(GTK_WIDGET(handle->gobj()));
  g_object_unref(handle->gobj());
}

TEST_F(ClickableTest, LongPressOnAHandleDragsTheRowToANewPlace) {
  ScopedVirtualClock clock;
  std::optional<std::pair<int, int>> moved;
  auto* list = Gtk::manage(new ReorderableList([&](int from, int to) { moved = {from, to}; }));
  std::vector<HapticReorderableDelayedDragStartListener*> handles;
  for (int i = 0; i < 3; ++i) {
    auto* label = Gtk::manage(new Gtk::Label("row " + std::to_string(i)));
    label->set_size_request(-1, 40);
    auto* h = Gtk::manage(new HapticReorderableDelayedDragStartListener(i, label, "fav_" + std::to_string(i)));
    handles.push_back(h);
    list->appendRow(h);
  }
  window->add(*list);
  showWindow();
  auto* inner = dynamic_cast<DelayedDragStartListener*>(handles[0]->get_child());
  ASSERT_NE(inner, nullptr);
  nelvo::uitest::sendButton(*inner, GDK_BUTTON_PRESS);
  clock->advance(std::chrono::milliseconds(499));
  EXPECT_FALSE(list->isDragging());
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(list->isDragging());
  EXPECT_EQ(list->dragIndex(), 0);
  Gtk::Allocation last = handles[2]->get_allocation();
  // The bottom pixel line of the last row, so the drop lands after every other row.
  list->dragTo(last.get_y() + last.get_height() - 1);
  nelvo::uitest::sendButton(*inner, GDK_BUTTON_RELEASE);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->first, 0);
  // The target is the row's final index, not an insertion slot: row 0 dropped last among three
  // rows gives 2, not 3.
  EXPECT_EQ(moved->second, 2);
  EXPECT_EQ(list->rowAt(2), handles[0]);
}

}  // namespace

}  // namespace nelvo
