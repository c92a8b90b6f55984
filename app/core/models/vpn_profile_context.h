#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/models/session_identity_kind.h"

namespace nelvo {


// The VPN profile context that authentication and exchange answers carry in "data".
struct VpnProfileContext {
  std::optional<std::int64_t> profileId;
  std::optional<std::int64_t> accountId;
  bool isPrimary = false;
  std::optional<std::string> ownerSessionToken;
  std::optional<std::int64_t> ownerSessionExpiresIn;
  SessionIdentityKind identityKind = SessionIdentityKind::unknown;

  bool isSharedProfile() const { return identityKind == SessionIdentityKind::sharedProfile; }
  // A non-shared, primary context with a non-empty owner session token.
  bool hasOwnerBillingSession() const;

  // None for a non-object and for an object that names none of the
  // context's keys; a member of the wrong kind counts as absent.
  static std::optional<VpnProfileContext> tryParse(const nlohmann::json& data);
};

}  // namespace nelvo
