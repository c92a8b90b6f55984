/*
 * Judges a session record against the clock: a config token decides alone when there is one,
 * otherwise the parsed expiry does, or the user's active flag when there is no expiry.
 */
#include "core/services/auth/tunnel_session_validation.h"

#include "platform/io/json_read.h"

namespace nelvo {

std::optional<WallTime> TunnelSessionValidation::parseExpiry(const AuthData& data) {
  for (const std::string* candidate : {&data.expiresAt, &data.user.expiresAt}) {
    std::string text = ModelJson::trim(*candidate);
    if (text.empty() || ModelJson::lower(text) == "null") continue;
    // The first usable text settles the answer even when it does not parse; the user's end is not
    // tried after it.
    return WallTimes::parseIso8601(text);
  }
  return std::nullopt;
}

bool TunnelSessionValidation::isValid(const AuthData& data) {
  WallTime now = WallTimes::now();
  if (data.configToken && !data.configToken->empty()) {
    return !data.configTokenExpiresAt || now < *data.configTokenExpiresAt;
  }
  auto expiry = parseExpiry(data);
  if (!expiry) return data.user.isActive;
  return now < *expiry;
}

}  // namespace nelvo
