/*
 * Converts between wall-clock instants, epoch milliseconds and ISO 8601 text. The instants count
 * microseconds from the Unix epoch, and GLib does the calendar and time zone work in both text
 * directions.
 */
#include "core/models/wall_time.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <cstdio>

#include "platform/async/clock.h"

namespace nelvo {

WallTime WallTimes::now() { return fromEpochMs(platform::Clock::current().wallNowMs()); }

WallTime WallTimes::fromEpochMs(std::int64_t ms) {
  // A stored number may be anything: out of range saturates, never overflows.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
  // The clamp comes before the multiplication, so the product stays inside 64 bits.
  return WallTime(std::chrono::microseconds(std::clamp(ms, -kLimit, kLimit) * 1000));
}

std::int64_t WallTimes::toEpochMs(WallTime time) {
  // The cast rounds towards zero: 1999 microseconds give 1 ms, and -1500 give -1 ms.
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::optional<WallTime> WallTimes::parseIso8601(const std::string& raw) {
  std::string text = raw;
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  while (!text.empty() && !notSpace(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && !notSpace(text[start])) ++start;
  text = text.substr(start);
  if (text.empty()) return std::nullopt;
  // A plain date means its midnight.
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') text += "T00:00:00";
  // GLib accepts a blank between date and time only as "T".
  if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
  // The local zone counts only for a text without its own offset.
  GTimeZone* local = g_time_zone_new_local();
  GDateTime* dt = g_date_time_new_from_iso8601(text.c_str(), local);
  g_time_zone_unref(local);
  if (!dt) return std::nullopt;
  gint64 seconds = g_date_time_to_unix(dt);
  gint micro = g_date_time_get_microsecond(dt);
  g_date_time_unref(dt);
  return WallTime(std::chrono::microseconds(seconds * 1'000'000 + micro));
}

std::string WallTimes::toIso8601Utc(WallTime time) {
  std::int64_t micros = time.time_since_epoch().count();
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t frac = micros % 1'000'000;
  // Division rounds towards zero, so a time before 1970 can leave a negative remainder. For -1
  // microsecond, seconds 0 and frac -1 become seconds -1 and frac 999999, printed as
  // 23:59:59.999999.
  if (frac < 0) {
    frac += 1'000'000;
    seconds -= 1;
  }
  GDateTime* dt = g_date_time_new_from_unix_utc(seconds);
  // GLib gives null for a time outside its calendar range; the result is then an empty text.
  if (!dt) return "";
  gchar* base = g_date_time_format(dt, "%Y-%m-%dT%H:%M:%S");
  std::string out = base ? base : "";
  g_free(base);
  g_date_time_unref(dt);
  char buf[16];
  if (frac % 1000 == 0) {
    std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(frac / 1000));
  } else {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(frac));
  }
  return out + buf + "Z";
}

}  // namespace nelvo
