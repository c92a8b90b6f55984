/*
 * Stateless rules that judge a stored configuration by its content, its endpoint, its age or the
 * error a connection gave. Ages are measured against the current wall time on each call, and text
 * searches ignore case.
 */
#include "core/services/cache/config_cache_policy.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/io/crypto.h"
#include "core/utils/text_utils.h"

namespace nelvo {

namespace {


}  // namespace

std::string ConfigCachePolicy::contentHash(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string digest = platform::sha256(text);
  std::string out;
  out.reserve(digest.size() * 2);
  // The unsigned type matters: a signed byte of 0x80 or more would give a negative index. The high
  // half comes first, so 0xAF becomes "af".
  for (unsigned char c : digest) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

// Separators stay when a field is absent, so host "h" with port 443 alone gives "h||443|".
std::string ConfigCachePolicy::endpointFingerprint(const VpnServer& s) {
  return s.hostname.value_or("") + "|" + s.ipAddress.value_or("") + "|" + (s.port ? std::to_string(*s.port) : "") +
         "|" + s.protocol.value_or("");
}

bool ConfigCachePolicy::isSoftStale(WallTime cachedAt) { return WallTimes::now() - cachedAt > kSoftStaleAfter; }

// Independent of soft staleness: a one-hour ttl expires an entry long before it is soft stale. Age
// equal to the ttl is not yet expired.
bool ConfigCachePolicy::isHardExpired(WallTime cachedAt, std::optional<std::chrono::milliseconds> ttl) {
  const std::chrono::milliseconds life = ttl.value_or(std::chrono::milliseconds(kDefaultTtl));
  return WallTimes::now() - cachedAt > life;
}

bool ConfigCachePolicy::isStaleConfigRetryableError(const std::string& errorText) {
  // The array size must equal the number of fragments; spare elements would be null pointers
  // passed to find.
  static constexpr std::array<const char*, 11> kFragments = {
      "failed to get server configuration", "tls handshake failed", "certificate verify failed",
      "certificate has expired",            "peer certificate",     "verify error",
      "unknown ca",                         "remote option",        "cannot resolve host",
      "server poll",                        "inactivity timeout"};
  const std::string text = text::lower(errorText);
  return std::any_of(kFragments.begin(), kFragments.end(),
                     [&](const char* f) { return text.find(f) != std::string::npos; });
}

bool ConfigCachePolicy::hasInlineCredentials(const std::string& profile) {
  return text::lower(profile).find("<auth-user-pass>") != std::string::npos;
}

}  // namespace nelvo
