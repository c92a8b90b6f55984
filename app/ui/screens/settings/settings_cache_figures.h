#pragma once
// The cache figures the settings page shows, read from the settings model's
// statistics. Anything missing, not a number, negative, NaN or infinite
// counts as 0; counts are cut to whole numbers.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace nelvo {

class AppLocalizations;

struct SettingsCacheFigures {
  std::int64_t configCount = 0;
  std::int64_t configBytes = 0;
  std::int64_t validConfigs = 0;
  std::int64_t expiredConfigs = 0;
  std::int64_t serverCount = 0;
  bool listValid = false;
  std::int64_t listAgeMinutes = 0;

  static SettingsCacheFigures from(const std::optional<nlohmann::json>& stats);
  // n B below 1024, then KB, MB and GB with one decimal and a point as the mark.
  static std::string formatSize(std::int64_t bytes, const AppLocalizations& l);
};

}  // namespace nelvo
