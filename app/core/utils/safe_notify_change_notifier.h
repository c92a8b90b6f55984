#pragma once
// Base of the stores that may change while a frame is being built: a
// notification that arrives inside a frame is postponed to the end of that
// frame, once, however many arrive.
#include <memory>

#include "platform/ui/change_notifier.h"
#include "platform/ui/frame_phase.h"

namespace nelvo {

class SafeNotifyChangeNotifier : public platform::ChangeNotifier {
 public:
  SafeNotifyChangeNotifier() = default;
  void notifyListeners() override {
    if (!platform::FramePhase::inFrame()) {
      pending_ = false;
      platform::ChangeNotifier::notifyListeners();
      return;
    }
    if (pending_) return;
    pending_ = true;
    std::weak_ptr<bool> alive = alive_;
    platform::FramePhase::addEndOfFrameCallback([this, alive] {
      if (alive.expired()) return;
      pending_ = false;
      if (hasListeners()) platform::ChangeNotifier::notifyListeners();
    });
  }
  bool isNotificationPending() const { return pending_; }

 private:
  bool pending_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nelvo
