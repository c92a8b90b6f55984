#pragma once
// TEMPORARY stand-in for OnboardingFavoritesHydrator, which turns the
// countries picked at onboarding into local favourites once a server list is
// known: it has nothing to hydrate, answers false and stores nothing. The
// server manager reaches it through one function, so the real one replaces
// it in one place.
#include "core/services/server_list_store.h"
#include "platform/async/task.h"

namespace nelvo::placeholders {

class PlaceholderOnboardingFavoritesHydrator {
 public:
  static platform::Task<bool> hydrateLocalFavoritesIfNeeded(VpnServerRows) { co_return false; }
};

}  // namespace nelvo::placeholders
