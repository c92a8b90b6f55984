#pragma once
// Whether the favourites may be synced with the service now: not while the
// signed-in account's dashboard is not ready.
#include "platform/async/task.h"

namespace nelvo {

class FavoritesSyncGate {
 public:
  // With an account signed in this costs one profile request.
  static platform::Task<bool> shouldSyncToBackend();
};

}  // namespace nelvo
