/*
 * Turns cache entry records and statistics into JSON and one-line text, and reads records back.
 * CacheMetadata::fromJson accepts what toJson writes and throws std::invalid_argument when a time
 * or a number is unusable, so a caller loading many records decides what one bad record costs.
 * Expiry is not stored: it is worked out from cachedAt, ttl and the current clock at each call, so
 * the same record can change its answer between two calls.
 */
#include "core/services/cache/cache_models.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "platform/io/json_read.h"

namespace nelvo {

namespace {

std::string oneDecimal(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

// There is no default for a time: a missing, non-text or unparsable value throws, because age and
// expiry could not be worked out without it.
WallTime requiredTime(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || !it->is_string()) throw std::invalid_argument(std::string("missing ") + key);
  auto parsed = WallTimes::parseIso8601(it->get<std::string>());
  if (!parsed) throw std::invalid_argument(std::string("unreadable ") + key);
  return *parsed;
}

// A whole number as this store writes it; a float (1e300, 2.5) or a number
// beyond 64 bits makes the record unreadable instead of being converted.
std::int64_t wholeNumber(const nlohmann::json& value, const char* key) {
  // A value such as 9223372036854775808 is held as an unsigned integer and passes this check, so
  // the signed 64-bit range needs the separate step below.
  if (!value.is_number_integer()) throw std::invalid_argument(std::string("not a whole number: ") + key);
  auto n = ModelJson::strictInt(value);
  if (!n) throw std::invalid_argument(std::string("out of range: ") + key);
  return *n;
}

// Missing and null both read as 0, but a value of the wrong type still throws and rejects the
// whole record.
std::int64_t countOrZero(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return 0;
  return wholeNumber(*it, key);
}

}  // namespace

// Writes local time with six fraction digits and no zone offset, so the text alone does not say
// which zone it belongs to.
std::string CacheTimes::toLocalIso(WallTime time) {
  const auto us = time.time_since_epoch().count();
  std::time_t secs = static_cast<std::time_t>(us / 1'000'000);
  long frac = static_cast<long>(us % 1'000'000);
  // Division truncates toward zero, so times before 1970 leave a negative remainder. For -1
  // microsecond, secs 0 and frac -1 become secs -1 and frac 999999.
  if (frac < 0) {
    frac += 1'000'000;
    --secs;
  }
  std::tm local{};
  ::localtime_r(&secs, &local);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, frac);
  return buf;
}

// Counts UTF-16 units from the lead bytes alone, without validating the text: a two-byte "é" gives
// 1, a four-byte emoji gives 2.
std::int64_t utf16Length(const std::string& utf8) {
  std::int64_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += (c >= 0xF0) ? 2 : 1;      // four-byte sequences need a surrogate pair
  }
  return units;
}

CacheMetadata::CacheMetadata(WallTime cachedAt_, WallTime lastAccessedAt_,
                             std::optional<std::chrono::milliseconds> ttl_, std::int64_t accessCount_,
                             std::int64_t sizeBytes_, std::optional<std::string> version_,
                             std::optional<nlohmann::json> customData_)
    : cachedAt(cachedAt_),
      lastAccessedAt(lastAccessedAt_),
      ttl(ttl_),
      accessCount(accessCount_),
      sizeBytes(sizeBytes_),
      version(std::move(version_)),
      customData(std::move(customData_)) {}

std::chrono::microseconds CacheMetadata::age() const { return WallTimes::now() - cachedAt; }

// An entry without a ttl never expires. The age is cut to whole milliseconds and must exceed the
// ttl: with a ttl of 1000, an age of 1000.9 ms is still valid and 1001 ms is expired.
bool CacheMetadata::isExpired() const {
  // Compared in milliseconds: a stored ttl of any size cannot overflow here.
  return ttl.has_value() && std::chrono::duration_cast<std::chrono::milliseconds>(age()) > *ttl;
}

// An empty argument keeps the current value, so this cannot remove customData, only replace it.
// cachedAt and ttl carry over, so recording an access does not extend the entry's life.
CacheMetadata CacheMetadata::copyWith(std::optional<WallTime> newLastAccessedAt,
                                      std::optional<std::int64_t> newAccessCount,
                                      std::optional<nlohmann::json> newCustomData) const {
  return CacheMetadata(cachedAt, newLastAccessedAt.value_or(lastAccessedAt), ttl,
                       newAccessCount.value_or(accessCount), sizeBytes, version,
                       newCustomData ? std::move(newCustomData) : customData);
}

nlohmann::ordered_json CacheMetadata::toJson() const {
  nlohmann::ordered_json out;
  out["cachedAt"] = CacheTimes::toLocalIso(cachedAt);
  out["lastAccessedAt"] = CacheTimes::toLocalIso(lastAccessedAt);
  out["ttl"] = ttl ? nlohmann::ordered_json(ttl->count()) : nlohmann::ordered_json(nullptr);
  out["accessCount"] = accessCount;
  out["sizeBytes"] = sizeBytes;
  out["version"] = version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json(nullptr);
  // json and ordered_json are different types, so the value is converted through its text. dump()
  // throws if a string in it is not valid UTF-8.
  out["customData"] = customData ? nlohmann::ordered_json::parse(customData->dump()) : nlohmann::ordered_json(nullptr);
  return out;
}

// Strict about times, ttl and counts, which throw when malformed, but lenient about version and
// customData, which are dropped when they have the wrong type.
CacheMetadata CacheMetadata::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) throw std::invalid_argument("metadata record is not an object");
  std::optional<std::chrono::milliseconds> ttl;
  if (auto it = json.find("ttl"); it != json.end() && !it->is_null()) {
    ttl = std::chrono::milliseconds(wholeNumber(*it, "ttl"));
  }
  std::optional<std::string> version;
  if (auto it = json.find("version"); it != json.end() && it->is_string()) version = it->get<std::string>();
  std::optional<nlohmann::json> custom;
  if (auto it = json.find("customData"); it != json.end() && it->is_object()) custom = *it;
  return CacheMetadata(requiredTime(json, "cachedAt"), requiredTime(json, "lastAccessedAt"), ttl,
                       countOrZero(json, "accessCount"), countOrZero(json, "sizeBytes"), std::move(version),
                       std::move(custom));
}

std::string CacheMetadata::toString() const {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(age()).count();
  return "CacheMetadata(age: " + std::to_string(minutes) + "m, accessCount: " + std::to_string(accessCount) +
         ", size: " + oneDecimal(static_cast<double>(sizeBytes) / 1024.0) +
         "KB, valid: " + (isValid() ? "true" : "false") + ")";
}

// Text comes back without JSON quotes, other values as their JSON text, so the number 5 gives "5".
// A stored null counts as absent.
std::optional<std::string> CacheMetadata::customText(const std::string& key) const {
  if (!customData || !customData->is_object()) return std::nullopt;
  auto it = customData->find(key);
  if (it == customData->end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// Unlike customText, this is true for a key whose stored value is null.
bool CacheMetadata::hasCustom(const std::string& key) const {
  return customData && customData->is_object() && customData->contains(key);
}

nlohmann::ordered_json CacheStats::toJson() const {
  nlohmann::ordered_json out;
  out["entryCount"] = entryCount;
  out["totalSizeBytes"] = totalSizeBytes;
  out["totalSizeMB"] = static_cast<double>(totalSizeBytes) / 1048576.0;
  out["validEntries"] = validEntries;
  out["expiredEntries"] = expiredEntries;
  out["hitRate"] = hitRate;
  out["missRate"] = missRate;
  out["lastCleanup"] = CacheTimes::toLocalIso(lastCleanup);
  out["customStats"] = nlohmann::ordered_json::parse(customStats.dump());
  return out;
}

// hitRate is held as a fraction and shown as a percentage: 0.756 prints as 75.6%.
std::string CacheStats::toString() const {
  return "CacheStats(entries: " + std::to_string(entryCount) +
         ", size: " + oneDecimal(static_cast<double>(totalSizeBytes) / 1048576.0) +
         "MB, valid: " + std::to_string(validEntries) + ", expired: " + std::to_string(expiredEntries) +
         ", hitRate: " + oneDecimal(hitRate * 100.0) + "%)";
}

}  // namespace nelvo
