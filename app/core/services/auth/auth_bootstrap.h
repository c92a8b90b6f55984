#pragma once
#include "platform/async/task.h"

namespace nelvo {

class AuthService;

// Loads the stored account and tunnel state once at entry and marks the
// sign-in state as loaded. Overlapping calls share one run; a failed run is
// tried again by the next call.
class AuthBootstrap {
 public:
  static platform::Task<void> ensureHydrated(AuthService& authService);
  static bool isHydrated();
  static void resetForTesting();

 private:
  static platform::Task<void> run(AuthService* authService);
  static platform::Task<void> hydrate(AuthService* authService);
};

}  // namespace nelvo
