#include "core/managers/animation_manager.h"

#include <gtkmm/widget.h>

#include "core/providers/main_screen_state_provider.h"
#include "platform/ui/frame_callbacks.h"
#include "platform/ui/frame_phase.h"

namespace nelvo {

AnimationManager::AnimationManager(Gtk::Widget& screen)
    : screen_(&screen), screenAlive_(platform::aliveTokenOf(screen)) {}

AnimationManager::~AnimationManager() { dispose(); }

void AnimationManager::initializeAnimations() {
  if (pulseController_ || screenAlive_.expired()) return;
  pulseController_ = std::make_unique<platform::AnimationController>(*screen_, kPulseDuration);
  pulseAnimation_ = std::make_unique<platform::CurvedAnimation>(*pulseController_, platform::Curve::kEaseInOut, 1.0, 1.08);
}

void AnimationManager::startPulseAnimation() {
  if (!pulseController_) return;
  // Easing back to rest is not the pulse: a start then begins it again.
  if (pulseController_->isAnimating() && pulsing_) return;
  pulsing_ = true;
  pulseController_->repeat(/*reverse=*/true);
}

void AnimationManager::stopPulseAnimation() {
  if (!pulseController_) return;
  pulsing_ = false;
  if (pulseController_->isAnimating()) pulseController_->stop();
  if (pulseController_->value() > 0) pulseController_->animateTo(0.0, kStopDuration, platform::Curve::kEaseOut);
}

void AnimationManager::handleAnimationStateChange(VpnStage stage) {
  startPending_ = false;
  stopPending_ = false;
  if (isConnectingStage(stage)) {
    startPending_ = true;
    atEndOfFrame(&AnimationManager::runPendingStart);
  } else {
    stopPending_ = true;
    atEndOfFrame(&AnimationManager::runPendingStop);
  }
}

void AnimationManager::runPendingStart() {
  if (!startPending_) return;
  startPulseAnimation();
  startPending_ = false;
}

void AnimationManager::runPendingStop() {
  if (!stopPending_) return;
  stopPulseAnimation();
  stopPending_ = false;
}

void AnimationManager::atEndOfFrame(void (AnimationManager::*step)()) {
  auto run = [this, step, alive = alive_.token()] {
    if (!alive.expired()) (this->*step)();
  };
  // Nothing is shown any more: nothing to animate.
  if (screenAlive_.expired()) return;
  // Inside a frame: when it ends. Between frames: after the next one, so
  // every change that arrives before it is seen first.
  if (platform::FramePhase::inFrame()) platform::FramePhase::addEndOfFrameCallback(run);
  else platform::addPostFrameCallback(*screen_, run);
}

void AnimationManager::dispose() {
  startPending_ = false;
  stopPending_ = false;
  pulseAnimation_.reset();
  pulseController_.reset();
}

}  // namespace nelvo
