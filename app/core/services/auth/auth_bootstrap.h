#pragma once
#include <memory>

#include "platform/async/task.h"

namespace nelvo {

class AuthService;
class OwnerSessionAccount;

// Loads the stored account (when there is an account service) and tunnel
// state once at entry and marks the sign-in state as loaded. Overlapping calls share one run; a failed run is
// tried again by the next call.
class AuthBootstrap {
 public:
  static platform::Task<void> ensureHydrated(AuthService& authService, std::shared_ptr<OwnerSessionAccount> account);
  static bool isHydrated();
  static void resetForTesting();

 private:
  static platform::Task<void> run(AuthService* authService, std::shared_ptr<OwnerSessionAccount> account);
  static platform::Task<void> hydrate(AuthService* authService, std::shared_ptr<OwnerSessionAccount> account);
};

}  // namespace nelvo
