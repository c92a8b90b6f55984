/*
 * Picks the launch screen by a chain of attempts that ends at the first success: an existing
 * tunnel session, an owner tunnel for an account with billing auth, then the stored VPN
 * credentials. Without a signed-in identity the chain stops early at the sign-in screen. Both
 * helpers prefer a wired dependency and otherwise use the services directly.
 */
#include "core/navigation/desktop_entry_routing.h"

#include "core/services/account/account_auth_service.h"
#include "core/services/account/app_session_identity.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/bootstrap/desktop_owner_tunnel_bootstrap.h"
#include "core/utils/app_logger.h"

namespace nelvo {

using platform::Task;

namespace {
Task<bool> establishEntryOwnerTunnel(AuthService* auth) {
  if (auto bootstrap = DesktopEntryRouting::dependencies().ownerTunnelBootstrap) {
    bool ok = co_await bootstrap(*auth);
    co_return ok;
  }
  std::optional<nlohmann::json> noBlock;
  bool ok = co_await DesktopOwnerTunnelBootstrap::establishTunnel(auth, noBlock);
  co_return ok;
}

Task<bool> authenticateStored(AuthService* auth) {
  if (auto storedAuth = DesktopEntryRouting::dependencies().storedCredentialAuth) {
    bool ok = co_await storedAuth();
    co_return ok;
  }
  auto& store = auth->credentialStore();
  auto username = co_await store.getVpnUsername();
  auto password = co_await store.getVpnPassword();
  // An empty text counts like a missing one, so no authentication is tried with half a pair.
  if (!username || username->empty() || !password || password->empty()) co_return false;
  auto result = co_await auth->authenticate(*username, *password);
  co_return result.success;
}
}  // namespace

Task<EntryDestination> DesktopEntryRouting::resolveDestination(AuthService* authService, AccountAuthService& account,
                                                               AuthStateStore& state) {
  // Comes first because the later checks read the account's state.
  co_await account.initialize();

  bool tunnelValid = co_await authService->hasValidTunnelSessionForOps();
  if (tunnelValid) co_return EntryDestination::mainScreen;

  bool anyIdentity = co_await AppSessionIdentity::hasAppSignedInIdentity(&account, *authService, state);
  if (!anyIdentity) co_return EntryDestination::unifiedLoginScreen;

  // A failed owner tunnel does not end the chain; the stored credentials get their turn next.
  if (account.hasBillingAuth()) {
    bool ownerTunnel = co_await establishEntryOwnerTunnel(authService);
    if (ownerTunnel) co_return EntryDestination::mainScreen;
  }

  bool stored = co_await authenticateStored(authService);
  if (stored) {
    co_await authService->initialize();
    co_return EntryDestination::mainScreen;
  }

  // The identity found above may not come from the account, so it is not enough here: the account
  // must be authenticated or hold a valid owner session.
  if (!account.isAuthenticated() && !account.hasValidOwnerSession()) co_return EntryDestination::unifiedLoginScreen;

  // The result is not looked at, since the main screen follows either way.
  co_await establishEntryOwnerTunnel(authService);
  AppLogger::info("Entry: account held, tunnel to be set up from the main screen", "auth");
  co_return EntryDestination::mainScreen;
}

}  // namespace nelvo
