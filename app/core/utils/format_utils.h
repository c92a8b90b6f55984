#pragma once
// Number and duration texts shown on the main screen and the status pages.
#include <chrono>
#include <cstdint>
#include <string>

namespace nelvo {

class FormatUtils {
 public:
  // "0 B" below one byte, otherwise one decimal and a binary unit: 1536 -> "1.5 KB".
  static std::string formatBytes(std::int64_t bytes);
  // "download" (any case) formats bytesIn, "upload" bytesOut, anything else "0 B".
  static std::string formatDataUsage(const std::string& direction, std::int64_t bytesIn, std::int64_t bytesOut);
  // "HH:MM:SS", preceded from one day on by "Dd ", from 30 days by "Nmo Dd ", from 365 days by "Ny Dd ".
  // A negative duration is shown as zero.
  static std::string formatDuration(std::chrono::milliseconds duration);
};

}  // namespace nelvo
