/*
 * Maps the wire text of a session's identity to its enum value, so " Account_Owner " gives
 * accountOwner.
 */
#include "core/models/session_identity_kind.h"

#include "platform/io/json_read.h"

namespace nelvo {

SessionIdentityKind parseSessionIdentityKind(const std::optional<std::string>& text) {
  // Absent and unrecognised texts both end as unknown, so callers cannot tell them apart.
  if (!text) return SessionIdentityKind::unknown;
  std::string v = ModelJson::lower(ModelJson::trim(*text));
  if (v == "account_owner") return SessionIdentityKind::accountOwner;
  if (v == "shared_profile") return SessionIdentityKind::sharedProfile;
  return SessionIdentityKind::unknown;
}

}  // namespace nelvo
