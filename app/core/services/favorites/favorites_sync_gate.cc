/*
 * Lets a favourites sync go ahead unless a fetched profile says the account's dashboard is not
 * ready; each other path answers yes.
 */
#include "core/services/favorites/favorites_sync_gate.h"

#include <memory>
#include <optional>

#include "core/models/account_profile.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/account/owner_session_account.h"

namespace nelvo {

platform::Task<bool> FavoritesSyncGate::shouldSyncToBackend(std::shared_ptr<OwnerSessionAccount> account) {
  if (!account) co_return true;
  co_await account->initialize();
  if (!account->isAuthenticated()) co_return true;
  auto* service = dynamic_cast<AccountAuthService*>(account.get());
  if (!service) co_return true;
  // An empty result leaves readiness unknown, and that does not hold the sync back.
  std::optional<AccountMeResponse> me = co_await service->fetchMe();
  // A profile without an account block, or without "dashboard_ready", is
  // not ready.
  if (me && !me->account.dashboardReady) co_return false;
  co_return true;
}

}  // namespace nelvo
