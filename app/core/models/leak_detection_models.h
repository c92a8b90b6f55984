#pragma once
// The records of the IPv4, IPv6 and DNS leak tests and the combined state the
// leak service holds.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/models/wall_time.h"

namespace nelvo {

enum class LeakType { ipv4, ipv6, dns };
// `protected` is a C++ keyword: its value is protectedStatus.
enum class LeakTestStatus { notTested, testing, protectedStatus, leaking, error };

// "ipv4", "ipv6", "dns": the bare names events carry.
std::string leakTypeName(LeakType type);
// "LeakType.ipv4", ...
std::string toString(LeakType type);
// "notTested", "testing", "protected", "leaking", "error".
std::string leakTestStatusName(LeakTestStatus status);
// "LeakTestStatus.protected", ...
std::string toString(LeakTestStatus status);

// A leak-test answer that cannot be read: a field of the wrong kind.
class LeakModelParseError : public std::runtime_error {
 public:
  explicit LeakModelParseError(const std::string& what) : std::runtime_error(what) {}
};

// One address seen by an address-echo service.
struct IpInfo {
  std::string ip;
  std::optional<std::string> country;
  std::optional<std::string> city;
  std::optional<std::string> isp;
  std::optional<std::string> organization;
  bool isVpnServer = false;
  LeakType type = LeakType::ipv4;

  // The first present key wins: "ip"/"query"/"origin", "country"/
  // "country_name", "city"/"city_name", "isp"/"org", "org"/"organization".
  // A null counts as absent; any other value that is not a text throws
  // LeakModelParseError, as does a `json` that is not an object.
  static IpInfo fromJson(const nlohmann::json& json, LeakType type);
  nlohmann::json toJson() const;
  std::string toString() const;
  bool operator==(const IpInfo&) const = default;
};

// One resolver reported by a DNS leak-test service.
struct DnsInfo {
  std::string server;
  std::optional<std::string> country;
  std::optional<std::string> isp;
  bool isVpnDns = false;

  // "server", else "dns"; "country"; "isp"; the same rules as IpInfo.
  static DnsInfo fromJson(const nlohmann::json& json);
  nlohmann::json toJson() const;
  std::string toString() const;
  bool operator==(const DnsInfo&) const = default;
};

struct LeakTestResult {
  LeakType type = LeakType::ipv4;
  LeakTestStatus status = LeakTestStatus::notTested;
  std::vector<IpInfo> detectedIps;
  std::vector<DnsInfo> detectedDns;
  std::optional<std::string> error;

  static LeakTestResult notTested(LeakType type);
  static LeakTestResult testing(LeakType type);
  static LeakTestResult failed(LeakType type, std::string message);
  std::string toString() const;
  bool operator==(const LeakTestResult&) const = default;
};

struct LeakProtectionStatus {
  LeakTestResult ipv4Result = LeakTestResult::notTested(LeakType::ipv4);
  LeakTestResult ipv6Result = LeakTestResult::notTested(LeakType::ipv6);
  LeakTestResult dnsResult = LeakTestResult::notTested(LeakType::dns);
  WallTime lastTestTime{};
  bool isVpnConnected = false;

  // Three results not tested, not connected, the last test time now.
  static LeakProtectionStatus initial();
  // The first rule that applies: not connected gives notTested; any testing,
  // testing; any error, error; any leaking, leaking; all protected,
  // protected; otherwise notTested.
  LeakTestStatus overallStatus() const;
  // The leaking tests in the order ipv4, ipv6, dns.
  std::vector<LeakType> leakingTypes() const;
  std::string toString() const;
  bool operator==(const LeakProtectionStatus&) const = default;
};

}  // namespace nelvo
