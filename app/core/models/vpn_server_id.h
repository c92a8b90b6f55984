#pragma once
// Server ids as the service sends them (texts or numbers) and the request
// paths built from them.
#include <string>

#include <nlohmann/json.hpp>

namespace nelvo {

class VpnServerId {
 public:
  // none -> ""; an integer -> its decimal text; another number -> the decimal
  // text of its integer part; anything else -> its text form; trimmed.
  static std::string parse(const nlohmann::json& value);
  static std::string parse(const std::string& value);
  // "/vpn/servers/<id>/config". The id goes in as one path segment,
  // percent-encoded, so "/", "?", "#" or ".." in an id cannot change the
  // path. Throws std::invalid_argument for an empty id.
  static std::string configApiPath(const std::string& serverId);
};

}  // namespace nelvo
