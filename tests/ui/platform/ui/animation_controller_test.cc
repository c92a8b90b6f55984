/*
 * Runs animation controllers on widgets in a real window, and checks the easing curves as plain
 * functions. A controller moves its value on its host widget's frames and tells value and status
 * listeners, while the task from finished() ends when the run does. The widget tests therefore
 * need the window shown first and the loop running while they wait. Destroying the host ends the
 * run and its waiters.
 */
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "platform/async/run.h"
#include "platform/ui/animation_controller.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo::platform {
using nelvo::uitest::pumpUntil;
using nelvo::uitest::settle;

namespace {

using UiLayerTest = nelvo::uitest::WindowFixture;

TEST_F(UiLayerTest, AnimationReachesItsEndValueOnTheFrameClock) {
  auto* area = Gtk::manage(new Gtk::DrawingArea());
  window->add(*area);
  showWindow();
  AnimationController controller(*area, Millis(200));
  controller.setCurve(Curve::kEaseOutCubic);
  std::vector<double> seen;
  std::vector<AnimationStatus> statuses;
  // The returned handles are kept in locals, because a listener lasts only as long as its handle.
  auto values = controller.addListener([&] { seen.push_back(controller.value()); });
  auto states = controller.addStatusListener([&](AnimationStatus s) { statuses.push_back(s); });
  const gint64 start = g_get_monotonic_time();
  controller.forward();
  EXPECT_TRUE(controller.isAnimating());
  runTask(controller.finished(), Millis(30000));
  const double tookMs = (g_get_monotonic_time() - start) / 1000.0;
  EXPECT_DOUBLE_EQ(controller.value(), 1.0);
  EXPECT_EQ(controller.status(), AnimationStatus::kCompleted);
  EXPECT_FALSE(controller.isAnimating());
  EXPECT_GE(seen.size(), 3u);  // several frames, not one jump
  // The lower bound leaves 50 ms of slack on the 200 ms run. There is no tight upper bound, since
  // a busy machine may draw frames late.
  EXPECT_GE(tookMs, 150.0);
  // Ease-out-cubic never overshoots, so the values may only rise; an overshooting curve would fail
  // here.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(statuses, (std::vector<AnimationStatus>{AnimationStatus::kForward, AnimationStatus::kCompleted}));

  controller.reverse();
  runTask(controller.finished(), Millis(30000));
  EXPECT_DOUBLE_EQ(controller.value(), 0.0);
  EXPECT_EQ(controller.status(), AnimationStatus::kDismissed);
}

TEST_F(UiLayerTest, AnimationStopsWhenItsWidgetGoesAway) {
  auto* area = Gtk::manage(new Gtk::DrawingArea());
  window->add(*area);
  showWindow();
  // Ten seconds is far longer than the test needs, so the run cannot end by itself before the
  // widget is destroyed.
  AnimationController controller(*area, Millis(10000));
  controller.repeat(true);
  // Waits until the value has left 0, so that the later check for a frozen value is made midway
  // through a run.
  pumpUntil([&] { return controller.value() > 0; });
  EXPECT_TRUE(controller.isAnimating());
  auto ended = std::make_shared<bool>(false);
  // A static function with parameters keeps the flag in the coroutine's frame; a capturing
  // lambda's captures would die with the lambda object.
  struct Wait {
    static Task<void> run(Task<void> t, std::shared_ptr<bool> ended) {
      co_await std::move(t);
      *ended = true;
    }
  };
  spawn(Wait::run(controller.finished(), ended));
  gtk_widget_destroy(GTK_WIDGET(area->gobj()));
  EXPECT_FALSE(controller.isAnimating());
  EXPECT_FALSE(controller.hostAlive());
  // The loop has not run since the destroy call, so the waiter must have been released during it.
  EXPECT_TRUE(*ended);
  const double frozen = controller.value();
  settle();
  EXPECT_EQ(controller.value(), frozen);
  controller.forward();  // no host: jumps to the end instead of ticking
  EXPECT_DOUBLE_EQ(controller.value(), 1.0);
}

TEST_F(UiLayerTest, BackAndForthRepeatFromMidwayTurnsAtTheBounds) {
  auto* area = Gtk::manage(new Gtk::DrawingArea());
  window->add(*area);
  showWindow();
  AnimationController controller(*area, Millis(150));
  // Starting midway tells the bounds from the starting point: a repeat that turned back at its own
  // start would swing between 0.5 and 1, and the lowest value would never get near 0.
  controller.setValue(0.5);
  controller.repeat(true);
  double lowest = 1.0;
  auto values = controller.addListener([&] { lowest = std::min(lowest, controller.value()); });
  // If a full sweep takes the 150 ms at an even pace, the value stays below 0.1 for about 30 ms
  // around the lower turn, 15 down and 15 up. That is longer than a 60 Hz frame, so a frame can
  // catch it without hitting 0 exactly.
  EXPECT_TRUE(pumpUntil([&] { return lowest < 0.1; }, 30000)) << "lowest " << lowest;
  EXPECT_TRUE(controller.isAnimating());
  controller.stop();
}

TEST(CurveTest, CurvesStartAndEndInPlace) {
  for (Curve c : {Curve::kLinear, Curve::kEaseIn, Curve::kEaseOut, Curve::kEaseInOut, Curve::kEaseInCubic,
                  Curve::kEaseOutCubic, Curve::kEaseInOutCubic, Curve::kEaseOutBack, Curve::kElasticOut,
                  Curve::kElasticInOut}) {
    // The ends must be exact for all these curves, overshooting ones too, or a finished animation
    // would rest slightly off its target.
    EXPECT_DOUBLE_EQ(transformCurve(c, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(transformCurve(c, 1.0), 1.0);
  }
  EXPECT_NEAR(transformCurve(Curve::kEaseInOut, 0.5), 0.5, 1e-6);
  // Ease-out runs ahead of the straight line early on and ease-in lags behind it, so these two
  // checks catch the curves being swapped.
  EXPECT_GT(transformCurve(Curve::kEaseOut, 0.3), 0.3);
  EXPECT_LT(transformCurve(Curve::kEaseIn, 0.3), 0.3);
  EXPECT_GT(transformCurve(Curve::kElasticOut, 0.2), 1.0);  // overshoots
  // Elastic in-and-out swings below 0 early, above 1 late, and is halfway at the middle.
  EXPECT_LT(transformCurve(Curve::kElasticInOut, 0.4), 0.0);
  EXPECT_GT(transformCurve(Curve::kElasticInOut, 0.6), 1.0);
  EXPECT_NEAR(transformCurve(Curve::kElasticInOut, 0.5), 0.5, 1e-9);
}

// The cubic curves follow the polynomials they are named after (their
// Bezier forms stay within a few hundredths of them); ease-out-back
// overshoots the end before it settles.
TEST(CurveTest, CubicCurvesFollowTheirPolynomials) {
  // Adding 1 makes the ease-out-back formula start at 0: for t = 0 it gives 1 - 2.70158 + 1.70158
  // = 0.
  const double c1 = 1.70158, c3 = c1 + 1;
  struct Case {
    Curve curve;
    const char* name;
    std::function<double(double)> exact;
  };
  const Case cases[] = {
      {Curve::kEaseInCubic, "ease-in-cubic", [](double t) { return t * t * t; }},
      {Curve::kEaseInOutCubic, "ease-in-out-cubic",
       [](double t) { return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2; }},
      {Curve::kEaseOutBack, "ease-out-back",
       [c1, c3](double t) { return 1 + c3 * std::pow(t - 1, 3) + c1 * std::pow(t - 1, 2); }},
  };
  for (const Case& c : cases) {
    for (double t : {0.1, 0.25, 0.5, 0.75, 0.9}) {
      EXPECT_NEAR(transformCurve(c.curve, t), c.exact(t), 0.05) << c.name << " at " << t;
    }
  }
  // The polynomial gives about 1.064 here: 1 - 2.70158 * 0.015625 + 1.70158 * 0.0625.
  EXPECT_GT(transformCurve(Curve::kEaseOutBack, 0.75), 1.0);
  // The cubic form is near 0.125 at the middle; plain ease-in has to be further along, which keeps
  // the two from being the same curve.
  EXPECT_LT(transformCurve(Curve::kEaseInCubic, 0.5), transformCurve(Curve::kEaseIn, 0.5));
}

}  // namespace

}  // namespace nelvo::platform
