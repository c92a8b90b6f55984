#pragma once
// The animation flag, and error texts turned into a connection error when
// they name a critical failure.
#include <functional>
#include <optional>
#include <string>

#include "core/services/vpn/vpn_connection_state.h"
#include "platform/async/task.h"

namespace nelvo {

struct VpnRuntimeState;

class UnifiedVpnUiBridge {
 public:
  UnifiedVpnUiBridge(VpnRuntimeState& runtime, std::function<platform::Task<void>(std::string)> handleConnectionError,
                     std::function<VpnConnectionState()> connectionState);

  void updateAnimationState(bool animating);
  // Records the text as the error; a critical one, outside the error state,
  // starts the connection error handling without waiting for it.
  void updateErrorState(const std::optional<std::string>& message);
  static bool isCriticalErrorMessage(const std::string& message);

 private:
  VpnRuntimeState& runtime_;
  std::function<platform::Task<void>(std::string)> handleConnectionError_;
  std::function<VpnConnectionState()> connectionState_;
};

}  // namespace nelvo
