#include "core/services/favorites/favorites_sync_gate.h"

#include <memory>
#include <optional>

#include "core/models/account_profile.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/account/owner_session_account.h"

namespace nelvo {

platform::Task<bool> FavoritesSyncGate::shouldSyncToBackend() {
  // The process's account: the account service, built here when nothing
  // has built it yet.
  std::shared_ptr<OwnerSessionAccount> account = OwnerSessionAccount::current();
  if (!account) account = AccountAuthService::instancePtr();
  co_await account->initialize();
  if (!account->isAuthenticated()) co_return true;
  auto* service = dynamic_cast<AccountAuthService*>(account.get());
  if (!service) co_return true;
  std::optional<AccountMeResponse> me = co_await service->fetchMe();
  // A profile without an account block, or without "dashboard_ready", is
  // not ready.
  if (me && !me->account.dashboardReady) co_return false;
  co_return true;
}

}  // namespace nelvo
