#pragma once
// One row of the server catalogue. Reading and writing the service's JSON
// lives with the server list requests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nelvo {

struct VpnServer {
  std::string id;
  std::string name;
  std::string country;
  std::optional<std::string> city;
  std::string flag = "\xF0\x9F\x8C\x8D";  // globe
  std::optional<std::string> flagUrl;
  std::string alias;
  bool isActive = true;
  std::optional<std::int64_t> pingMs;
  std::string type = "standard";
  std::optional<std::string> hostname;
  std::optional<std::string> ipAddress;
  std::optional<std::string> countryCode;
  std::optional<std::int64_t> port;
  std::optional<std::string> protocol;
  std::optional<std::string> loadPercentage;
  std::optional<std::string> loadStatus;
  std::optional<std::string> statusColor;
  std::optional<std::int64_t> maxConnections;
  std::optional<std::int64_t> currentConnections;
  std::optional<std::vector<std::string>> features;
  std::optional<std::string> configVersion;
  std::optional<std::string> configUpdatedAt;
  std::optional<std::string> audience;
  std::optional<bool> healthOk;
  std::optional<std::string> source;

  bool operator==(const VpnServer&) const = default;
};

}  // namespace nelvo
