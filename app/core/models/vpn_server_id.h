#pragma once
// Server ids as the service sends them (texts or numbers) and the request
// paths built from them.
#include <string>

#include <nlohmann/json.hpp>

namespace nelvo {

class VpnServerId {
 public:
  // none -> ""; an integer -> its decimal text; a whole number inside the
  // 64-bit range (42.0) -> the same text as the integer; any other number
  // (1.5, 1e300, -2e19, an integer too long for 64 bits) -> its shortest
  // text form ("1.5", "1e+300"), never a converted integer, so two different
  // numbers never share an id; anything else -> its text form; trimmed.
  static std::string parse(const nlohmann::json& value);
  static std::string parse(const std::string& value);
  // Where an id may sit in a value of unknown shape: an object's "id", else a
  // text itself; "" when no id can be found (a number has no id member).
  static std::string resolveFromDynamic(const nlohmann::json& value);
  // A record with an `id` member: that member when it gives an id.
  template <class Record>
    requires requires(const Record& r) { r.id; }
  static std::string resolveFromDynamic(const Record& record) {
    return parse(record.id);
  }
  // The id as one path segment: percent-encoded, so "/", "?", "#" cannot
  // change the path. Throws std::invalid_argument for an id that is empty
  // after `parse` ("must not be empty") and for "." and ".." ("must not be
  // a dot segment"): every URL parser folds those, also written as "%2E",
  // into the segments around them.
  static std::string configPathSegment(const std::string& serverId);
  // "/vpn/servers/<segment>/config".
  static std::string configApiPath(const std::string& serverId);
  // Ids of the old releases: only the ASCII digits 0-9 once trimmed.
  static bool isLegacyNumeric(const std::string& serverId);
};

}  // namespace nelvo
