/*
 * Presses, holds and hovers ClickableWidget and checks its feedback together with its callbacks.
 * Some tests send synthetic events straight to the widget; the long press and the ripple go
 * through the real pointer, so that gestures and window coordinates take part. Animations run on
 * real time, so their end states are waited for with pumpUntil, while taps are checked right after
 * the release. The haptic counters are shared by the process and are reset before a test reads
 * them.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>

#include "platform/async/run.h"
#include "platform/ui/haptics.h"
#include "ui/widgets/clickable_widget.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo {
using namespace nelvo::platform;
using nelvo::uitest::pumpUntil;
using nelvo::uitest::settle;

namespace {

using ClickableTest = nelvo::uitest::WindowFixture;

TEST_F(ClickableTest, TapShrinksThenRestoresAndRunsTheAction) {
  int taps = 0;
  auto* clickable = Gtk::manage(new ClickableWidget(Gtk::manage(new Gtk::Label("Row")), [&] { ++taps; }));
  window->add(*clickable);
  showWindow();
  EXPECT_DOUBLE_EQ(clickable->currentScale(), 1.0);
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_PRESS);
  EXPECT_EQ(clickable->scaleController()->status(), AnimationStatus::kForward);
  // The press shrinks the child to 0.95; the tiny margin absorbs floating-point error in the
  // animated value.
  EXPECT_TRUE(pumpUntil([&] { return clickable->currentScale() <= 0.95 + 1e-9; }));
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_RELEASE);
  // The tap is counted at the release itself, before the child has grown back to full size.
  EXPECT_EQ(taps, 1);
  EXPECT_TRUE(pumpUntil([&] { return clickable->currentScale() == 1.0; }));

  // Pressed, then dragged away: back to full size and no tap.
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_PRESS);
  // Leaving while pressed cancels the press, so the release that follows finds nothing to complete
  // and taps stays at 1.
  nelvo::uitest::sendCrossing(*clickable, GDK_LEAVE_NOTIFY);
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_RELEASE);
  EXPECT_EQ(taps, 1);
  EXPECT_TRUE(pumpUntil([&] { return clickable->currentScale() == 1.0; }));

  // The crossings sent above may have counted haptics already; from zero, the single enter below
  // has to give exactly one.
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
  nelvo::uitest::sendCrossing(*clickable, GDK_ENTER_NOTIFY);
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_PRESS);
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_RELEASE);
  EXPECT_EQ(taps, 0);
  EXPECT_DOUBLE_EQ(clickable->currentScale(), 1.0);
  EXPECT_EQ(Haptics::count(HapticKind::kSelectionClick), 0);

  // Taken before setEnabled so that the whole fade is inside the measured time. The clock counts
  // microseconds, hence the division: 150000 becomes 150 ms. Only a lower bound is checked, as a
  // slow machine may stretch the fade.
  const gint64 start = g_get_monotonic_time();
  clickable->setEnabled(true);
  EXPECT_TRUE(clickable->opacityController()->isAnimating());
  EXPECT_TRUE(pumpUntil([&] { return clickable->currentOpacity() == 1.0; }));
  EXPECT_GE((g_get_monotonic_time() - start) / 1000, 100);  // a fade, not a jump
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_PRESS);
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_RELEASE);
  EXPECT_EQ(taps, 1);
}

// The hold time comes from the GTK settings, which may differ between desktops; 500 remains if the
// property cannot be read.
int longPressMs() {
  int ms = 500;
  g_object_get(gtk_settings_get_default(), "gtk-long-press-time", &ms, nullptr);
  return ms;
}

// A hold through the real pointer: the gesture asks for the long-press
// haptic, the child returns to full size while still held, and the release
// is no tap; a quick click afterwards still taps. A disabled one does nothing.
TEST_F(ClickableTest, AHeldPressIsALongPressAndNoTap) {
  int taps = 0, holds = 0;
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  auto* clickable = Gtk::manage(new ClickableWidget(Gtk::manage(new Gtk::Label("Row")), [&] { ++taps; }));
  clickable->setOnLongPress([&] { ++holds; });
  // Shares the taps counter with the enabled widget, so a tap leaking through the disabled one
  // shows up in the final count.
  auto* disabled = Gtk::manage(new ClickableWidget(Gtk::manage(new Gtk::Label("Off")), [&] { ++taps; }, false));
  box->pack_start(*clickable, false, false);
  box->pack_start(*disabled, false, false);
  window->add(*box);
  showWindow();
  Haptics::resetCounts();
  ASSERT_TRUE(nelvo::uitest::realPressHoldUntil(*window, *clickable, [&] { return holds > 0; }));
  EXPECT_EQ(Haptics::count(HapticKind::kLongPress), 1);
  EXPECT_EQ(holds, 1);
  EXPECT_EQ(taps, 0) << "a long press is no tap";
  EXPECT_TRUE(pumpUntil([&] { return clickable->currentScale() == 1.0; }));
  nelvo::uitest::clickThroughServer(*clickable, *window);
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(holds, 1);

  // Holds 300 ms beyond the threshold, so 800 ms for a setting of 500. There is no event to wait
  // for here, and a shorter hold would pass without proving that the long press was ignored.
  nelvo::uitest::realPressAndHold(*window, *disabled, longPressMs() + 300);
  EXPECT_EQ(Haptics::count(HapticKind::kLongPress), 1);
  EXPECT_EQ(taps, 1);
}

// The hand cursor belongs to the widget's own area: the window around it
// keeps the basic cursor, and a disabled widget shows the basic one too.
TEST_F(ClickableTest, TheHandCursorCoversOnlyAnEnabledWidget) {
  // The box keeps the clickable at its own height, which leaves window area around it that must
  // not take the hand cursor.
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  auto* clickable = Gtk::manage(new ClickableWidget(Gtk::manage(new Gtk::Label("Row")), [] {}));
  box->pack_start(*clickable, false, false);
  window->add(*box);
  showWindow();
  GdkWindow* input = clickable->inputWindow();
  ASSERT_NE(input, nullptr);
  // A null cursor on a GDK window means that it uses its parent's. The hand therefore has to be
  // set on the input window and cleared again when disabled, never on the toplevel, where it would
  // spread to everything inside.
  EXPECT_NE(gdk_window_get_cursor(input), nullptr);
  EXPECT_EQ(gdk_window_get_cursor(window->get_window()->gobj()), nullptr);
  clickable->setEnabled(false);
  EXPECT_EQ(gdk_window_get_cursor(input), nullptr);
  EXPECT_EQ(gdk_window_get_cursor(window->get_window()->gobj()), nullptr);
  clickable->setEnabled(true);
  EXPECT_NE(gdk_window_get_cursor(input), nullptr);
}

// A ripple-form press: the area lightens from the pressed point while held
// (the child keeps its size) and fades after the release, which taps.
TEST_F(ClickableTest, ARippleSpreadsFromThePressAndFadesAfterTheRelease) {
  int taps = 0;
  // A plain dark child of known colour leaves room for the ripple to lighten it and makes single
  // pixels comparable.
  auto* dark = Gtk::manage(new Gtk::DrawingArea());
  dark->set_size_request(240, 80);
  dark->signal_draw().connect([](const Cairo::RefPtr<Cairo::Context>& cr) {
    cr->set_source_rgb(0.05, 0.1, 0.3);
    cr->paint();
    return true;
  });
  auto* clickable = Gtk::manage(new ClickableWidget(dark, [&] { ++taps; }));
  clickable->setPressFeedback(ClickableWidget::PressFeedback::kRipple, 12);
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  // Without this the vertical box would stretch the widget to the window's width, and its area
  // would no longer match the 240 px child.
  clickable->set_halign(Gtk::ALIGN_START);
  box->pack_start(*clickable, false, false);
  window->add(*box);
  showWindow();
  const std::uint32_t before = nelvo::uitest::drawnPixel(*clickable, 40, 40);
  int x = 0, y = 0;
  // The real pointer is placed in window coordinates, so the widget's point (40, 40) is translated
  // first. The same point is read back as a pixel later.
  clickable->translate_coordinates(*window, 40, 40, x, y);
  nelvo::uitest::realPointerTo(*window, x, y);
  nelvo::uitest::realButton(1, true);
  EXPECT_TRUE(pumpUntil([&] { return clickable->rippleSpread() >= 0.9; }));
  EXPECT_GT(clickable->rippleOpacity(), 0.1);
  EXPECT_DOUBLE_EQ(clickable->currentScale(), 1.0);
  const std::uint32_t held = nelvo::uitest::drawnPixel(*clickable, 40, 40);
  // The lowest byte is blue, which starts near 0.3 × 255, about 76, and rises as the light ripple
  // covers it.
  EXPECT_GT(held & 0xFF, before & 0xFF) << "the pressed point is lighter";
  // Outside the rounded corner nothing is drawn over.
  EXPECT_EQ(nelvo::uitest::drawnPixel(*clickable, 0, 0), nelvo::uitest::drawnPixel(*dark, 0, 0));
  nelvo::uitest::realButton(1, false);
  EXPECT_EQ(taps, 1);
  EXPECT_TRUE(pumpUntil([&] { return clickable->rippleOpacity() == 0.0; }));
  // Equality with the first reading shows that the faded ripple leaves no tint behind.
  EXPECT_EQ(nelvo::uitest::drawnPixel(*clickable, 40, 40), before);
}

}  // namespace

}  // namespace nelvo
