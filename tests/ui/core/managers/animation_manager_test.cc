// The connect control's pulse on the real frame clock of a shown window.
#include "core/managers/animation_manager.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/frame_phase.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/controllers/main_screen_animation_controller.h"

namespace nelvo {
namespace {

using uitest::pumpFor;
using uitest::pumpUntil;

class AnimationManagerTest : public uitest::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    area = Gtk::manage(new Gtk::DrawingArea());
    window->add(*area);
    // Shown before the manager is made, because a widget has a frame clock once it is realized and
    // the pulse runs on it.
    showWindow();
    manager = std::make_unique<AnimationManager>(*area);
    manager->initializeAnimations();
  }
  void TearDown() override {
    manager.reset();
    WindowFixture::TearDown();
  }
  // Valid between initializeAnimations() and dispose(); after dispose() the controller is null and
  // this would dereference it.
  platform::AnimationController& pulse() { return *manager->pulseController(); }
  // Lets a few frames pass.
  void frames() { pumpFor(120); }

  Gtk::DrawingArea* area = nullptr;
  std::unique_ptr<AnimationManager> manager;
};

TEST_F(AnimationManagerTest, OnlyTheLastStageOfAFrameCounts) {
  struct Case {
    std::vector<VpnStage> stages;
    bool pulsing;
  };
  const Case cases[] = {
      {{VpnStage::connecting, VpnStage::connected}, false},
      {{VpnStage::connected, VpnStage::reconnect}, true},
      {{VpnStage::prepare, VpnStage::waitConnection, VpnStage::authenticating}, true},
      {{VpnStage::reconnect, VpnStage::disconnecting}, false},
      {{VpnStage::connecting, VpnStage::error, VpnStage::connecting, VpnStage::unknown}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vpnStageWord(c.stages.back()));
    manager->stopPulseAnimation();
    pulse().setValue(0);
    double highest = 0;
    auto watch = pulse().addListener([&] { highest = std::max(highest, pulse().value()); });
    // The stages arrive without the main loop running in between, so they fall into one frame. For
    // connecting then connected the last word is connected: the pulse stays still and highest
    // stays 0, which also rules out a start that was quickly stopped.
    for (const auto& s : c.stages) manager->handleAnimationStateChange(s);
    EXPECT_FALSE(pulse().isAnimating()) << "nothing happens before the frame ends";
    frames();
    EXPECT_EQ(pulse().isAnimating(), c.pulsing);
    EXPECT_EQ(highest > 0, c.pulsing) << "a pulse cancelled in its frame never moves";
  }
}

TEST_F(AnimationManagerTest, ChangesInsideAFrameWaitForItsEnd) {
  // Opens and closes the frame by hand, without pumping the loop, so the pulse must start from the
  // end of the frame itself.
  platform::FramePhase::beginFrameForTesting();
  manager->handleAnimationStateChange(VpnStage::connected);
  manager->handleAnimationStateChange(VpnStage::connecting);
  EXPECT_FALSE(pulse().isAnimating());
  platform::FramePhase::endFrameForTesting();
  EXPECT_TRUE(pulse().isAnimating());
}

TEST_F(AnimationManagerTest, PulseBreathesOverTheScaleAndStopEasesBackIn180Ms) {
  manager->startPulseAnimation();
  // Lets the pulse get clear of 0 first, so that the stop has a distance to ease back over.
  ASSERT_TRUE(pumpUntil([&] { return pulse().value() > 0.15; }));
  const double scale = manager->pulseAnimation()->value();
  EXPECT_GT(scale, 1.0);
  EXPECT_LT(scale, 1.08);

  // The frame times of the ease back, taken from the frame clock itself.
  std::vector<std::pair<std::int64_t, double>> ticks;
  auto watch = pulse().addListener([&] {
    ticks.emplace_back(gdk_frame_clock_get_frame_time(gtk_widget_get_frame_clock(GTK_WIDGET(area->gobj()))),
                       pulse().value());
  });
  const double at = pulse().value();
  manager->stopPulseAnimation();
  EXPECT_DOUBLE_EQ(pulse().value(), at) << "no jump";
  EXPECT_TRUE(pulse().isAnimating());
  ASSERT_TRUE(pumpUntil([&] { return !pulse().isAnimating(); }));
  EXPECT_DOUBLE_EQ(pulse().value(), 0.0);
  EXPECT_DOUBLE_EQ(manager->pulseAnimation()->value(), 1.0);
  ASSERT_GE(ticks.size(), 2u);
  const std::int64_t first = ticks.front().first;
  // Frame times are in microseconds, so 180'000 is 180 ms. The ease must end on the first tick at
  // or past that limit: with ticks 16 ms apart, the one at 176 ms is still under way and the one
  // at 192 ms is the last.
  EXPECT_GE(ticks.back().first - first, 180'000);
  EXPECT_LT(ticks[ticks.size() - 2].first - first, 180'000);
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_LE(ticks[i].second, ticks[i - 1].second);

  // At rest a stop changes nothing.
  manager->stopPulseAnimation();
  EXPECT_FALSE(pulse().isAnimating());
}

TEST_F(AnimationManagerTest, AStartWhileEasingBackPulsesAgainButARunningPulseIsLeftAlone) {
  manager->startPulseAnimation();
  ASSERT_TRUE(pumpUntil([&] { return pulse().value() > 0.15; }));
  manager->stopPulseAnimation();
  manager->startPulseAnimation();
  // Two rounds of 120 ms make 240 ms, more than the 180 ms ease, so a stop still in force would
  // have brought the pulse to rest by now.
  frames();
  frames();
  // Still going after the 180 ms a stop would take, and still rising.
  EXPECT_TRUE(pulse().isAnimating());
  EXPECT_EQ(pulse().status(), platform::AnimationStatus::kForward);
  const double before = pulse().value();
  manager->startPulseAnimation();
  frames();
  EXPECT_GT(pulse().value(), before) << "not sent back to its start";
}

TEST_F(AnimationManagerTest, DisposedManagerIgnoresLateStages) {
  // Leaves a stage waiting for the end of the frame when the manager is disposed. The test checks
  // that neither this nor the late start and stop trips over the missing controller; pulse()
  // cannot be used from then on.
  manager->handleAnimationStateChange(VpnStage::connecting);
  manager->dispose();
  EXPECT_EQ(manager->pulseController(), nullptr);
  frames();
  manager->startPulseAnimation();
  manager->stopPulseAnimation();
}

TEST_F(AnimationManagerTest, StagesAfterTheScreenIsGoneChangeNothing) {
  manager->startPulseAnimation();
  gtk_widget_destroy(GTK_WIDGET(area->gobj()));
  // The widget is gone, so the pointer is cleared. The manager was not disposed, so its controller
  // still exists and pulse() can be asked whether its host is alive.
  area = nullptr;
  manager->handleAnimationStateChange(VpnStage::connected);
  manager->handleAnimationStateChange(VpnStage::connecting);
  frames();
  EXPECT_FALSE(pulse().hostAlive());
  EXPECT_FALSE(pulse().isAnimating());
}

TEST_F(AnimationManagerTest, MainScreenHolderMakesItsTwoControllers) {
  MainScreenAnimationController holder;
  holder.initialize(*area);
  ASSERT_NE(holder.pulseController(), nullptr);
  EXPECT_EQ(holder.pulseController()->duration(), platform::Millis(1200));
  EXPECT_EQ(holder.refreshController()->duration(), platform::Millis(1000));
  // Values set by hand move the scale without starting the animation. At 1.0 the curve ends on
  // 1.15, while at 0.6 it is already above that.
  holder.pulseController()->setValue(1.0);
  EXPECT_DOUBLE_EQ(holder.pulseAnimation()->value(), 1.15);
  holder.pulseController()->setValue(0.6);
  EXPECT_GT(holder.pulseAnimation()->value(), 1.15) << "the elastic curve overshoots";
  EXPECT_FALSE(holder.pulseController()->isAnimating());
  holder.dispose();
  EXPECT_EQ(holder.refreshController(), nullptr);
}

}  // namespace
}  // namespace nelvo
