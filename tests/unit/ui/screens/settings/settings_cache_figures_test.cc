// The cache figures of the settings page: sizes in the catalogue's unit
// words with one decimal and a point, and odd statistics read as zeros.
#include "ui/screens/settings/settings_cache_figures.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "l10n/app_localizations.h"

namespace nelvo {
namespace {

// The unit is picked from the raw byte count before rounding. 1073741823 is one byte below a GB,
// so it stays in MB, and 1023.999999 rounds up to "1024.0 MB". Plain bytes carry no decimal, and a
// negative size reads as "0 B".
TEST(SettingsCacheFiguresTest, SizesUseTheUnitWordsAndOneDecimalWithAPoint) {
  const AppLocalizations& en = AppLocalizations::forLocale("en");
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0 B"},          {1023, "1023 B"},           {1024, "1.0 KB"},         {1536, "1.5 KB"},
      {1048576, "1.0 MB"}, {1073741823, "1024.0 MB"}, {1073741824, "1.0 GB"}, {-5, "0 B"},
  };
  // A German number locale must not turn the point into a comma.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because the text setlocale returns may be overwritten by the next call.
  const std::string restore = previous ? previous : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // EXPECT carries on after a mismatch, so the restoring call below is reached; an ASSERT would
  // return early and leave the changed locale to later tests of the process.
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SettingsCacheFigures::formatSize(bytes, en), text) << bytes;
  std::setlocale(LC_NUMERIC, restore.c_str());
}

// A figure counts only when its JSON type fits: the text "7" is no number and the text "true" is
// no flag. Fractions of a file are cut, 4.9 to 4, while 0.5 MB becomes 0.5 * 1048576 = 524288
// bytes.
TEST(SettingsCacheFiguresTest, OddStatisticsCountAsZeroAndCountsAreCut) {
  struct Case {
    std::string name;
    nlohmann::json stats;
    std::int64_t files;
    std::int64_t bytes;
    bool listValid;
  };
  // A JSON value built in memory keeps NaN and infinity as they are, so they reach the conversion,
  // where casting them to an integer would be undefined.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"empty", nlohmann::json::object(), 0, 0, false},
      {"not a map", nlohmann::json::array(), 0, 0, false},
      {"text figures", {{"configCache", {{"fileCount", "7"}, {"totalSizeMB", "1"}}}}, 0, 0, false},
      {"negative", {{"configCache", {{"fileCount", -3}, {"totalSizeMB", -1}}}}, 0, 0, false},
      {"not finite", {{"configCache", {{"fileCount", nan}, {"totalSizeMB", inf}}}}, 0, 0, false},
      {"fractions", {{"configCache", {{"fileCount", 4.9}, {"totalSizeMB", 0.5}}}}, 4, 524288, false},
      {"valid list", {{"serverListCache", {{"isValid", true}}}}, 0, 0, true},
      {"valid as text", {{"serverListCache", {{"isValid", "true"}}}}, 0, 0, false},
  };
  for (const auto& c : cases) {
    const auto f = SettingsCacheFigures::from(c.stats);
    EXPECT_EQ(f.configCount, c.files) << c.name;
    EXPECT_EQ(f.configBytes, c.bytes) << c.name;
    EXPECT_EQ(f.listValid, c.listValid) << c.name;
  }
  // No statistics at all is a case of its own, apart from the empty object in the table.
  const auto none = SettingsCacheFigures::from(std::nullopt);
  EXPECT_EQ(none.configCount, 0);
  EXPECT_EQ(none.serverCount, 0);
}

}  // namespace
}  // namespace nelvo
