#pragma once
// Obtains the tunnel session for the signed-in account: chooses the bearer
// and the VPN profile, sends the client information, recovers a refusal
// because the profile is connected elsewhere (after this device changed that
// profile's password), stores the VPN username and password an answer
// carries (only through the credential store), remembers the last refusal
// for the screens, and drops local tunnel state after a VPN password change.
// No operation raises for a refusal or a network failure.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/models/account_profile.h"
#include "core/models/vpn_auth_result.h"
#include "platform/async/task.h"

namespace nelvo {

class AccountAuthService;
class AuthService;
class SecureCredentialStore;
class StableDeviceId;
class StandardizedConfigCacheService;
class VpnConnectionStateStore;
struct AuthResult;

class VpnAuthCoordinator {
 public:
  // The account (bearer, owner session), the tunnel session service, the
  // credential store and device id, and what a credential change resets:
  // the configuration cache, read against the connection state.
  VpnAuthCoordinator(AccountAuthService& account, AuthService& auth, SecureCredentialStore& store,
                     StableDeviceId& deviceId, StandardizedConfigCacheService& configCache,
                     VpnConnectionStateStore& connectionState)
      : account_(account),
        auth_(auth),
        store_(store),
        deviceId_(deviceId),
        configCache_(configCache),
        connectionState_(connectionState) {}

  platform::Task<VpnAuthResult> exchangeOwnerSanctumSession(std::optional<std::int64_t> profileId = std::nullopt,
                                                            bool sameProfileConflictRecovery = false,
                                                            bool takeover = false,
                                                            std::optional<VpnProfileInfo> vpn = std::nullopt);
  platform::Task<VpnAuthResult> authenticateWithStoredCredentialsResult(
      std::optional<std::int64_t> profileId = std::nullopt, bool sameProfileConflictRecovery = false,
      std::optional<VpnProfileInfo> vpn = std::nullopt);
  platform::Task<VpnAuthResult> authenticateVpn(std::string username, std::string password);
  bool shouldUseOwnerSanctumSession(const std::optional<VpnProfileInfo>& vpn) const;
  // {"platform":"linux","version":..., "device_id": the app-specific id when resolved}
  platform::Task<nlohmann::json> clientInfo();
  platform::Task<void> persistPrimaryProfile(VpnProfileInfo vpn, std::optional<std::string> email = std::nullopt);
  platform::Task<void> invalidateLocalTunnelAfterCredentialChange(std::optional<std::int64_t> profileId = std::nullopt,
                                                                  bool remintIfDisconnected = false);

  const std::optional<VpnAuthFailure>& lastFailure() const { return lastFailure_; }
  void clearLastFailure() { lastFailure_.reset(); }

 private:
  platform::Task<VpnAuthResult> exchange(std::optional<std::int64_t> profileId, bool sameProfileConflictRecovery,
                                         bool takeover, std::optional<VpnProfileInfo> vpn, bool allowRecovery);
  platform::Task<std::optional<VpnAuthResult>> _tryRecoverProfileAlreadyConnected(
      VpnAuthFailure failure, std::optional<std::int64_t> profileId, bool sameProfileConflictRecovery,
      std::optional<VpnProfileInfo> vpn);
  platform::Task<void> applyContext(std::optional<VpnProfileContext> context);
  platform::Task<void> storeExchangeCredentials(AuthResult result);
  platform::Task<void> _persistVpnCredentials(std::string username, std::string password);

  AccountAuthService& account_;
  AuthService& auth_;
  SecureCredentialStore& store_;
  StableDeviceId& deviceId_;
  StandardizedConfigCacheService& configCache_;
  VpnConnectionStateStore& connectionState_;
  std::optional<VpnAuthFailure> lastFailure_;
};

}  // namespace nelvo
