#pragma once
// The main screen's second animation holder: a springy pulse and a refresh
// sweep. The screen makes it, hands it to the picker presenter and disposes
// it; nothing starts its controllers.
#include <memory>

#include "platform/ui/animation_controller.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

class MainScreenAnimationController {
 public:
  MainScreenAnimationController() = default;
  ~MainScreenAnimationController() { dispose(); }
  MainScreenAnimationController(const MainScreenAnimationController&) = delete;
  MainScreenAnimationController& operator=(const MainScreenAnimationController&) = delete;

  // Makes both controllers on `screen`'s frame clock.
  void initialize(Gtk::Widget& screen);
  void dispose();

  // Null before initialize and after dispose.
  platform::AnimationController* pulseController() const { return pulseController_.get(); }
  // Scale 1.0 to 1.15 on an elastic in-and-out curve, both ways.
  const platform::CurvedAnimation* pulseAnimation() const { return pulseAnimation_.get(); }
  platform::AnimationController* refreshController() const { return refreshController_.get(); }
  // 0 to 1, eased in and out.
  const platform::CurvedAnimation* refreshAnimation() const { return refreshAnimation_.get(); }

 private:
  std::unique_ptr<platform::AnimationController> pulseController_;
  std::unique_ptr<platform::CurvedAnimation> pulseAnimation_;
  std::unique_ptr<platform::AnimationController> refreshController_;
  std::unique_ptr<platform::CurvedAnimation> refreshAnimation_;
};

}  // namespace nelvo
