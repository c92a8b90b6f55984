/*
 * Reads the profile context out of an answer's "data" and tells whether it carries a usable owner
 * session. tryParse first decides whether the object is a context at all, then fills the fields,
 * keeping the owner session only for a primary, non-shared profile.
 */
#include "core/models/vpn_profile_context.h"

#include "platform/io/json_read.h"

namespace nelvo {

// Repeats the conditions of tryParse because the fields are public and can be set without it.
bool VpnProfileContext::hasOwnerBillingSession() const {
  return !isSharedProfile() && isPrimary && ownerSessionToken && !ownerSessionToken->empty();
}

std::optional<VpnProfileContext> VpnProfileContext::tryParse(const nlohmann::json& data) {
  if (!data.is_object()) return std::nullopt;
  // A member of the wrong kind counts as absent: the context is read from
  // answers the screens and the connect path must survive whatever they hold.
  const auto& profileId = ModelJson::member(data, "profile_id");
  const auto& accountId = ModelJson::member(data, "account_id");
  const auto& primary = ModelJson::member(data, "is_primary");
  const auto& kind = ModelJson::member(data, "identity_kind");
  const auto& token = ModelJson::member(data, "owner_session_token");
  const auto& tunnelAuth = ModelJson::member(data, "tunnel_auth");
  auto idLike = [](const nlohmann::json& v) { return v.is_number() || v.is_string(); };
  bool named = idLike(profileId) || idLike(accountId) || primary.is_boolean() || kind.is_string() ||
               token.is_string() || tunnelAuth.is_object();
  // owner_session_expires_in is not among the naming keys, so an object holding only that gives
  // none.
  if (!named) return std::nullopt;

  VpnProfileContext c;
  c.profileId = ModelJson::strictInt(profileId);
  c.accountId = ModelJson::strictInt(accountId);
  c.isPrimary = primary.is_boolean() && primary.get<bool>();
  c.identityKind = parseSessionIdentityKind(kind.is_string() ? std::optional<std::string>(kind.get<std::string>())
                                                             : std::nullopt);
  // Needs identityKind and isPrimary set first. In other contexts a token in the answer is
  // dropped.
  if (!c.isSharedProfile() && c.isPrimary) {
    if (token.is_string()) c.ownerSessionToken = token.get<std::string>();
    c.ownerSessionExpiresIn = ModelJson::strictInt(ModelJson::member(data, "owner_session_expires_in"));
  }
  return c;
}

}  // namespace nelvo
