/*
 * Answers whether someone is signed in, from the account, the tunnel state and the credential
 * store. The broadest test stops at the first positive sign, so later sources are consulted only
 * when the earlier ones say no.
 */
#include "core/services/account/app_session_identity.h"

#include "core/services/account/owner_session_account.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/user_mode_store.h"

namespace nelvo {

bool AppSessionIdentity::hasFullAccountIdentitySync(const OwnerSessionAccount* account) {
  return account && (account->isAuthenticated() || account->hasValidOwnerSession());
}

platform::Task<bool> AppSessionIdentity::hasStoredVpnCredentials(SecureCredentialStore& store) {
  auto username = co_await store.getVpnUsername();
  // A missing or empty username settles the answer without reading the password.
  if (!username || username->empty()) co_return false;
  auto password = co_await store.getVpnPassword();
  co_return password && !password->empty();
}

platform::Task<bool> AppSessionIdentity::isSharedVpnUser(UserModeStore& modes) {
  auto mode = co_await modes.getMode();
  co_return mode == UserMode::shared;
}

platform::Task<bool> AppSessionIdentity::hasAppSignedInIdentity(const OwnerSessionAccount* account,
                                                                AuthService& tunnel, AuthStateStore& state) {
  // The two checks that need no waiting come first; the store is read next, and the tunnel service
  // is initialized last.
  if (hasFullAccountIdentitySync(account)) co_return true;
  if (state.tunnelActive()) co_return true;
  bool stored = co_await hasStoredVpnCredentials(tunnel.credentialStore());
  if (stored) co_return true;
  auto& auth = tunnel;
  // Must finish before isAuthenticated() is asked, since a restored session counts as signed in.
  co_await auth.initialize();
  co_return auth.isAuthenticated();
}

}  // namespace nelvo
