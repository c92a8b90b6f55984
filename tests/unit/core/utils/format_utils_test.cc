#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "core/utils/format_utils.h"
#include "platform/async/run.h"
#include "platform/io/process.h"
#include "tests/fakes/temp_dir.h"

using namespace std::chrono;
using nelvo::FormatUtils;

namespace {

// Compiles de_DE.UTF-8 into `dir`; false when localedef is missing or fails.
bool compileGermanLocale(const std::string& dir) {
  if (::access("/usr/bin/localedef", X_OK) != 0) return false;
  try {
    // localedef exits 1 on mere warnings; whether setlocale then works decides.
    nelvo::platform::runTask(nelvo::platform::runProcess(
        {"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", dir + "/de_DE.UTF-8"}));
    return true;
  } catch (...) {
    return false;
  }
}

TEST(FormatUtilsTest, FormatBytesTable) {
  struct Case {
    std::int64_t bytes;
    const char* expected;
  };
  const Case cases[] = {
      {-5, "0 B"},
      {0, "0 B"},
      {1, "1.0 B"},
      {512, "512.0 B"},
      {1023, "1023.0 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1'048'575, "1024.0 KB"},  // still below the next unit, rounds up in the text
      {1'048'576, "1.0 MB"},
      {std::int64_t{1} << 30, "1.0 GB"},
      {std::int64_t{1} << 40, "1.0 TB"},
      {std::int64_t{1} << 50, "1024.0 TB"},  // the largest unit is TB
      {INT64_MAX, "8388608.0 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatUtils::formatBytes(c.bytes), c.expected) << c.bytes;
}

TEST(FormatUtilsTest, FormatBytesIgnoresTheProcessLocale) {
  // GTK programs run with the user's locale; a German one must not turn the point into a comma.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = old ? old : "C";
  // Machines often have no German locale generated: compile one privately
  // (glibc reads LOCPATH at every setlocale call) rather than skip.
  nelvo::test::TempDir localeDir;
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    const auto built = compileGermanLocale(localeDir.path());
    ::setenv("LOCPATH", localeDir.path().c_str(), 1);
    const bool ok = built && std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    ::unsetenv("LOCPATH");
    if (!ok) GTEST_SKIP() << "no de_DE.UTF-8 locale and localedef could not make one";
  }
  const std::string decimalPoint = std::localeconv()->decimal_point;
  EXPECT_EQ(decimalPoint, ",");  // the German locale really is in force
  EXPECT_EQ(FormatUtils::formatBytes(1536), "1.5 KB");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(FormatUtilsTest, FormatDataUsagePicksTheDirection) {
  struct Case {
    const char* direction;
    const char* expected;
  };
  const Case cases[] = {
      {"download", "1.0 KB"}, {"Download", "1.0 KB"}, {"UPLOAD", "2.0 KB"},
      {"upload", "2.0 KB"},   {"sideways", "0 B"},    {"", "0 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatUtils::formatDataUsage(c.direction, 1024, 2048), c.expected) << c.direction;
}

TEST(FormatUtilsTest, FormatDurationTable) {
  struct Case {
    milliseconds duration;
    const char* expected;
  };
  const Case cases[] = {
      {0s, "00:00:00"},
      {12min + 7s, "00:12:07"},
      {1500ms, "00:00:01"},  // whole seconds only
      {23h + 59min + 59s, "23:59:59"},
      {24h, "1d 00:00:00"},
      {72h + 10h, "3d 10:00:00"},
      {hours(24 * 29) + 23h + 59min + 59s, "29d 23:59:59"},
      {hours(24 * 30), "1mo 0d 00:00:00"},
      {hours(24 * 65) + 9s, "2mo 5d 00:00:09"},
      {hours(24 * 364), "12mo 4d 00:00:00"},
      {hours(24 * 365), "1y 0d 00:00:00"},
      {hours(24 * 368) + 4h + 5min + 6s, "1y 3d 04:05:06"},
      {hours(24 * 800), "2y 70d 00:00:00"},
      {-5s, "00:00:00"},  // a clock running backwards never shows negative fields
  };
  for (const auto& c : cases) EXPECT_EQ(FormatUtils::formatDuration(c.duration), c.expected) << c.duration.count();
}

}  // namespace
