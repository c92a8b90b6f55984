#pragma once
// A read-only snapshot of the VPN's live state, as screens and the switch
// engine read it. Its JSON form never holds the VPN password.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/models/vpn_config.h"
#include "core/models/wall_time.h"
#include "core/services/vpn/vpn_connection_state.h"

namespace nelvo {

struct VpnRuntimeState;

struct VpnStateData {
  VpnConnectionState state = VpnConnectionState::disconnected;
  std::optional<std::string> serverName;
  std::optional<std::string> serverId;
  std::optional<WallTime> connectedAt;
  std::optional<std::string> lastError;
  std::optional<VpnConfig> lastConfig;
  // The committed time only, without the running slice.
  std::chrono::microseconds accumulatedConnectionTime{0};
  std::optional<WallTime> sessionStartTime;

  static VpnStateData of(const VpnRuntimeState& runtime);
  nlohmann::ordered_json toJson() const;
};

}  // namespace nelvo
