#pragma once
// Whether the favourites may be synced with the service now: not while the
// signed-in account's dashboard is not ready.
#include <memory>

#include "platform/async/task.h"

namespace nelvo {

class OwnerSessionAccount;

class FavoritesSyncGate {
 public:
  // Loads `account`'s stored state first; with an account signed in this
  // costs one profile request. No account: nothing holds the sync back.
  static platform::Task<bool> shouldSyncToBackend(std::shared_ptr<OwnerSessionAccount> account);
};

}  // namespace nelvo
