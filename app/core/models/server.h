#pragma once
// The flat runtime record of one server as the VPN runtime knows it. Two
// records are equal when their ids are equal; the hash follows the id alone.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nelvo {

struct Server {
  std::string id;
  std::string name;
  std::string country;
  std::optional<std::string> city;
  std::string flag;
  std::optional<std::string> flagUrl;
  std::string alias;
  bool isActive = true;
  std::optional<std::int64_t> ping;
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
  std::optional<std::string> source;
  std::optional<std::string> tier;

  // Keys in field order, absent values as null; "source" and "tier" only when present.
  nlohmann::ordered_json toJson() const;
  bool isPartner() const;
  std::optional<std::string> effectiveFlagUrl() const;
  std::string toString() const;

  bool operator==(const Server& other) const { return id == other.id; }
};

}  // namespace nelvo

template <>
struct std::hash<nelvo::Server> {
  std::size_t operator()(const nelvo::Server& s) const noexcept { return std::hash<std::string>()(s.id); }
};
