#pragma once
// Rules of cached server configurations: content digest, endpoint
// fingerprint, staleness, and which connect failures a fresh download may cure.
#include <chrono>
#include <optional>
#include <string>

#include "core/models/vpn_server.h"
#include "core/models/wall_time.h"

namespace nelvo {

class ConfigCachePolicy {
 public:
  static constexpr std::chrono::hours kSoftStaleAfter{24};
  static constexpr std::chrono::hours kDefaultTtl{24 * 30};

  // SHA-256 of the UTF-8 bytes, 64 lower-case hex digits.
  static std::string contentHash(const std::string& text);
  // "hostname|ip_address|port|protocol", each empty when absent.
  static std::string endpointFingerprint(const VpnServer& server);
  static bool isSoftStale(WallTime cachedAt);
  static bool isHardExpired(WallTime cachedAt, std::optional<std::chrono::milliseconds> ttl);
  static bool isStaleConfigRetryableError(const std::string& errorText);
  // A profile that carries credentials inline (an <auth-user-pass> block).
  static bool hasInlineCredentials(const std::string& profile);
};

}  // namespace nelvo
