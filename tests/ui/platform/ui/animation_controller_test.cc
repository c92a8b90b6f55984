#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <vector>

#include "platform/async/run.h"
#include "platform/ui/animation_controller.h"
#include "tests/fakes/ui_test_support.h"

using namespace nelvo::platform;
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
  auto values = controller.addListener([&] { seen.push_back(controller.value()); });
  auto states = controller.addStatusListener([&](AnimationStatus s) { statuses.push_back(s); });
  const gint64 start = g_get_monotonic_time();
  controller.forward();
  EXPECT_TRUE(controller.isAnimating());
  runTask(controller.finished(), Millis(5000));
  const double tookMs = (g_get_monotonic_time() - start) / 1000.0;
  EXPECT_DOUBLE_EQ(controller.value(), 1.0);
  EXPECT_EQ(controller.status(), AnimationStatus::kCompleted);
  EXPECT_FALSE(controller.isAnimating());
  EXPECT_GE(seen.size(), 3u);  // several frames, not one jump
  EXPECT_GE(tookMs, 150.0);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(statuses, (std::vector<AnimationStatus>{AnimationStatus::kForward, AnimationStatus::kCompleted}));

  controller.reverse();
  runTask(controller.finished(), Millis(5000));
  EXPECT_DOUBLE_EQ(controller.value(), 0.0);
  EXPECT_EQ(controller.status(), AnimationStatus::kDismissed);
}

TEST_F(UiLayerTest, AnimationStopsWhenItsWidgetGoesAway) {
  auto* area = Gtk::manage(new Gtk::DrawingArea());
  window->add(*area);
  showWindow();
  AnimationController controller(*area, Millis(10000));
  controller.repeat(true);
  pumpUntil([&] { return controller.value() > 0; });
  EXPECT_TRUE(controller.isAnimating());
  auto ended = std::make_shared<bool>(false);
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
  EXPECT_TRUE(*ended);
  const double frozen = controller.value();
  settle();
  EXPECT_EQ(controller.value(), frozen);
  controller.forward();  // no host: jumps to the end instead of ticking
  EXPECT_DOUBLE_EQ(controller.value(), 1.0);
}

TEST(CurveTest, CurvesStartAndEndInPlace) {
  for (Curve c : {Curve::kLinear, Curve::kEaseIn, Curve::kEaseOut, Curve::kEaseInOut, Curve::kEaseOutCubic,
                  Curve::kElasticOut}) {
    EXPECT_DOUBLE_EQ(transformCurve(c, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(transformCurve(c, 1.0), 1.0);
  }
  EXPECT_NEAR(transformCurve(Curve::kEaseInOut, 0.5), 0.5, 1e-6);
  EXPECT_GT(transformCurve(Curve::kEaseOut, 0.3), 0.3);
  EXPECT_LT(transformCurve(Curve::kEaseIn, 0.3), 0.3);
  EXPECT_GT(transformCurve(Curve::kElasticOut, 0.2), 1.0);  // overshoots
}

}  // namespace
