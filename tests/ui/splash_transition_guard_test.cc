// The brand cover over the navigator, timed by a virtual clock while GTK
// draws real frames.
#include "splash_transition_guard.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "platform/async/clock.h"
#include "platform/ui/frame_callbacks.h"
#include "startup_test_support.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo {
namespace {

using namespace std::chrono_literals;
using startuptest::pumpRealUntil;

// Draws the window into a picture in memory and reads its middle pixel. The stride is in bytes, so
// the row offset is added before the cast to 32-bit pixels.
std::uint32_t centrePixel(Gtk::Window& window) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window.get_allocated_width(),
                                             window.get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
  surface->flush();
  const int x = window.get_allocated_width() / 2, y = window.get_allocated_height() / 2;
  return reinterpret_cast<const std::uint32_t*>(surface->get_data() + y * surface->get_stride())[x];
}

class SplashTransitionGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::ensureGtk();
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(420, 842);
  }
  // The default page is plain white, so a pixel read after the fade tells the page from the cover.
  void build(Gtk::Widget* page = nullptr) {
    if (!page) {
      auto* white = Gtk::manage(new Gtk::EventBox());
      white->override_background_color(Gdk::RGBA("#ffffff"));
      page = white;
    }
    guard = Gtk::manage(new SplashTransitionGuard(page));
    window->add(*guard);
  }
  // Shows the window and waits (in real time) for its first painted frame.
  void showUntilFirstFrame() {
    bool painted = false;
    // Needs the guard, so build() has to come first. The callback is set before the window is
    // shown in order to catch the first frame.
    platform::addPostFrameCallback(*guard, [&] { painted = true; });
    window->show_all();
    ASSERT_TRUE(pumpRealUntil([&] { return painted; }));
  }

  // Declared ahead of the window, so it is in place before build() makes a guard and is destroyed
  // after the window.
  platform::ScopedVirtualClock clock;
  std::unique_ptr<Gtk::Window> window;
  SplashTransitionGuard* guard = nullptr;
};

TEST_F(SplashTransitionGuardTest, OpaqueAtTheFirstFrameAndGone550MsAfterCreation) {
  build();
  showUntilFirstFrame();
  EXPECT_TRUE(guard->coverFlag());
  EXPECT_EQ(guard->coverOpacity(), 1.0);
  EXPECT_EQ(centrePixel(*window), SplashTransitionGuard::kCoverColor.argb);

  // The steps add up from creation: 349, 350, 450, 549 and 550 ms. Stopping 1 ms short of both
  // limits pins the hold and the end of the fade exactly.
  clock->advance(349ms);
  EXPECT_TRUE(guard->coverFlag());
  EXPECT_EQ(guard->coverOpacity(), 1.0);

  clock->advance(1ms);  // 350 ms: the flag is cleared and the fade begins
  EXPECT_FALSE(guard->coverFlag());
  EXPECT_EQ(guard->coverOpacity(), 1.0);
  EXPECT_TRUE(guard->coverShown());

  clock->advance(100ms);  // half-way in time, more than half-way along an ease-out curve
  EXPECT_GT(guard->coverOpacity(), 0.0);
  EXPECT_LT(guard->coverOpacity(), 0.5);

  clock->advance(99ms);
  EXPECT_GT(guard->coverOpacity(), 0.0);
  EXPECT_TRUE(guard->coverShown());

  clock->advance(1ms);  // 550 ms
  EXPECT_EQ(guard->coverOpacity(), 0.0);
  EXPECT_FALSE(guard->coverShown());
  EXPECT_FALSE(guard->cover().get_visible());
  // The condition is never met, so this simply runs the main loop for 100 ms of real time and lets
  // GTK repaint without the cover.
  pumpRealUntil([] { return false; }, 100);
  EXPECT_EQ(centrePixel(*window), 0xFFFFFFFFu);
}

// The virtual clock is not advanced here, so the cover stays opaque however long the real click
// takes.
TEST_F(SplashTransitionGuardTest, ClicksPassThroughTheOpaqueCover) {
  auto* button = Gtk::manage(new Gtk::Button("under the cover"));
  int clicks = 0;
  button->signal_clicked().connect([&] { ++clicks; });
  build(button);
  showUntilFirstFrame();
  ASSERT_TRUE(guard->coverFlag());
  // A real press and release through the X server at the centre.
  GdkWindow* top = window->get_window()->gobj();
  const int x = window->get_allocated_width() / 2, y = window->get_allocated_height() / 2;
  int ox = 0, oy = 0;
  // Warping the pointer takes screen coordinates, hence the window's origin is added. The
  // simulated button below takes coordinates relative to the window, so it gets plain x and y.
  gdk_window_get_origin(top, &ox, &oy);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_device_warp(gdk_seat_get_pointer(seat), gdk_window_get_screen(top), ox + x, oy + y);
  pumpRealUntil([] { return false; }, 100);
  gdk_test_simulate_button(top, x, y, 1, static_cast<GdkModifierType>(0), GDK_BUTTON_PRESS);
  pumpRealUntil([] { return false; }, 50);
  gdk_test_simulate_button(top, x, y, 1, static_cast<GdkModifierType>(0), GDK_BUTTON_RELEASE);
  // The limit is generous for a slow X server; the wait ends as soon as the click arrives.
  EXPECT_TRUE(pumpRealUntil([&] { return clicks == 1; }, 30000));
  EXPECT_TRUE(guard->coverFlag());
}

TEST_F(SplashTransitionGuardTest, GuardGoneBeforeTheHoldEndsNothingFires) {
  build();
  showUntilFirstFrame();
  gtk_widget_destroy(GTK_WIDGET(guard->gobj()));
  // The pointer would dangle after the destroy.
  guard = nullptr;
  // The hold timer went with the guard: nothing is left to fire.
  EXPECT_FALSE(clock->hasPending());
  // Goes well past the 550 ms at which the fade would have ended.
  clock->advance(1s);
}

}  // namespace
}  // namespace nelvo
