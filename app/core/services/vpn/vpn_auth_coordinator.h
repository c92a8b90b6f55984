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

struct AuthResult;

class VpnAuthCoordinator {
 public:
  static VpnAuthCoordinator& instance();
  VpnAuthCoordinator() = default;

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
  static platform::Task<void> applyContext(std::optional<VpnProfileContext> context);
  static platform::Task<void> storeExchangeCredentials(AuthResult result);
  static platform::Task<void> _persistVpnCredentials(std::string username, std::string password);

  std::optional<VpnAuthFailure> lastFailure_;
};

}  // namespace nelvo
