#include "core/models/vpn_profile_context.h"

#include "platform/io/json_read.h"

namespace nelvo {

bool VpnProfileContext::hasOwnerBillingSession() const {
  return !isSharedProfile() && isPrimary && ownerSessionToken && !ownerSessionToken->empty();
}

std::optional<VpnProfileContext> VpnProfileContext::tryParse(const nlohmann::json& data) {
  if (!data.is_object()) return std::nullopt;
  const auto& token = ModelJson::member(data, "owner_session_token");
  const auto& tunnelAuth = ModelJson::member(data, "tunnel_auth");
  bool named = data.contains("profile_id") || data.contains("account_id") || data.contains("is_primary") ||
               data.contains("identity_kind") || !token.is_null() || !tunnelAuth.is_null();
  if (!named) return std::nullopt;
  if (!token.is_null() && !token.is_string()) return std::nullopt;
  if (!tunnelAuth.is_null() && !tunnelAuth.is_object()) return std::nullopt;
  const auto& primary = ModelJson::member(data, "is_primary");
  if (!primary.is_null() && !primary.is_boolean()) return std::nullopt;

  VpnProfileContext c;
  c.profileId = ModelJson::strictInt(ModelJson::member(data, "profile_id"));
  c.accountId = ModelJson::strictInt(ModelJson::member(data, "account_id"));
  c.isPrimary = primary.is_boolean() && primary.get<bool>();
  const auto& kind = ModelJson::member(data, "identity_kind");
  c.identityKind = parseSessionIdentityKind(kind.is_string() ? std::optional<std::string>(kind.get<std::string>())
                                                             : std::nullopt);
  if (!c.isSharedProfile() && c.isPrimary) {
    if (token.is_string()) c.ownerSessionToken = token.get<std::string>();
    c.ownerSessionExpiresIn = ModelJson::strictInt(ModelJson::member(data, "owner_session_expires_in"));
  }
  return c;
}

}  // namespace nelvo
