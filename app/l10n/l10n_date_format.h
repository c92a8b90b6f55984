#pragma once
// Dates and times of the screens, formatted by ICU in the UI locale. The
// message catalogue never formats dates itself: callers format here and pass
// the ready text to the message.
#include <cstdint>
#include <string>
#include <string_view>

namespace nelvo {

class L10nDateFormat {
 public:
  // `epochMs`: milliseconds since 1970-01-01 UTC. `locale`: the UI locale
  // ("de", "fr_FR", ...). `timeZone`: an Olson id; empty means the local zone.

  // Any ICU pattern, e.g. "d MMM, HH:mm".
  static std::string pattern(std::int64_t epochMs, std::string_view pattern, std::string_view locale,
                             std::string_view timeZone = {});
  // The locale's own pattern for an ICU skeleton, e.g. "yMMMd".
  static std::string skeleton(std::int64_t epochMs, std::string_view skeleton, std::string_view locale,
                              std::string_view timeZone = {});

  // Ticket rows and message bubbles: "d MMM, HH:mm" in lower case ("3 feb., 14:05").
  static std::string ticketTime(std::int64_t epochMs, std::string_view locale, std::string_view timeZone = {});
  // The short date of the closed-ticket banner (skeleton "yMMMd").
  static std::string shortDate(std::int64_t epochMs, std::string_view locale, std::string_view timeZone = {});
  // Payout history rows: the abbreviated date (skeleton "yMMMd"), a blank and
  // the locale's hours and minutes (skeleton "jm").
  static std::string dateAndTime(std::int64_t epochMs, std::string_view locale, std::string_view timeZone = {});
  // Saved log names: "yyyyMMdd_HHmmss" with ASCII digits whatever the locale.
  static std::string fileStamp(std::int64_t epochMs, std::string_view timeZone = {});
};

}  // namespace nelvo
