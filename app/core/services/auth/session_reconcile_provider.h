#pragma once
#include "platform/ui/change_notifier.h"

namespace nelvo {

enum class SessionReconcilePhase { idle };

// An observable holder of the session reconcile phase, offered at the root of
// the view tree. Nothing on this system changes it.
class SessionReconcileProvider : public platform::ChangeNotifier {
 public:
  SessionReconcileProvider() = default;
  SessionReconcilePhase phase() const { return phase_; }

 private:
  SessionReconcilePhase phase_ = SessionReconcilePhase::idle;
};

}  // namespace nelvo
