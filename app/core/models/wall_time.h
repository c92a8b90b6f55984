#pragma once
// Wall-clock instants as the service and the stores write them: ISO 8601 text
// in and out, microsecond precision, "now" from the process clock (so tests
// run on virtual time).
#include <chrono>
#include <optional>
#include <string>

namespace nelvo {

using WallTime = std::chrono::sys_time<std::chrono::microseconds>;

class WallTimes {
 public:
  // The current wall time of platform::Clock::current().
  static WallTime now();
  // Parses an ISO 8601 date-time ("2030-01-01T10:00:00Z", "...+02:00",
  // fractional seconds, or a plain date). A text without an offset is local
  // time. Absent when it does not parse.
  static std::optional<WallTime> parseIso8601(const std::string& text);
  // UTC text with a trailing "Z": three fractional digits, six when the time
  // carries microseconds ("2030-01-01T10:00:00.000Z").
  static std::string toIso8601Utc(WallTime time);
  static WallTime fromEpochMs(std::int64_t ms);
  static std::int64_t toEpochMs(WallTime time);
};

}  // namespace nelvo
