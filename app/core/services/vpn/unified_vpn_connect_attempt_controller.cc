/*
 * Returns the shared runtime state to idle when a connect attempt ends early. Resetting clears the
 * flags, the animation and the connection timeout; aborting does that first, then sets the stage
 * and connection state and notifies listeners.
 */
#include "core/services/vpn/unified_vpn_connect_attempt_controller.h"

#include "core/services/vpn/unified_vpn_ui_bridge.h"
#include "core/services/vpn/vpn_lifecycle_timers.h"
#include "core/services/vpn/vpn_runtime_state.h"
#include "core/utils/app_logger.h"

namespace nelvo {

UnifiedVpnConnectAttemptController::UnifiedVpnConnectAttemptController(
    VpnRuntimeState& runtime, UnifiedVpnUiBridge& uiBridge, VpnLifecycleTimers& timers,
    std::function<void(VpnConnectionState)> updateConnectionState, std::function<void()> notifyListeners)
    : runtime_(runtime),
      uiBridge_(uiBridge),
      timers_(timers),
      updateConnectionState_(std::move(updateConnectionState)),
      notifyListeners_(std::move(notifyListeners)) {}

void UnifiedVpnConnectAttemptController::resetConnectAttemptFlags(const std::string& reason) {
  AppLogger::info("Connect attempt flags reset (" + reason + ")", "vpn");
  runtime_.isConnecting = false;
  runtime_.isDisconnecting = false;
  runtime_.connectCancelRequested = false;
  uiBridge_.updateAnimationState(false);
  // Without this the timeout of the finished attempt could still fire afterwards.
  timers_.cancelConnectionTimeout();
}

void UnifiedVpnConnectAttemptController::abortConnectAttempt(const std::string& reason) {
  AppLogger::vpn("Connect aborted: " + reason, true, true);
  // Runs before the state update and the notification, so listeners find the connecting flag
  // already cleared and the stage disconnected.
  resetConnectAttemptFlags(reason);
  runtime_.stage = VpnStage::disconnected;
  updateConnectionState_(VpnConnectionState::disconnected);
  notifyListeners_();
}

}  // namespace nelvo
