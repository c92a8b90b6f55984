#pragma once
// Reads the byte counters out of the lines of openvpn's status file.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nelvo {

class OpenVpnStatusByteParser {
 public:
  // (bytes in, bytes out), or none when either is missing.
  static std::optional<std::pair<std::int64_t, std::int64_t>> parseLines(const std::vector<std::string>& lines);
};

}  // namespace nelvo
