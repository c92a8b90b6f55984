/*
 * Turns byte counts and durations into short display texts. Each method works from its arguments
 * alone and keeps no state, and out-of-range input is clamped to zero instead of being reported.
 */
#include "core/utils/format_utils.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdio>

namespace nelvo {

std::string FormatUtils::formatBytes(std::int64_t bytes) {
  if (bytes < 1) return "0 B";
  static constexpr std::array<const char*, 5> kUnits{"B", "KB", "MB", "GB", "TB"};
  // The bit width finds the unit without a loop: 1536 needs 11 bits, (11 - 1) / 10 = 1, so it is
  // divided by 1024 and shown as "1.5 KB".
  const int bitLength = std::bit_width(static_cast<std::uint64_t>(bytes));
  // The cap keeps the index inside kUnits; 2^50 bytes therefore read "1024.0 TB".
  const int index = std::min((bitLength - 1) / 10, 4);
  const double value = static_cast<double>(bytes) / static_cast<double>(std::uint64_t{1} << (10 * index));
  // to_chars ignores the process locale, so the decimal point never turns into a comma.
  char text[64];
  auto res = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
  // to_chars writes no terminating zero, so res.ptr marks the end of the text.
  return std::string(text, res.ptr) + " " + kUnits[index];
}

std::string FormatUtils::formatDataUsage(const std::string& direction, std::int64_t bytesIn, std::int64_t bytesOut) {
  std::string lower = direction;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (lower == "download") return formatBytes(bytesIn);
  if (lower == "upload") return formatBytes(bytesOut);
  return "0 B";
}

std::string FormatUtils::formatDuration(std::chrono::milliseconds duration) {
  using namespace std::chrono;
  const std::int64_t totalSeconds = std::max<std::int64_t>(0, duration_cast<seconds>(duration).count());
  const std::int64_t days = totalSeconds / 86400;
  const std::int64_t hours = (totalSeconds / 3600) % 24;
  const std::int64_t minutes = (totalSeconds / 60) % 60;
  const std::int64_t secs = totalSeconds % 60;
  // Written digit by digit: the connected clock asks for it every second.
  const auto twoDigits = [](char* at, std::int64_t value) {
    // Holds for 0 to 99 only, which the remainders above guarantee.
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
  };
  char clock[9] = "00:00:00";
  twoDigits(clock, hours);
  twoDigits(clock + 3, minutes);
  twoDigits(clock + 6, secs);
  // The largest threshold is tested first, as 400 days would pass all three: it gives "1y 35d ",
  // and 45 days give "1mo 15d ".
  if (days >= 365) return std::to_string(days / 365) + "y " + std::to_string(days % 365) + "d " + clock;
  if (days >= 30) return std::to_string(days / 30) + "mo " + std::to_string(days % 30) + "d " + clock;
  if (days >= 1) return std::to_string(days) + "d " + clock;
  return clock;
}

}  // namespace nelvo
