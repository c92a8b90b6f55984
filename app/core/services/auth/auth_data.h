#pragma once
// The tunnel session record the service issues for a VPN authentication or a
// session exchange, and the outcome record of both.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/http/api_error.h"
#include "core/models/vpn_auth_failure.h"
#include "core/models/vpn_profile_context.h"
#include "core/models/wall_time.h"

namespace nelvo {

// A tunnel session record that cannot be read (a member of the wrong kind).
class AuthDataFormatError : public std::runtime_error {
 public:
  explicit AuthDataFormatError(const std::string& what) : std::runtime_error(what) {}
};

struct User {
  std::string id;
  std::string username;
  std::string email;
  std::string expiresAt;
  bool isActive = false;
  static User fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
};

struct Session {
  std::string authenticatedAt;
  std::string ipAddress;
  std::string authMethod;
  static Session fromJson(const nlohmann::json& json);
  nlohmann::ordered_json toJson() const;
};

struct AuthData {
  User user;
  Session session;
  std::string authenticatedAt;
  std::string expiresAt;
  std::string password;  // never written to JSON
  std::optional<std::string> configToken;
  std::optional<std::int64_t> accountId;
  std::optional<std::int64_t> profileId;
  std::optional<WallTime> configTokenExpiresAt;

  // Throws AuthDataFormatError on a member of the wrong kind.
  static AuthData fromJson(const nlohmann::json& json, const std::string& password);
  nlohmann::ordered_json toJson() const;
  // Placeholder for the signed-in connect path; always valid.
  static AuthData nelvoGuest();
  // Integers unchanged, decimal texts parsed, anything else none.
  static std::optional<std::int64_t> parseInt(const nlohmann::json& value);
};

struct AuthResult {
  bool success = false;
  std::optional<std::string> message;
  std::optional<AuthData> data;
  std::optional<VpnAuthFailure> failure;
  std::optional<VpnProfileContext> profileContext;
  // Why it failed; message is filled from it.
  std::optional<ApiError> error;
};

enum class TunnelSessionClearReason { manual, expired };
// "manual" / "expired": the source of the tunnel sign-out event.
std::string tunnelSessionClearReasonName(TunnelSessionClearReason reason);

}  // namespace nelvo
