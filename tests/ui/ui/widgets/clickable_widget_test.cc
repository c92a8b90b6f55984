#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <optional>

#include "platform/async/run.h"
#include "platform/ui/haptics.h"
#include "ui/widgets/clickable_widget.h"
#include "tests/fakes/ui_test_support.h"

using namespace nelvo;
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
  EXPECT_TRUE(pumpUntil([&] { return clickable->currentScale() <= 0.95 + 1e-9; }));
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_RELEASE);
  EXPECT_EQ(taps, 1);
  EXPECT_TRUE(pumpUntil([&] { return clickable->currentScale() == 1.0; }));

  // Pressed, then dragged away: back to full size and no tap.
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_PRESS);
  nelvo::uitest::sendCrossing(*clickable, GDK_LEAVE_NOTIFY);
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_RELEASE);
  EXPECT_EQ(taps, 1);
  EXPECT_TRUE(pumpUntil([&] { return clickable->currentScale() == 1.0; }));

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

  const gint64 start = g_get_monotonic_time();
  clickable->setEnabled(true);
  EXPECT_TRUE(clickable->opacityController()->isAnimating());
  EXPECT_TRUE(pumpUntil([&] { return clickable->currentOpacity() == 1.0; }));
  EXPECT_GE((g_get_monotonic_time() - start) / 1000, 100);  // a fade, not a jump
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_PRESS);
  nelvo::uitest::sendButton(*clickable, GDK_BUTTON_RELEASE);
  EXPECT_EQ(taps, 1);
}

}  // namespace
