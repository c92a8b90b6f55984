#include "core/services/vpn/vpn_auth_coordinator.h"

#include "core/constants/app_constants.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/stable_device_id.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/services/vpn/vpn_profiles_api_service.h"
#include "core/utils/app_logger.h"
#include "platform/async/attempt.h"
#include "platform/io/json_read.h"

namespace nelvo {

using platform::Task;

namespace {

VpnAuthResult failureWithMessage(std::string message) {
  VpnAuthResult r;
  r.message = std::move(message);
  return r;
}

std::string profileIdText(std::optional<std::int64_t> id) {
  return id ? " profileId=" + std::to_string(*id) : std::string(" (no profile_id)");
}

}  // namespace

Task<nlohmann::json> VpnAuthCoordinator::clientInfo() {
  nlohmann::json info = nlohmann::json::object();
  info["platform"] = "linux";
  std::string version = ModelJson::trim(AppConstants::appVersion());
  info["version"] = version.empty() ? "0.0.0" : version;
  auto deviceId = co_await platform::attempt(deviceId_.resolve());
  if (deviceId && !deviceId.value().empty()) info["device_id"] = deviceId.value();
  co_return info;
}

bool VpnAuthCoordinator::shouldUseOwnerSanctumSession(const std::optional<VpnProfileInfo>& vpn) const {
  return account_.hasBillingAuth() && OwnerTunnelAuthRouting::usesSanctumSession(vpn);
}

Task<void> VpnAuthCoordinator::applyContext(std::optional<VpnProfileContext> context) {
  if (!context) co_return;
  co_await account_.ownerSession().applyVpnProfileContext(*context);
}

Task<void> VpnAuthCoordinator::storeExchangeCredentials(AuthResult result) {
  if (!result.data) co_return;
  auto& store = store_;
  const AuthData& data = *result.data;
  if (data.accountId && *data.accountId > 0) co_await store.saveAccountUserId(*data.accountId);
  std::string username = ModelJson::trim(data.user.username);
  const std::string& password = data.password;
  if (username.empty()) co_return;
  auto email = co_await store.getUserEmail();
  if (!password.empty()) {
    if (email && !email->empty()) {
      co_await store.saveVpnCredentials(*email, password, username);
    } else {
      co_await store.saveVpnUsernameHint(username);
      co_await store.saveVpnPassword(password);
    }
    co_return;
  }
  co_await store.saveVpnUsernameHint(username, email);
}

Task<VpnAuthResult> VpnAuthCoordinator::exchangeOwnerSanctumSession(std::optional<std::int64_t> profileId,
                                                                    bool sameProfileConflictRecovery, bool takeover,
                                                                    std::optional<VpnProfileInfo> vpn) {
  VpnAuthResult r = co_await exchange(profileId, sameProfileConflictRecovery, takeover, std::move(vpn), true);
  co_return r;
}

Task<VpnAuthResult> VpnAuthCoordinator::exchange(std::optional<std::int64_t> requestedProfileId,
                                                 bool sameProfileConflictRecovery, bool takeover,
                                                 std::optional<VpnProfileInfo> vpn, bool allowRecovery) {
  auto& account = account_;
  co_await account.initialize();
  auto& auth = auth_;
  if (!takeover) {
    const bool valid = co_await auth.hasValidTunnelSessionForOps();
    if (valid) {
      lastFailure_.reset();
      VpnAuthResult held;
      held.success = true;
      co_return held;
    }
  }
  auto bearer = account.billingBearerToken();
  if (!bearer || bearer->empty()) {
    AppLogger::warning("Owner Sanctum exchange: missing bearer token", "auth");
    co_return failureWithMessage("Missing account session for VPN tunnel exchange");
  }

  std::optional<std::int64_t> profileId;
  if (requestedProfileId && *requestedProfileId >= 1) {
    profileId = requestedProfileId;
  } else if (auth.currentSession() && auth.currentSession()->profileId && *auth.currentSession()->profileId >= 1) {
    profileId = auth.currentSession()->profileId;
  } else if (vpn && vpn->primaryProfile && vpn->primaryProfile->id >= 1) {
    profileId = vpn->primaryProfile->id;
  }

  nlohmann::json info = co_await clientInfo();
  std::string token = *bearer;
  AuthResult answer = co_await auth.exchangeSanctumSession(std::move(info), profileId, std::move(token), takeover);
  co_await applyContext(answer.profileContext);

  if (answer.success) {
    co_await storeExchangeCredentials(answer);
    lastFailure_.reset();
    VpnAuthResult ok;
    ok.success = true;
    ok.profileContext = answer.profileContext;
    co_return ok;
  }

  VpnAuthFailure failure;
  if (answer.failure) {
    failure = *answer.failure;
  } else {
    std::string text = ModelJson::trim(answer.message.value_or(""));
    failure.message = text.empty() ? "Authentication failed" : text;
  }
  const bool inUse = failure.reason == VpnAuthFailureReason::profileAlreadyConnected;
  if (!takeover && inUse && allowRecovery) {
    auto recovered = co_await _tryRecoverProfileAlreadyConnected(failure, profileId, sameProfileConflictRecovery, vpn);
    if (recovered) co_return *recovered;
  }
  if (failure.shouldNotRetry() || (!takeover && inUse)) lastFailure_ = failure;
  AppLogger::warning("Owner Sanctum exchange failed: " + vpnAuthFailureReasonName(failure.reason) +
                         profileIdText(profileId),
                     "auth");
  VpnAuthResult refused;
  refused.failure = failure;
  refused.message = failure.message;
  refused.profileContext = answer.profileContext;
  refused.error = answer.error;
  co_return refused;
}

Task<std::optional<VpnAuthResult>> VpnAuthCoordinator::_tryRecoverProfileAlreadyConnected(
    VpnAuthFailure failure, std::optional<std::int64_t> profileId, bool sameProfileConflictRecovery,
    std::optional<VpnProfileInfo> vpn) {
  // Only after this device changed this profile's password: the session on
  // the other side then holds an old password anyway.
  if (!sameProfileConflictRecovery || !profileId) co_return std::nullopt;
  if (failure.takeoverContext && failure.takeoverContext->profileId &&
      *failure.takeoverContext->profileId != *profileId) {
    co_return std::nullopt;
  }
  const std::string id = std::to_string(*profileId);
  AppLogger::info("Same-profile 409 after password remint \xE2\x80\x94 disconnect then retry (profileId=" + id + ")",
                  "auth");
  auto profiles = VpnProfilesApiService::withAccountToken(account_.shared_from_this());
  bool disconnected = co_await profiles->disconnectProfile(*profileId);
  (void)disconnected;

  VpnAuthResult retried = co_await exchange(profileId, false, false, vpn, false);
  if (retried.success) {
    lastFailure_.reset();
    co_return retried;
  }
  AppLogger::info("Same-profile 409 \xE2\x80\x94 one-shot takeover (profileId=" + id + ")", "auth");
  VpnAuthResult takenOver = co_await exchange(profileId, false, true, vpn, false);
  if (takenOver.success) lastFailure_.reset();
  co_return takenOver;
}

Task<VpnAuthResult> VpnAuthCoordinator::authenticateWithStoredCredentialsResult(std::optional<std::int64_t> profileId,
                                                                                bool sameProfileConflictRecovery,
                                                                                std::optional<VpnProfileInfo> vpn) {
  co_await account_.initialize();
  if (shouldUseOwnerSanctumSession(vpn)) {
    VpnAuthResult r = co_await exchange(profileId, sameProfileConflictRecovery, false, std::move(vpn), true);
    co_return r;
  }
  AppLogger::warning("Stored credentials blocked: owner requires Sanctum session", "auth");
  co_return failureWithMessage("Owner tunnel connect requires account session exchange");
}

Task<void> VpnAuthCoordinator::_persistVpnCredentials(std::string username, std::string password) {
  auto& store = store_;
  auto email = co_await store.getUserEmail();
  if (email && !email->empty()) {
    co_await store.saveVpnCredentials(*email, password, username);
  } else {
    co_await store.saveVpnPassword(password);
  }
}

Task<VpnAuthResult> VpnAuthCoordinator::authenticateVpn(std::string username, std::string password) {
  std::string name = ModelJson::trim(username);
  AuthResult answer = co_await auth_.authenticate(name, password);
  co_await applyContext(answer.profileContext);
  VpnAuthResult r;
  r.profileContext = answer.profileContext;
  if (answer.success) {
    co_await _persistVpnCredentials(name, password);
    r.success = true;
    co_return r;
  }
  r.failure = answer.failure;
  r.message = answer.message;
  r.error = answer.error;
  co_return r;
}

Task<void> VpnAuthCoordinator::persistPrimaryProfile(VpnProfileInfo vpn, std::optional<std::string> email) {
  auto credentials = vpn.resolvedCredentials();
  if (!credentials) co_return;
  auto& store = store_;
  std::string address = email.value_or("");
  if (address.empty()) {
    auto stored = co_await store.getUserEmail();
    address = stored.value_or("");
  }
  if (!address.empty()) {
    co_await store.saveVpnCredentials(address, credentials->second, credentials->first);
  } else {
    co_await store.saveVpnPassword(credentials->second);
  }
}

Task<void> VpnAuthCoordinator::invalidateLocalTunnelAfterCredentialChange(std::optional<std::int64_t> profileId,
                                                                          bool remintIfDisconnected) {
  auto cleared = co_await platform::attempt(configCache_.clearAllConfigs());
  if (!cleared) AppLogger::warning("Clearing the configuration cache failed", "auth");
  auth_.clearTunnelSession(TunnelSessionClearReason::manual);
  if (!remintIfDisconnected) co_return;
  if (connectionState_.snapshot().connectionState == VpnConnectionState::connected) co_return;
  VpnAuthResult ignored = co_await authenticateWithStoredCredentialsResult(profileId, profileId.has_value());
  (void)ignored;
}

}  // namespace nelvo
