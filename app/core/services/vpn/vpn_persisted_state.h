#pragma once
// The connection state as it is stored across restarts: the restored record
// handed to the runtime state, and the stored form of the connected server.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/models/server.h"
#include "core/models/wall_time.h"
#include "core/services/vpn/vpn_connection_state.h"

namespace nelvo {

// The stored form of the connected server: eight members of its record.
namespace PersistedConnectedServer {
// "id", "name", "country", "city", "countryCode", "alias", "flag" and
// "flagUrl" in this order; absent values as null.
nlohmann::ordered_json toJson(const Server& server);
// Missing texts read as empty; "country_code" and "flag_url" are read when
// the camel-case keys are missing; values that are not text give their text
// form. The record is active, and an empty flag becomes "🌍".
Server fromJson(const nlohmann::json& json);
}  // namespace PersistedConnectedServer

struct VpnPersistedStateSnapshot {
  VpnConnectionState connectionState = VpnConnectionState::disconnected;
  VpnStage stage = VpnStage::disconnected;
  VpnStage previousStage = VpnStage::disconnected;
  std::chrono::microseconds accumulatedConnectionTime{0};
  std::optional<WallTime> connectedAt;
  std::optional<std::string> lastError;
  std::optional<Server> connectedServer;
};

}  // namespace nelvo
