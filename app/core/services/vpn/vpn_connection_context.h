#pragma once
// The server the kill switch's applier asks for: the unified VPN service
// points the provider at its runtime state's connected server.
#include <functional>
#include <optional>

#include "core/models/server.h"

namespace nelvo {

class VpnConnectionContext {
 public:
  static std::function<std::optional<Server>()> selectedServerProvider;
  // The provider's answer; none while no provider is set.
  static std::optional<Server> selectedServer() {
    return selectedServerProvider ? selectedServerProvider() : std::nullopt;
  }
};

}  // namespace nelvo
