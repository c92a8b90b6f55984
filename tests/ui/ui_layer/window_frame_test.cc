/*
 * Drives the desktop window frame, a clickable wrapper and long-press row reordering with
 * synthetic input, then checks the geometry, colours, window-service calls and timings that
 * result. The frame tests wrap a label in the layout and hand it a recording fake, a GTK window
 * manager or none at all. Colours, scale and opacity animate in real time and are polled with
 * pumpUntil, while the hold delays of the reorder tests run on a virtual clock that is advanced by
 * hand.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>

#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/plugins/gtk_window_manager.h"
#include "platform/ui/haptics.h"
#include "platform/ui/reorderable_list.h"
#include "tests/fakes/plugins/fake_window_manager.h"
#include "ui/widgets/clickable_widget.h"
#include "ui/widgets/desktop_layout.h"
#include "ui/widgets/haptic_reorderable_delayed_drag_start_listener.h"
#include "ui_test_support.h"

using namespace nelvo;
using namespace nelvo::platform;
using nelvo::uitest::pumpUntil;
using nelvo::uitest::settle;

namespace {

class WindowFrameTest : public nelvo::uitest::WindowFixture {
 protected:
  // Called from the test body instead of SetUp because the window manager differs between tests.
  // It may be null. Tests that read call counts or events keep their own shared pointer, since the
  // layout takes this one over.
  void build(std::shared_ptr<WindowManager> wm) {
    window->set_decorated(false);
    app = Gtk::manage(new Gtk::Label("app"));
    layout = Gtk::manage(new DesktopLayout(app, std::move(wm)));
    window->add(*layout);
    showWindow();
  }
  Gtk::Label* app = nullptr;
  DesktopLayout* layout = nullptr;
};

TEST_F(WindowFrameTest, StripDragsTheWindowButButtonsDoNot) {
  auto wm = std::make_shared<nelvo::testing::FakeWindowManager>();
  build(wm);
  // The application sits below the 32-pixel strip; the buttons 8 px from the top and right.
  int ax = 0, ay = 0;
  app->translate_coordinates(*window, 0, 0, ax, ay);
  EXPECT_EQ(ay, DesktopLayout::kTitleBarHeight);
  int bx = 0, by = 0;
  layout->closeButton()->translate_coordinates(*window, 0, 0, bx, by);
  EXPECT_EQ(by, 8);
  // A button is 18 px wide and ends 8 px before the right edge. In a window 800 px wide the close
  // button would start at 774, and the minimize button, 4 px to its left, at 752.
  EXPECT_EQ(bx + 18, window->get_allocated_width() - 8);
  int mx = 0, my = 0;
  layout->minimizeButton()->translate_coordinates(*window, 0, 0, mx, my);
  EXPECT_EQ(mx + 18 + 4, bx);

  // The buttons lie inside the draggable strip, so a press on one must be consumed there and not
  // start a window drag as well.
  nelvo::uitest::clickThroughServer(*layout->minimizeButton(), *window);
  EXPECT_EQ(wm->count("minimize"), 1);
  EXPECT_EQ(wm->count("startDragging"), 0);

  // y = 16 is the middle of the 32 px strip, and x = 100 is far from the buttons at the right end.
  // The fake's counts add up over the test, so minimize stays at 1.
  nelvo::uitest::clickWindowAt(*window, 100, 16);  // on the strip, away from the buttons
  EXPECT_EQ(wm->count("startDragging"), 1);
  EXPECT_EQ(wm->count("minimize"), 1);

  nelvo::uitest::clickWindowAt(*window, 100, 200);  // in the application: no drag
  EXPECT_EQ(wm->count("startDragging"), 1);
}

TEST_F(WindowFrameTest, CloseButtonAsksTheWindowServiceInsteadOfEndingTheApp) {
  auto wm = std::make_shared<GtkWindowManager>(window->gobj());
  // Close prevention has to be in force before the button is clicked; the check that the window is
  // still visible depends on it.
  runTask(wm->setPreventClose(true));
  std::vector<WindowEvent> events;
  // The subscription is kept in a variable for the length of the test, as the events must still
  // arrive when the button is clicked after build().
  auto sub = wm->events().listen([&](const WindowEvent& e) { events.push_back(e); });
  build(wm);
  nelvo::uitest::clickThroughServer(*layout->closeButton(), *window);
  EXPECT_TRUE(pumpUntil([&] { return !events.empty(); }));
  EXPECT_NE(std::find(events.begin(), events.end(), WindowEvent::close), events.end());
  EXPECT_TRUE(window->get_visible());  // the service hides it to the tray; nothing closed it
}

TEST_F(WindowFrameTest, WindowButtonsHoverColoursAndLabels) {
  build(nullptr);
  auto* close = layout->closeButton();
  auto* minimize = layout->minimizeButton();
  EXPECT_EQ(close->label(), "Close");
  EXPECT_EQ(minimize->label(), "Minimize");
  EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(close->gobj()))), "Close");
  EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(GTK_WIDGET(close->gobj()))), ATK_ROLE_PUSH_BUTTON);
  // Start from rest wherever the display's pointer happens to be.
  nelvo::uitest::sendCrossing(*close, GDK_LEAVE_NOTIFY);
  nelvo::uitest::sendCrossing(*minimize, GDK_LEAVE_NOTIFY);
  // The fill fades towards its target, so it is polled. Border and icon are then read directly,
  // which relies on the three colours arriving together.
  EXPECT_TRUE(pumpUntil([&] { return close->currentFill() == kWhite.withOpacity(0.07); }));
  EXPECT_EQ(close->currentBorder(), kWhite.withOpacity(0.14));
  EXPECT_EQ(close->currentIcon(), Color(0xFFF0F4F8u).withOpacity(0.88));

  nelvo::uitest::sendCrossing(*close, GDK_ENTER_NOTIFY);
  nelvo::uitest::sendCrossing(*minimize, GDK_ENTER_NOTIFY);
  EXPECT_TRUE(close->hovered());
  // hovered() changes with the crossing event itself, while the fill needs frames to get there.
  // The two buttons have different hover colours, so they are polled separately.
  EXPECT_TRUE(pumpUntil([&] { return close->currentFill() == Color(0xFFE81123u); }));
  EXPECT_TRUE(pumpUntil([&] { return minimize->currentFill() == Color(0xFFE19213u); }));
  EXPECT_EQ(close->currentBorder(), Color(0xFFE81123u));
  EXPECT_EQ(close->currentIcon(), kWhite);
  nelvo::uitest::sendCrossing(*close, GDK_LEAVE_NOTIFY);
  EXPECT_FALSE(close->hovered());
  EXPECT_TRUE(pumpUntil([&] { return close->currentFill() == kWhite.withOpacity(0.07); }));

  EXPECT_EQ(layout->frameColor(), Color(0xFF005CE5u));
  EXPECT_EQ(layout->borderColor(), Color(0xFFF0F4F8u).withOpacity(0.14));
  EXPECT_EQ(layout->get_direction(), Gtk::TEXT_DIR_LTR);
}

using ClickableTest = nelvo::uitest::WindowFixture;

TEST_F(ClickableTest, TapShrinksThenRestoresAndRunsTheAction) {
  int taps = 0;
  auto* clickable = Gtk::manage(new ClickableWidget(Gtk::manage(new Gtk::Label("Row")), [&] { ++taps; }));
  window->add(*clickable);
  showWindow();
  EXPECT_DOUBLE_EQ(clickable->currentScale(), 1.0);
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_PRESS);
  // The press starts the shrink at once, before a frame has run; the scale itself has to be waited
  // for.
  EXPECT_EQ(clickable->scaleController()->status(), AnimationStatus::kForward);
  // The pressed scale is 0.95. The 1e-9 tolerates floating-point rounding at the end of the
  // animation.
  EXPECT_TRUE(pumpUntil([&] { return clickable->currentScale() <= 0.95 + 1e-9; }));
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_RELEASE);
  // The action runs during the release event and does not wait for the widget to grow back.
  EXPECT_EQ(taps, 1);
  EXPECT_TRUE(pumpUntil([&] { return clickable->currentScale() == 1.0; }));

  // Pressed, then dragged away: back to full size and no tap.
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_PRESS);
  // Leaving while pressed cancels the tap, so the release that follows does not count and taps
  // stays at 1.
  nelvo::uitest::sendCrossing(*clickable, GDK_LEAVE_NOTIFY);
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_RELEASE);
  EXPECT_EQ(taps, 1);
  EXPECT_TRUE(pumpUntil([&] { return clickable->currentScale() == 1.0; }));

  // The haptic counts are static and shared by the whole process, so they are cleared before the
  // crossing being measured.
  Haptics::resetCounts();
  nelvo::uitest::sendCrossing(*clickable, GDK_ENTER_NOTIFY);
  EXPECT_EQ(Haptics::count(HapticKind::kSelectionClick), 1);
}

TEST_F(ClickableTest, DisabledIgnoresTapsAndFadesInWhenEnabled) {
  int taps = 0;
  auto* clickable = Gtk::manage(new ClickableWidget(Gtk::manage(new Gtk::Label("Row")), [&] { ++taps; }, false));
  window->add(*clickable);
  showWindow();
  EXPECT_DOUBLE_EQ(clickable->currentOpacity(), 0.6);
  Haptics::resetCounts();
  // This is the same enter, press and release that an enabled widget answers with a click cue and
  // a tap. Disabled, it must give no cue, no tap and no shrinking.
  nelvo::uitest::sendCrossing(*clickable, GDK_ENTER_NOTIFY);
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_PRESS);
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_RELEASE);
  EXPECT_EQ(taps, 0);
  EXPECT_DOUBLE_EQ(clickable->currentScale(), 1.0);
  EXPECT_EQ(Haptics::count(HapticKind::kSelectionClick), 0);

  const gint64 start = g_get_monotonic_time();
  clickable->setEnabled(true);
  EXPECT_TRUE(clickable->opacityController()->isAnimating());
  EXPECT_TRUE(pumpUntil([&] { return clickable->currentOpacity() == 1.0; }));
  // g_get_monotonic_time() counts microseconds, so dividing by 1000 gives milliseconds.
  EXPECT_GE((g_get_monotonic_time() - start) / 1000, 100);  // a fade, not a jump
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_PRESS);
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_RELEASE);
  EXPECT_EQ(taps, 1);
}

TEST(ReorderHandleTest, OneHoldTimerAtATimeAndReleaseCancelsIt) {
  // This is a plain TEST without the window fixture, so GTK has to be initialised here before a
  // widget is created.
  nelvo::uitest::ensureGtk();
  ScopedVirtualClock clock;
  auto* handle = Gtk::manage(new HapticReorderableDelayedDragStartListener(3, Gtk::manage(new Gtk::Label("fav")), "fav_s1"));
  // The handle is never put into a container that would take its floating reference. The test
  // claims it here and gives it back with g_object_unref at the end.
  g_object_ref_sink(handle->gobj());
  EXPECT_EQ(handle->key(), "fav_s1");
  handle->pointerPressed();
  clock->advance(std::chrono::milliseconds(300));
  handle->pointerPressed();  // restarts: only the second timer is left
  EXPECT_TRUE(handle->holdTimerActive());
  EXPECT_EQ(clock->pendingCount(), 1u);
  // The hold lasts 520 ms. The first timer would have fired at 520, so a count of 0 at 600 shows
  // that it was cancelled. The second started at 300 and is due at 820, which the next 220 ms
  // reach exactly.
  clock->advance(std::chrono::milliseconds(300));  // 600 ms after the first press
  EXPECT_EQ(handle->holdCuesDue(), 0);
  clock->advance(std::chrono::milliseconds(220));
  EXPECT_EQ(handle->holdCuesDue(), 1);

  handle->pointerPressed();
  // One millisecond short of the hold time. The release cancels the timer, so the 10 ms below pass
  // the 520 ms mark without a second cue and the count stays at 1.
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
  // The clock is replaced before the press, so the hold timer starts on it and the exact 500 ms
  // boundary can be tested.
  ScopedVirtualClock clock;
  std::optional<std::pair<int, int>> moved;
  auto* list = Gtk::manage(new ReorderableList([&](int from, int to) { moved = {from, to}; }));
  std::vector<HapticReorderableDelayedDragStartListener*> handles;
  for (int i = 0; i < 3; ++i) {
    auto* label = Gtk::manage(new Gtk::Label("row " + std::to_string(i)));
    // A fixed height of 40 gives the rows a real extent for the drag positions below; -1 leaves
    // the width to the layout.
    label->set_size_request(-1, 40);
    auto* h = Gtk::manage(new HapticReorderableDelayedDragStartListener(i, label, "fav_" + std::to_string(i)));
    handles.push_back(h);
    list->appendRow(h);
  }
  window->add(*list);
  showWindow();
  // The press goes to the listener nested inside the handle, because that is the widget that
  // starts the drag.
  auto* inner = dynamic_cast<DelayedDragStartListener*>(handles[0]->get_child());
  ASSERT_NE(inner, nullptr);
  nelvo::uitest::sendButton(*inner, GDK_BUTTON_PRESS);
  // The drag starts at 500 ms: 499 is too early and 1 ms more is enough. This is 20 ms sooner than
  // the 520 ms hold cue of the previous test.
  clock->advance(std::chrono::milliseconds(499));
  EXPECT_FALSE(list->isDragging());
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(list->isDragging());
  EXPECT_EQ(list->dragIndex(), 0);
  Gtk::Allocation last = handles[2]->get_allocation();
  // One pixel above the bottom edge of the last row, so the position is still inside that row and
  // not past the list.
  list->dragTo(last.get_y() + last.get_height() - 1);
  nelvo::uitest::sendButton(*inner, GDK_BUTTON_RELEASE);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->first, 0);
  // The target is the row's final index after the move: rows 0, 1, 2 become 1, 2, 0, so the
  // callback reports 0 to 2 and rowAt(2) is the dragged handle.
  EXPECT_EQ(moved->second, 2);
  EXPECT_EQ(list->rowAt(2), handles[0]);
}

}  // namespace
