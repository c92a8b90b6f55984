/*
 * Turns the loosely typed cache statistics into plain figures, and byte counts into localized
 * text. from() reads each number through cacheFigure, which gives 0 for an unusable value, and
 * wholeFigure, which makes it an integer that fits. formatSize takes a byte count, picks the unit
 * and leaves the wording to the localizations.
 */
#include "ui/screens/settings/settings_cache_figures.h"

#include <cmath>
#include <algorithm>
#include <charconv>
#include <limits>

#include "l10n/app_localizations.h"

namespace nelvo {

namespace {

// A finite, non-negative number at stats[group][key], else 0.
double cacheFigure(const nlohmann::json& stats, const char* group, const char* key) {
  // On a const json, operator[] requires the key to exist, so contains comes first.
  if (!stats.is_object() || !stats.contains(group)) return 0;
  const nlohmann::json& g = stats[group];
  if (!g.is_object() || !g.contains(key) || !g[key].is_number()) return 0;
  const double v = g[key].get<double>();
  if (!std::isfinite(v) || v < 0) return 0;
  return v;
}

std::int64_t wholeFigure(double v) {
  // Casting a double beyond the int64 range is undefined, so huge figures stop at 2^62, the
  // nearest double to half the maximum.
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2);
  return static_cast<std::int64_t>(std::trunc(std::min(v, kMax)));
}

std::string oneDecimal(double v) {
  char text[64];
  // to_chars ignores the process locale: always a point (printf would write a German comma).
  auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 1);
  return ec == std::errc() ? std::string(text, end) : std::string("0.0");
}

}  // namespace

SettingsCacheFigures SettingsCacheFigures::from(const std::optional<nlohmann::json>& stats) {
  SettingsCacheFigures f;
  if (!stats) return f;
  const nlohmann::json& s = *stats;
  f.configCount = wholeFigure(cacheFigure(s, "configCache", "fileCount"));
  // Megabytes to bytes: 1.5 becomes 1572864. The cap of 1e12 keeps the product near 1.05e18, below
  // the limit in wholeFigure.
  f.configBytes = wholeFigure(std::round(std::min(cacheFigure(s, "configCache", "totalSizeMB"), 1e12) * 1024 * 1024));
  f.validConfigs = wholeFigure(cacheFigure(s, "configCache", "validConfigs"));
  f.expiredConfigs = wholeFigure(cacheFigure(s, "configCache", "expiredConfigs"));
  f.serverCount = wholeFigure(cacheFigure(s, "serverListCache", "serverCount"));
  f.listAgeMinutes = wholeFigure(cacheFigure(s, "serverListCache", "cacheAge"));
  if (s.is_object() && s.contains("serverListCache") && s["serverListCache"].is_object()) {
    const nlohmann::json& list = s["serverListCache"];
    f.listValid = list.contains("isValid") && list["isValid"].is_boolean() && list["isValid"].get<bool>();
  }
  return f;
}

std::string SettingsCacheFigures::formatSize(std::int64_t bytes, const AppLocalizations& l) {
  if (bytes < 0) bytes = 0;
  constexpr double kKiB = 1024.0, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  const double n = static_cast<double>(bytes);
  // 1023 stays a whole byte count; 1536 becomes 1.5 in kilobytes.
  if (n < kKiB) return l.bytesFormat(std::to_string(bytes));
  if (n < kMiB) return l.kilobytesFormat(oneDecimal(n / kKiB));
  if (n < kGiB) return l.megabytesFormat(oneDecimal(n / kMiB));
  return l.gigabytesFormat(oneDecimal(n / kGiB));
}

}  // namespace nelvo
