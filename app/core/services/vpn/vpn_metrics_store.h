#pragma once
// The VPN service's metrics, connection history, counters, recent errors and
// service configuration. Metrics and history are stored by the metrics
// timer; counters and recent errors live in memory only.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nelvo {

class VpnPersistenceAdapter;

class VpnMetricsStore {
 public:
  VpnMetricsStore();

  nlohmann::ordered_json metrics = nlohmann::ordered_json::object();
  nlohmann::ordered_json connectionHistory = nlohmann::ordered_json::object();
  nlohmann::ordered_json performanceMetrics = nlohmann::ordered_json::object();
  // Newest first: "type", "message", "timestamp".
  std::vector<std::map<std::string, std::string>> recentErrors;
  nlohmann::ordered_json serviceConfig;

  void initializeDefaults();
  void loadFromPersistence(VpnPersistenceAdapter& persistence);
  void persistMetrics(VpnPersistenceAdapter& persistence) const;
  void persistHistory(VpnPersistenceAdapter& persistence) const;
  void addRecentError(const std::string& type, const std::string& message);
  void recordInitialization(std::chrono::microseconds took);
  // Adds one to an integer counter of the performance map.
  void count(const std::string& counter);

  // A positive whole number of the service configuration. A stored value
  // that is missing gives `fallback`; one that is no positive integer gives
  // `fallback` with a warning, so one bad entry never keeps a timer from
  // starting.
  std::int64_t configuredPositive(const std::string& key, std::int64_t fallback) const;
};

}  // namespace nelvo
