#pragma once
// The cache layer's records: the limits of one cache service, the bookkeeping
// of one entry, and a statistics snapshot.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/models/wall_time.h"

namespace nelvo {

struct CacheConfig {
  std::chrono::milliseconds defaultTtl{0};
  std::int64_t maxEntries = 0;
  std::int64_t maxSizeBytes = 0;
  std::chrono::milliseconds cleanupInterval{0};
};

// Dates are local wall time; their text form is ISO 8601 with fractional
// seconds and no zone designator.
class CacheMetadata {
 public:
  CacheMetadata(WallTime cachedAt, WallTime lastAccessedAt, std::optional<std::chrono::milliseconds> ttl,
                std::int64_t accessCount, std::int64_t sizeBytes, std::optional<std::string> version,
                std::optional<nlohmann::json> customData);

  WallTime cachedAt;
  WallTime lastAccessedAt;
  std::optional<std::chrono::milliseconds> ttl;
  std::int64_t accessCount = 0;
  std::int64_t sizeBytes = 0;
  std::optional<std::string> version;
  // An object, or absent.
  std::optional<nlohmann::json> customData;

  std::chrono::microseconds age() const;
  // Strictly older than its time to live: an entry exactly ttl old is valid.
  bool isExpired() const;
  bool isValid() const { return !isExpired(); }

  CacheMetadata copyWith(std::optional<WallTime> lastAccessedAt = std::nullopt,
                         std::optional<std::int64_t> accessCount = std::nullopt,
                         std::optional<nlohmann::json> customData = std::nullopt) const;

  nlohmann::ordered_json toJson() const;
  // Throws std::invalid_argument when a date is missing or unreadable.
  static CacheMetadata fromJson(const nlohmann::json& json);
  std::string toString() const;

  // A text member of customData, or absent.
  std::optional<std::string> customText(const std::string& key) const;
  bool hasCustom(const std::string& key) const;
};

struct CacheStats {
  std::int64_t entryCount = 0;
  std::int64_t totalSizeBytes = 0;
  std::int64_t validEntries = 0;
  std::int64_t expiredEntries = 0;
  double hitRate = 0.0;
  double missRate = 0.0;
  WallTime lastCleanup;
  nlohmann::json customStats = nlohmann::json::object();

  nlohmann::ordered_json toJson() const;
  std::string toString() const;
};

class CacheTimes {
 public:
  // "2026-12-14T15:13:09.123456": local time, no zone designator.
  static std::string toLocalIso(WallTime time);
};

// Length of UTF-8 text in UTF-16 code units (the cache layer's size measure).
std::int64_t utf16Length(const std::string& utf8);

}  // namespace nelvo
