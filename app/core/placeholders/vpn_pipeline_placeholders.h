#pragma once
// TEMPORARY stand-in for the connect coordinator, which the unified VPN
// service hands connectVpn to: it refuses every connect. It goes away when
// the real coordinator lands.
#include <stdexcept>
#include <string>

#include "core/models/server.h"
#include "core/services/auth/auth_data.h"
#include "platform/async/task.h"

namespace nelvo::placeholders {

class PlaceholderConnectCoordinator {
 public:
  platform::Task<void> connect(AuthData, Server) {
    throw std::runtime_error("Connecting is not available in this build");
    co_return;
  }
};

}  // namespace nelvo::placeholders
