#include "core/services/favorites_sync_gate.h"

#include <optional>

#include "core/models/account_profile.h"
#include "core/services/account/account_auth_service.h"

namespace nelvo {

platform::Task<bool> FavoritesSyncGate::shouldSyncToBackend() {
  AccountAuthService& account = AccountAuthService::instance();
  co_await account.initialize();
  if (account.isAuthenticated()) {
    std::optional<AccountMeResponse> me = co_await account.fetchMe();
    // A profile without an account block, or without "dashboard_ready", is
    // not ready.
    if (me && !me->account.dashboardReady) co_return false;
  }
  co_return true;
}

}  // namespace nelvo
