#pragma once
// TEMPORARY stand-ins for the connect and disconnect coordinators, which the
// unified VPN service hands connectVpn and disconnectVpn to. The connect
// stand-in refuses every connect; the disconnect stand-in stops the engine
// (killing it when forced) and moves the state to "disconnected". Both go
// away when the real coordinators land.
#include <optional>
#include <stdexcept>
#include <string>

#include "core/models/server.h"
#include "core/models/wall_time.h"
#include "core/services/auth/auth_data.h"
#include "core/services/platform_vpn/platform_vpn_service.h"
#include "core/services/vpn/vpn_runtime_state.h"
#include "platform/async/task.h"

namespace nelvo::placeholders {

class PlaceholderConnectCoordinator {
 public:
  platform::Task<void> connect(AuthData, Server) {
    throw std::runtime_error("Connecting is not available in this build");
    co_return;
  }
};

class PlaceholderDisconnectCoordinator {
 public:
  PlaceholderDisconnectCoordinator(VpnRuntimeState& runtime, PlatformVpnService& platformVpn,
                                   VpnDisconnectCallbacks callbacks)
      : runtime_(runtime), platformVpn_(platformVpn), callbacks_(std::move(callbacks)) {}

  platform::Task<void> disconnect(bool force, std::optional<std::string> origin) {
    runtime_.lastDisconnectOrigin = origin.value_or("unknown");
    runtime_.lastDisconnectAt = WallTimes::now();
    if (force) co_await platformVpn_.forceKillVpn();
    else co_await platformVpn_.stopVpn();
    if (callbacks_.handleVpnStateChange) callbacks_.handleVpnStateChange("disconnected", "core");
  }

 private:
  VpnRuntimeState& runtime_;
  PlatformVpnService& platformVpn_;
  VpnDisconnectCallbacks callbacks_;
};

}  // namespace nelvo::placeholders
