#pragma once
// The records in which the service describes an account: the "/auth/me"
// profile and the blocks that sign-in, registration and Google answers share
// with it. Built by static fromJson operations; a present value of the wrong
// JSON type makes the whole parse throw AccountModelError (the request that
// carried it counts as failed).
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/models/session_identity_kind.h"

namespace nelvo {

class AccountModelError : public std::runtime_error {
 public:
  explicit AccountModelError(const std::string& what) : std::runtime_error(what) {}
};

enum class DashboardPasswordStatus { set, unset };
// "unset" (any case) is unset; anything else, including none, is set.
DashboardPasswordStatus parseDashboardPasswordStatus(const std::optional<std::string>& text);

struct DashboardPasswordInfo {
  DashboardPasswordStatus status = DashboardPasswordStatus::set;
  bool canSet = false;
  bool canChange = true;
  static DashboardPasswordInfo fromJson(const nlohmann::json& object);
};

struct AccountUser {
  std::int64_t id = 0;
  std::string email;
  DashboardPasswordInfo dashboardPassword;
  static AccountUser fromJson(const nlohmann::json& object);
};

struct AccountStatusInfo {
  bool emailVerified = false;
  bool dashboardReady = false;
  std::optional<std::string> signupSource;
  static AccountStatusInfo fromJson(const nlohmann::json& object);
};

struct PrimaryVpnProfile {
  std::int64_t id = 0;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> accountEmail;
  static PrimaryVpnProfile fromJson(const nlohmann::json& object);
};

// Marks a fallback login with VPN credentials; keeps no values.
struct TunnelAuthCredentialFallback {
  static TunnelAuthCredentialFallback fromJson(const nlohmann::json& object);
};

struct TunnelAuthInfo {
  std::string primaryMethod = "sanctum_session";
  bool ownerVpnLoginUi = false;
  bool ownerVpnPasswordExposed = false;
  std::optional<TunnelAuthCredentialFallback> credentialFallback;
  bool usesSanctumSession() const { return primaryMethod == "sanctum_session"; }
  static TunnelAuthInfo fromJson(const nlohmann::json& object);
};

struct VpnProfileInfo {
  std::optional<std::string> username;
  std::optional<std::string> password;
  bool profileReady = false;
  bool canConnect = false;
  bool loginAvailable = false;
  std::optional<PrimaryVpnProfile> primaryProfile;
  std::optional<TunnelAuthInfo> tunnelAuth;

  std::optional<std::string> resolvedUsername() const;
  // (username, password)
  std::optional<std::pair<std::string, std::string>> resolvedCredentials() const;
  static VpnProfileInfo fromJson(const nlohmann::json& object);
};

struct AccountCapabilities {
  bool manageVpnProfiles = false;
  static AccountCapabilities fromJson(const nlohmann::json& object);
};

// The readiness fields of an account answer and the rules over them.
struct SignupProvisioningFields {
  bool canConnect = false;
  bool provisioningPending = false;
  std::optional<std::string> failureReason;
  bool profileReady = false;

  static SignupProvisioningFields fromJson(const nlohmann::json& object);
  static bool isProvisionFailureReason(const std::optional<std::string>& reason);
  bool isRadiusProvisioningPending() const;
  bool isVpnConnectReady() const;
  bool needsVpnProfileProvisioning() const;
};

struct AccountMeResponse {
  AccountUser user;
  AccountStatusInfo account;
  VpnProfileInfo vpn;
  std::vector<std::string> nextSteps;
  AccountCapabilities capabilities;
  bool provisioningPending = false;
  std::optional<std::string> failureReason;

  bool isRadiusProvisioningPending() const;
  bool isVpnConnectReady() const;
  static AccountMeResponse fromJson(const nlohmann::json& payload);
};

class OwnerTunnelAuthRouting {
 public:
  // True unless the block's tunnel-auth method is exactly "vpn_credentials".
  static bool usesSanctumSession(const std::optional<VpnProfileInfo>& vpn);
};

class AccountModelJson {
 public:
  // Each element turned into its text form; not a list gives an empty list.
  static std::vector<std::string> textList(const nlohmann::json& value);
};

}  // namespace nelvo
