/*
 * Gathers what the cleanup of a connect attempt touches (the runtime record, the UI bridge and the
 * lifecycle timers) and sends state changes back through two callbacks, so it needs no knowledge
 * of the service that owns it.
 */
#pragma once
// Resets and aborts the flags of a connect attempt for the connect pipeline.
#include <functional>
#include <string>

#include "core/services/vpn/vpn_connection_state.h"

namespace nelvo {

struct VpnRuntimeState;
class UnifiedVpnUiBridge;
class VpnLifecycleTimers;

class UnifiedVpnConnectAttemptController {
 public:
  UnifiedVpnConnectAttemptController(VpnRuntimeState& runtime, UnifiedVpnUiBridge& uiBridge,
                                     VpnLifecycleTimers& timers,
                                     std::function<void(VpnConnectionState)> updateConnectionState,
                                     std::function<void()> notifyListeners);

  void resetConnectAttemptFlags(const std::string& reason = "unknown");
  void abortConnectAttempt(const std::string& reason);

 private:
  // The three references are not owned; their objects must outlive this controller.
  VpnRuntimeState& runtime_;
  UnifiedVpnUiBridge& uiBridge_;
  VpnLifecycleTimers& timers_;
  std::function<void(VpnConnectionState)> updateConnectionState_;
  std::function<void()> notifyListeners_;
};

}  // namespace nelvo
