#pragma once
#include "platform/async/task.h"

namespace nelvo {

// The step run after a successful account sign-in; nothing to do on this system.
class OwnerLoginCompletion {
 public:
  static platform::Task<void> afterDashboardSignIn();
};

}  // namespace nelvo
