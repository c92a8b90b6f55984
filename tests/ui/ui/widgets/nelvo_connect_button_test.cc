// The connect control under real pointer events: hover growth only when it
// can be used, clicks and the cursor of a disabled control, the eye's motion
// ending mid-jump, and pictures of every phase.
#include "ui/widgets/nelvo_connect_button.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "platform/async/clock.h"
#include "platform/ui/hand_cursor.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo {
namespace uitest = nelvo::uitest;

namespace {


class ConnectButtonTest : public uitest::WindowFixture {
 protected:
  NelvoConnectButton& place(NelvoConnectButtonInputs inputs, UnitRandomSource random = {}, bool realTimeOnly = false) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    button = Gtk::make_managed<NelvoConnectButton>(std::move(inputs), std::move(random));
    button->set_halign(Gtk::ALIGN_CENTER);
    button->set_valign(Gtk::ALIGN_CENTER);
    box->pack_start(*button, true, true);
    window->add(*box);
    if (realTimeOnly) {
      window->show_all();
      uitest::pumpRealTimeOnly([this] { return button->eye().get_mapped() && button->get_allocated_width() > 1; }, 30000);
    } else {
      showWindow();
    }
    return *button;
  }
  void pointerAtCentre() {
    int x = 0, y = 0;
    button->translate_coordinates(*window, button->get_allocated_width() / 2, button->get_allocated_height() / 2, x,
                                  y);
    uitest::realPointerTo(*window, x, y);
    uitest::settle();
  }
  void pointerAway() {
    uitest::realPointerTo(*window, 5, 5);
    uitest::settle();
  }
  NelvoConnectButton* button = nullptr;
};

TEST_F(ConnectButtonTest, GrowsUnderThePointerOnlyWhenUsableAndNotConnecting) {
  int taps = 0;
  NelvoConnectButtonInputs in;
  in.onTap = [&] { ++taps; };
  auto& b = place(in);
  pointerAway();
  struct Case {
    const char* what;
    bool enabled, connecting;
    double hoveredScale;
  } cases[] = {{"usable", true, false, 1.04}, {"connecting", true, true, 1.0}, {"disabled", false, false, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NelvoConnectButtonInputs next = in;
    next.enabled = c.enabled;
    next.connecting = c.connecting;
    next.idle = !c.connecting;
    b.update(next);
    pointerAtCentre();
    ASSERT_TRUE(uitest::pumpUntil([&] { return b.hovered(); }, 30000));
    EXPECT_DOUBLE_EQ(b.scale(), c.hoveredScale);
    EXPECT_DOUBLE_EQ(b.eye().drawScale(), c.hoveredScale);
    pointerAway();
    ASSERT_TRUE(uitest::pumpUntil([&] { return !b.hovered(); }, 30000));
    EXPECT_DOUBLE_EQ(b.eye().drawScale(), 1.0);
  }
}

TEST_F(ConnectButtonTest, DisabledControlIgnoresClicksAndShowsTheArrow) {
  int taps = 0;
  NelvoConnectButtonInputs in;
  in.onTap = [&] { ++taps; };
  in.enabled = false;
  auto& b = place(in);
  GdkWindow* input = platform::eventBoxInputWindow(b);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(gdk_window_get_cursor(input), nullptr);  // the parent's arrow
  uitest::clickThroughServer(b, *window);
  EXPECT_EQ(taps, 0);

  in.enabled = true;
  b.update(in);
  EXPECT_NE(gdk_window_get_cursor(input), nullptr);  // the hand
  uitest::clickThroughServer(b, *window);
  EXPECT_EQ(taps, 1);
}

TEST_F(ConnectButtonTest, PulseCountsOnlyWhileConnecting) {
  Gtk::DrawingArea host;
  platform::AnimationController pulse(host, platform::Millis(2000), 1.0, 1.08);
  platform::CurvedAnimation curved(pulse, platform::Curve::kLinear, 1.0, 1.08);
  pulse.setValue(0.5);
  NelvoConnectButtonInputs in;
  in.pulse = &curved;
  in.pulseTicks = &pulse;
  auto& b = place(in);
  EXPECT_DOUBLE_EQ(b.scale(), 1.0);
  in.connecting = true;
  b.update(in);
  EXPECT_DOUBLE_EQ(b.scale(), curved.value());
  EXPECT_GT(b.scale(), 1.0);
}

TEST_F(ConnectButtonTest, LeavingConnectingMidJumpCentresTheIrisAndTurnsGreenIn420Ms) {
  platform::ScopedVirtualClock clock;
  // Draws in order: the pause (800 ms), the jump's angle, choice and radius
  // (a full jump to the right), the jump's length (180 ms); then again.
  auto draws = std::make_shared<std::size_t>(0);
  auto random = [draws] {
    static const double script[] = {0.0, 0.0, 0.5, 0.999, 0.0};
    return script[(*draws)++ % 5];
  };
  NelvoConnectButtonInputs in;
  in.connecting = true;
  in.idle = false;
  auto& b = place(in, random, true);
  auto& eye = b.eye();
  ASSERT_TRUE(eye.motionActive());
  ASSERT_TRUE(eye.fixationPending());
  EXPECT_TRUE(eye.blinking());
  clock->advance(platform::Millis(799));
  EXPECT_FALSE(eye.jumping());
  clock->advance(platform::Millis(1));
  ASSERT_TRUE(eye.jumping());
  ASSERT_TRUE(uitest::pumpRealTimeOnly([&] { return eye.look().x != 0 || eye.look().y != 0; }, 30000));
  // On a busy machine one late frame can carry the 180 ms jump to its end;
  // the iris then rests off centre, and leaving connecting must centre it all
  // the same.

  in.connecting = false;
  b.update(in);  // error false, idle false: connected
  const gint64 changedAt = g_get_monotonic_time();
  EXPECT_EQ(eye.phase(), NelvoEyePhase::connected);
  EXPECT_FALSE(eye.jumping());
  EXPECT_FALSE(eye.blinking());
  EXPECT_FALSE(eye.fixationPending());
  EXPECT_EQ(eye.look(), EyePoint{});
  auto frame = eye.currentFrame();
  EXPECT_EQ(frame.lookRange, 0);
  EXPECT_EQ(frame.blink, 0);
  EXPECT_NE(frame.accent.argb, 0xFF22C55Eu);

  const platform::Color green(0xFF22C55Eu);
  ASSERT_TRUE(uitest::pumpRealTimeOnly(
      [&] {
        auto f = eye.currentFrame();
        return f.accent == green && f.glow == 1.0;
      },
      30000));
  const double tookMs = (g_get_monotonic_time() - changedAt) / 1000.0;
  EXPECT_GE(tookMs, 380);
  // A late fixation timer does nothing after the phase left connecting.
  clock->advance(platform::Millis(5000));
  EXPECT_FALSE(eye.jumping());
  EXPECT_EQ(eye.look(), EyePoint{});
}

TEST_F(ConnectButtonTest, IdleEyeNeverBlinksAndRunsNoTimers) {
  platform::ScopedVirtualClock clock;
  auto& b = place({}, {}, true);
  EXPECT_FALSE(b.eye().blinking());
  EXPECT_FALSE(b.eye().fixationPending());
  EXPECT_FALSE(clock->hasPending());
  // At rest nothing is redrawn.
  uitest::pumpRealTimeOnly([] { return false; }, 200);
  const int paints = b.eye().paintCount();
  uitest::pumpRealTimeOnly([] { return false; }, 300);
  EXPECT_EQ(b.eye().paintCount(), paints);
}

TEST_F(ConnectButtonTest, AnEyeAtRestRepaintedFromAroundCopiesItsPictureAndAMovingOneDrawsAnew) {
  auto& b = place({});
  auto& eye = b.eye();
  // The pixels of the eye in the window.
  auto pixels = [&] {
    int x = 0, y = 0;
    eye.translate_coordinates(*window, 0, 0, x, y);
    auto shot = Gdk::Pixbuf::create(window->get_window(), x, y, eye.get_allocated_width(), eye.get_allocated_height());
    return std::string(reinterpret_cast<const char*>(shot->get_pixels()),
                       static_cast<std::size_t>(shot->get_rowstride()) * shot->get_height());
  };
  const std::string drawn = pixels();
  // Something over the eye is repainted: the eye is painted, not drawn again.
  const int paints = eye.paintCount(), renders = eye.renderCount();
  window->queue_draw();
  uitest::settle();
  EXPECT_GT(eye.paintCount(), paints);
  EXPECT_EQ(eye.renderCount(), renders);
  EXPECT_TRUE(pixels() == drawn) << "the copied picture differs from the drawn one";

  // A phase change tweens colour and glow: every frame is drawn, and the new
  // picture at rest is the connected eye, not the copy of the idle one.
  NelvoConnectButtonInputs connected;
  connected.idle = false;
  b.update(connected);
  ASSERT_TRUE(uitest::pumpUntil([&] { return eye.renderCount() > renders + 2; }, 30000));
  uitest::pumpFor(600);  // the 420 ms tween ends
  const int afterTween = eye.renderCount();
  window->queue_draw();
  uitest::settle();
  EXPECT_EQ(eye.renderCount(), afterTween);
  EXPECT_FALSE(pixels() == drawn);
  // So is a new size of the drawing (the hover growth).
  eye.setDrawScale(1.04);
  uitest::settle();
  EXPECT_EQ(eye.renderCount(), afterTween + 1);
}

TEST_F(ConnectButtonTest, AccessibleNameFollowsThePhase) {
  NelvoConnectButtonInputs in;
  auto& b = place(in);
  struct Case {
    bool idle, connecting, error;
    const char* name;
  } cases[] = {{true, false, false, "CONNECT"},
               {false, true, false, "CONNECTING"},
               {false, false, false, "CONNECTED"},
               {true, false, true, "FAILED"}};
  for (const auto& c : cases) {
    in.idle = c.idle;
    in.connecting = c.connecting;
    in.error = c.error;
    b.update(in);
    auto atk = b.eye().get_accessible();
    ASSERT_TRUE(atk);
    EXPECT_STREQ(atk_object_get_name(atk->gobj()), c.name);
    EXPECT_EQ(atk_object_get_role(atk->gobj()), ATK_ROLE_PUSH_BUTTON);
  }
}

// Pictures of the control in its four phases and hovered.
TEST(ConnectButtonScreenshots, FourPhasesAndHovered) {
  uitest::ensureGtk();
  struct Shot {
    const char* state;
    bool idle, connecting, error;
    double scale;
  } shots[] = {{"idle", true, false, false, 1.0},
               {"connecting", false, true, false, 1.0},
               {"connected", false, false, false, 1.0},
               {"error", true, false, true, 1.0},
               {"idle_hovered", true, false, false, 1.04}};
  for (const auto& s : shots) {
    nelvo::testing::captureScreenshots("connect_button", s.state, [&](Gtk::Widget&) -> Gtk::Widget* {
      NelvoConnectButtonInputs in;
      in.idle = s.idle;
      in.connecting = s.connecting;
      in.error = s.error;
      auto* b = Gtk::make_managed<NelvoConnectButton>(in, [] { return 0.5; });
      b->eye().setDrawScale(s.scale);
      b->set_halign(Gtk::ALIGN_CENTER);
      b->set_valign(Gtk::ALIGN_CENTER);
      return b;
    });
  }
}

}  // namespace

}  // namespace nelvo
