/*
 * Compares a session with the account id and VPN user name in the credential store, and changes
 * nothing there. hasValidTunnelSessionForOps is the broadest check and hands over to
 * hasValidOwnerTunnelSession once an account id is stored. That one refuses an invalid session or
 * a different account, then accepts a config token or a matching user name.
 */
#include "core/services/auth/tunnel_session_owner_validation.h"

#include "platform/io/json_read.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/tunnel_session_validation.h"
#include "core/utils/app_logger.h"

namespace nelvo {

platform::Task<bool> TunnelSessionOwnerValidation::isAccountIdMismatch(SecureCredentialStore& store,
                                                                       std::optional<AuthData> data) {
  if (!data || !data->accountId) co_return false;
  auto stored = co_await store.getAccountUserId();
  // True only when both ids are known and differ: stored 7 against 9 is a mismatch, while no
  // stored id or 0 is not.
  co_return stored && *stored > 0 && *stored != *data->accountId;
}

platform::Task<bool> TunnelSessionOwnerValidation::sessionUsernameMatchesStored(SecureCredentialStore& store,
                                                                                std::optional<AuthData> data) {
  if (!data) co_return false;
  auto stored = co_await store.getVpnUsername();
  std::string storedName = ModelJson::trim(stored.value_or(""));
  // A stored name decides alone, compared exactly after trimming. The config token counts only
  // when no name is stored.
  if (!storedName.empty()) co_return storedName == ModelJson::trim(data->user.username);
  co_return data->configToken && !data->configToken->empty();
}

platform::Task<bool> TunnelSessionOwnerValidation::hasValidOwnerTunnelSession(SecureCredentialStore& store,
                                                                              std::optional<AuthData> data) {
  if (!data) {
    AppLogger::warning("Owner tunnel session invalid: no_session", "auth");
    co_return false;
  }
  if (!TunnelSessionValidation::isValid(*data)) {
    AppLogger::warning("Owner tunnel session invalid: expired_or_invalid", "auth");
    co_return false;
  }
  bool mismatch = co_await isAccountIdMismatch(store, data);
  if (mismatch) {
    AppLogger::warning("Owner tunnel session invalid: account_id_mismatch", "auth");
    co_return false;
  }
  // Must follow the account check, since a session with a config token skips the name comparison.
  if (data->configToken && !data->configToken->empty()) co_return true;
  bool matches = co_await sessionUsernameMatchesStored(store, data);
  co_return matches;
}

platform::Task<bool> TunnelSessionOwnerValidation::hasValidTunnelSessionForOps(SecureCredentialStore& store,
                                                                               std::optional<AuthData> data) {
  if (!data || !TunnelSessionValidation::isValid(*data)) co_return false;
  auto stored = co_await store.getAccountUserId();
  // Without a stored account there is no owner to compare with, so validity is enough.
  if (!stored || *stored < 1) co_return true;
  bool owner = co_await hasValidOwnerTunnelSession(store, data);
  co_return owner;
}

}  // namespace nelvo
