// The night sky in a real window: it runs while someone is around, rests
// after 180 s without pointer activity and wakes on one motion, never takes
// events from the content, paints nothing with animations off, repaints at
// most once per 90 ms, and a picture of one shower frame.
#include "ui/widgets/nelvo_night_atmosphere.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/ui/images.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo {
namespace uitest = nelvo::uitest;

namespace {

// The shared pump would move the virtual clock on to the idle timer that the
// very motion just re-armed: these tests pump in real time only.
void pointerTo(Gtk::Window& window, int x, int y) { uitest::realPointerTo(window, x, y, false); }
void button1(bool down) { uitest::realButton(1, down, false); }

class NightSkyTest : public uitest::WindowFixture {
 protected:
  void place() {
    auto* layers = Gtk::make_managed<Gtk::Overlay>();
    layers->add(*Gtk::make_managed<Gtk::Box>());
    sky = Gtk::make_managed<NelvoNightAtmosphere>();
    layers->add_overlay(*sky);
    layers->set_overlay_pass_through(*sky, true);
    button = Gtk::make_managed<Gtk::Button>("Content");
    button->set_halign(Gtk::ALIGN_CENTER);
    button->set_valign(Gtk::ALIGN_CENTER);
    button->signal_clicked().connect([this] { ++clicks; });
    layers->add_overlay(*button);
    host = Gtk::make_managed<NelvoNightAtmosphereHost>(layers);
    window->add(*host);
    window->show_all();
    ASSERT_TRUE(uitest::pumpRealTimeOnly([this] { return sky->get_mapped() && sky->running(); }, 30000));
  }
  platform::ScopedVirtualClock clock;  // before the host: its idle timer runs on it
  NelvoNightAtmosphereHost* host = nullptr;
  NelvoNightAtmosphere* sky = nullptr;
  Gtk::Button* button = nullptr;
  int clicks = 0;
};

TEST_F(NightSkyTest, RestsAfterThreeIdleMinutesAndOneMotionWakesIt) {
  place();
  clock->advance(std::chrono::seconds(179));
  EXPECT_TRUE(sky->running());
  clock->advance(std::chrono::seconds(1));
  EXPECT_FALSE(sky->running());
  EXPECT_FALSE(host->gate().active());
  uitest::pumpRealTimeOnly([] { return false; }, 150);
  EXPECT_EQ(sky->lastPaintedMeteors(), 0u);

  pointerTo(*window, 200, 300);
  pointerTo(*window, 210, 310);
  ASSERT_TRUE(uitest::pumpRealTimeOnly([this] { return sky->running(); }, 30000));
  // A woken sky starts its run from zero and the idle timer from 180 s.
  EXPECT_LT(sky->elapsedSeconds(), 1.0);
  clock->advance(std::chrono::seconds(179));
  EXPECT_TRUE(sky->running());
}

TEST_F(NightSkyTest, ContentStillGetsTheClicksThatPokeTheGate) {
  place();
  clock->advance(std::chrono::seconds(180));
  ASSERT_FALSE(sky->running());
  int x = 0, y = 0;
  button->translate_coordinates(*window, button->get_allocated_width() / 2, button->get_allocated_height() / 2, x, y);
  pointerTo(*window, x, y);
  clock->advance(std::chrono::seconds(180));  // the move woke it: rest again, then only the press
  ASSERT_FALSE(sky->running());
  button1(true);
  button1(false);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(uitest::pumpRealTimeOnly([this] { return sky->running(); }, 30000));
}

TEST_F(NightSkyTest, RepaintsAtMostOncePer90Ms) {
  place();
  // It repaints at all (a starved machine may take long to draw the first one).
  const auto placed = sky->frameNumber();
  ASSERT_TRUE(uitest::pumpRealTimeOnly([&] { return sky->frameNumber() > placed; }, 30000));
  const auto frames = sky->frameNumber();
  const gint64 start = g_get_monotonic_time();
  uitest::pumpRealTimeOnly([] { return false; }, 600);
  const double ms = (g_get_monotonic_time() - start) / 1000.0;
  const auto repaints = sky->frameNumber() - frames;
  EXPECT_LE(static_cast<double>(repaints), ms / 90.0 + 1);
}

TEST_F(NightSkyTest, AnimationsSwitchedOffPaintNoMeteor) {
  auto settings = Gtk::Settings::get_default();
  const bool before = settings->property_gtk_enable_animations().get_value();
  settings->property_gtk_enable_animations() = false;
  auto* layers = Gtk::make_managed<Gtk::Overlay>();
  sky = Gtk::make_managed<NelvoNightAtmosphere>();
  layers->add(*sky);
  window->add(*layers);
  window->show_all();
  uitest::pumpRealTimeOnly([] { return false; }, 800);  // a shower is due in the first 1.9 s
  EXPECT_FALSE(sky->running());
  EXPECT_EQ(sky->lastPaintedMeteors(), 0u);
  settings->property_gtk_enable_animations() = true;
  EXPECT_TRUE(uitest::pumpRealTimeOnly([this] { return sky->running(); }, 30000));
  settings->property_gtk_enable_animations() = before;
}

TEST_F(NightSkyTest, AnotherPageOrADialogOverTheMainScreenStopsTheSky) {
  auto* navigator = Gtk::make_managed<platform::Navigator>();
  auto* root = Gtk::make_managed<platform::Overlay>(navigator);
  platform::Overlay* overlay = root;
  overlay->setTransitionDuration(0);
  window->add(*root);
  platform::spawn(navigator->push(platform::namedPageRoute(
      [this]() -> Gtk::Widget* {
        sky = Gtk::make_managed<NelvoNightAtmosphere>();
        return sky;
      },
      "/main")));
  window->show_all();
  ASSERT_TRUE(uitest::pumpRealTimeOnly([this] { return sky && sky->running(); }, 30000));

  platform::spawn(navigator->push(
      platform::namedPageRoute([] { return Gtk::make_managed<Gtk::Label>("Settings"); }, "/settings")));
  ASSERT_TRUE(uitest::pumpRealTimeOnly([this] { return !sky->running(); }, 30000));
  navigator->pop();
  ASSERT_TRUE(uitest::pumpRealTimeOnly([this] { return sky->running(); }, 30000));
  EXPECT_LT(sky->elapsedSeconds(), 1.0);  // a new run from zero

  overlay->openDialog(Gtk::make_managed<Gtk::Label>("Dialog"));
  clock->runPending();
  ASSERT_TRUE(uitest::pumpRealTimeOnly([this] { clock->runPending(); return !sky->running(); }, 30000));
  overlay->closeTopModal();
  ASSERT_TRUE(uitest::pumpRealTimeOnly([this] { clock->runPending(); return sky->running(); }, 30000));
}

// One frame of a shower over our night picture (a fixed time, so the picture never changes).
TEST(NightSkyScreenshots, ShowerFrame) {
  uitest::ensureGtk();
  nelvo::testing::captureScreenshots("night_sky", "shower", [](Gtk::Widget&) -> Gtk::Widget* {
    auto* layers = Gtk::make_managed<Gtk::Overlay>();
    layers->set_hexpand(true);
    layers->set_vexpand(true);
    layers->add(*Gtk::make_managed<platform::ImageView>("assets/branding/nelvo_home_background.webp",
                                                       platform::ImageFit::kCover));
    auto* stars = Gtk::make_managed<Gtk::DrawingArea>();
    stars->signal_draw().connect([stars](const Cairo::RefPtr<Cairo::Context>& cr) {
      // 0.75 s into the fifth cycle: a star in flight.
      NelvoNightAtmosphere::paintMeteors(cr, 7.5 * 4 + 0.75, stars->get_allocated_width(),
                                         stars->get_allocated_height());
      return false;
    });
    layers->add_overlay(*stars);
    layers->show_all();
    return layers;
  });
}

}  // namespace

}  // namespace nelvo
