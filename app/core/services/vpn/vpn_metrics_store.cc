/*
 * Keeps the VPN service's figures as JSON documents in memory and passes metrics and history to
 * the persistence adapter for storage. The constructor fills in just the service configuration,
 * from the built-in defaults; initializeDefaults gives the other documents their zeroed shape, and
 * loadFromPersistence then replaces what the store can supply. Run in the opposite order, the
 * defaults would wipe the loaded metrics and history. The loaded configuration also decides how
 * many recent errors are kept.
 */
#include "core/services/vpn/vpn_metrics_store.h"

#include "core/models/wall_time.h"
#include "core/services/cache/cache_models.h"
#include "core/services/vpn/vpn_persistence_adapter.h"
#include "core/utils/app_logger.h"

namespace nelvo {

VpnMetricsStore::VpnMetricsStore() : serviceConfig(VpnPersistenceAdapter::defaultServiceConfig()) {}

void VpnMetricsStore::initializeDefaults() {
  using J = nlohmann::ordered_json;
  metrics = J::object();
  metrics["total_connections"] = 0;
  metrics["successful_connections"] = 0;
  metrics["failed_connections"] = 0;
  metrics["total_connection_time"] = 0;
  metrics["average_connection_duration"] = 0;
  metrics["last_connection_attempt"] = nullptr;
  metrics["last_successful_connection"] = nullptr;
  metrics["most_used_server"] = nullptr;
  metrics["server_usage"] = J::object();
  metrics["connection_errors"] = J::object();
  metrics["daily_usage"] = J::object();
  connectionHistory = J::object();
  connectionHistory["recent_connections"] = J::array();
  connectionHistory["connection_patterns"] = J::object();
  connectionHistory["peak_usage_hours"] = J::object();
  performanceMetrics = J::object();
  for (const char* key :
       {"initialization_time", "average_connection_time", "sync_operations", "health_checks", "state_changes"})
    performanceMetrics[key] = 0;
  recentErrors.clear();
}

void VpnMetricsStore::loadFromPersistence(VpnPersistenceAdapter& persistence) {
  serviceConfig = persistence.loadServiceConfig();
  // An absent or unreadable document leaves the current one in place. A stored one replaces it
  // whole, so keys it lacks are not filled in from the defaults.
  if (auto m = persistence.loadMetricsJson()) metrics = std::move(*m);
  if (auto h = persistence.loadHistoryJson()) connectionHistory = std::move(*h);
}

void VpnMetricsStore::persistMetrics(VpnPersistenceAdapter& persistence) const { persistence.saveMetricsJson(metrics); }

void VpnMetricsStore::persistHistory(VpnPersistenceAdapter& persistence) const {
  persistence.saveHistoryJson(connectionHistory);
}

std::int64_t VpnMetricsStore::configuredPositive(const std::string& key, std::int64_t fallback) const {
  auto it = serviceConfig.find(key);
  if (it == serviceConfig.end()) return fallback;
  // The JSON library treats 30.0 as a float, so it takes the warning path below, as do 0, -5 and
  // "30".
  if (it->is_number_integer() && it->get<std::int64_t>() > 0) return it->get<std::int64_t>();
  AppLogger::warning("Service configuration " + key + " is not a positive whole number (" + it->dump() +
                         "); using " + std::to_string(fallback),
                     "vpn");
  return fallback;
}

void VpnMetricsStore::addRecentError(const std::string& type, const std::string& message) {
  recentErrors.insert(recentErrors.begin(), {{"type", type},
                                             {"message", message},
                                             {"timestamp", CacheTimes::toLocalIso(WallTimes::now())}});
  // The limit is looked up on each insertion. With a limit of 10, an eleventh error goes in at the
  // front and the resize drops the oldest from the back.
  const auto limit = static_cast<std::size_t>(configuredPositive("max_recent_errors", 10));
  if (recentErrors.size() > limit) recentErrors.resize(limit);
}

void VpnMetricsStore::recordInitialization(std::chrono::microseconds took) {
  // Whole milliseconds with the fraction cut off: 1999 microseconds are recorded as 1.
  performanceMetrics["initialization_time"] = took.count() / 1000;
  performanceMetrics["last_initialization"] = CacheTimes::toLocalIso(WallTimes::now());
}

void VpnMetricsStore::count(const std::string& counter) {
  std::int64_t current = 0;
  // A counter that is missing or holds something other than an integer restarts from 0, so its
  // first count stores 1.
  if (auto it = performanceMetrics.find(counter); it != performanceMetrics.end() && it->is_number_integer())
    current = it->get<std::int64_t>();
  performanceMetrics[counter] = current + 1;
}

}  // namespace nelvo
