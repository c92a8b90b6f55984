#pragma once
// The breathing of the main screen's connect control while a connection is
// being made: a 2 s pulse, forward then back, that the VPN stages start and
// stop at the end of the frame they arrive in, and that the server switching
// starts and stops directly.
#include <memory>
#include <string>

#include "core/services/vpn/vpn_connection_state.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/animation_controller.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

class AnimationManager {
 public:
  // `screen` is the ticker provider: the pulse runs on its frame clock.
  explicit AnimationManager(Gtk::Widget& screen);
  ~AnimationManager();
  AnimationManager(const AnimationManager&) = delete;
  AnimationManager& operator=(const AnimationManager&) = delete;

  // Makes the controller and the scale animation; once.
  void initializeAnimations();
  // Null before initializeAnimations and after dispose.
  platform::AnimationController* pulseController() const { return pulseController_.get(); }
  // The scale of the connect control: 1.0 at rest up to 1.08, eased in and out.
  const platform::CurvedAnimation* pulseAnimation() const { return pulseAnimation_.get(); }

  void startPulseAnimation();
  void stopPulseAnimation();
  // Starts the pulse for a connecting stage and stops it for any other, at
  // the end of the current frame; of several calls in one frame only the
  // last one counts.
  void handleAnimationStateChange(VpnStage stage);
  void dispose();

  static constexpr platform::Millis kPulseDuration{2000};
  static constexpr platform::Millis kStopDuration{180};

 private:
  void atEndOfFrame(void (AnimationManager::*step)());
  void runPendingStart();
  void runPendingStop();

  Gtk::Widget* screen_;
  platform::AliveToken screenAlive_;
  std::unique_ptr<platform::AnimationController> pulseController_;
  std::unique_ptr<platform::CurvedAnimation> pulseAnimation_;
  bool startPending_ = false;
  bool stopPending_ = false;
  // The running animation is the endless pulse (not the ease back to rest).
  bool pulsing_ = false;
  platform::AliveScope alive_;
};

}  // namespace nelvo
