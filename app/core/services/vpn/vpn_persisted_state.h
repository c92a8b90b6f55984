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

struct VpnPersistedConnectedServer {
  std::string id;
  std::string name;
  std::string country;
  std::optional<std::string> city;
  std::optional<std::string> countryCode;
  std::string alias;
  std::string flag;
  std::optional<std::string> flagUrl;

  static VpnPersistedConnectedServer fromServer(const Server& server);
  // The eight keys in field order; absent values as null.
  nlohmann::ordered_json toJson() const;
  // Missing texts read as empty; "country_code" and "flag_url" are read when
  // the camel-case keys are missing; values that are not text give their
  // text form.
  static VpnPersistedConnectedServer fromJson(const nlohmann::json& json);
  // An active server; an empty flag becomes "🌍".
  Server toServer() const;
};

struct VpnPersistedStateSnapshot {
  VpnConnectionState connectionState = VpnConnectionState::disconnected;
  VpnStage stage = VpnStage::disconnected;
  VpnStage previousStage = VpnStage::disconnected;
  std::chrono::microseconds accumulatedConnectionTime{0};
  std::optional<WallTime> connectedAt;
  std::optional<std::string> lastError;
  std::optional<VpnPersistedConnectedServer> connectedServer;
};

}  // namespace nelvo
