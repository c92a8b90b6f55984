/*
 * Creates and releases two controllers, each paired with a curve that reads it; initialize may be
 * called again, as it first disposes of the previous set.
 */
#include "ui/controllers/main_screen_animation_controller.h"

namespace nelvo {

void MainScreenAnimationController::initialize(Gtk::Widget& screen) {
  dispose();
  pulseController_ = std::make_unique<platform::AnimationController>(screen, platform::Millis(1200));
  pulseAnimation_ =
      std::make_unique<platform::CurvedAnimation>(*pulseController_, platform::Curve::kElasticInOut, 1.0, 1.15);
  refreshController_ = std::make_unique<platform::AnimationController>(screen, platform::Millis(1000));
  refreshAnimation_ = std::make_unique<platform::CurvedAnimation>(*refreshController_, platform::Curve::kEaseInOut);
}

// Each curve was built on a reference to its controller, so it is released first.
void MainScreenAnimationController::dispose() {
  pulseAnimation_.reset();
  pulseController_.reset();
  refreshAnimation_.reset();
  refreshController_.reset();
}

}  // namespace nelvo
