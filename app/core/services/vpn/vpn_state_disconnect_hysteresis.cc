/*
 * Decides what becomes of a disconnected stage that may only be a passing gap in a connect or
 * server switch: apply it, postpone it, drop it or end the attempt as a failure. The answer comes
 * from the operation locks, the time the switch lock has been held and the runtime flags. Nothing
 * is changed here; the caller carries out the outcome.
 */
#include "core/services/vpn/vpn_state_disconnect_hysteresis.h"

#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/vpn_platform_stage.h"
#include "core/services/vpn/vpn_runtime_state.h"

namespace nelvo {

using Outcome = VpnDisconnectHysteresisOutcome;

bool VpnStateDisconnectHysteresis::hardFailureRecorded(const VpnRuntimeState& runtime) {
  return VpnPlatformStage::looksLikeHardTerminalFailureMessage(runtime.lastError) ||
         VpnPlatformStage::looksLikeHardTerminalFailureMessage(runtime.errorMessage);
}

Outcome VpnStateDisconnectHysteresis::evaluateDisconnected(const UnifiedLockService& locks, VpnStage stage,
                                                           const std::string& origin, const VpnRuntimeState& runtime) {
  if (stage != VpnStage::disconnected) return Outcome::proceed;
  if (origin == "connection_error") return Outcome::proceed;
  // During a teardown the disconnect is expected, so this check is skipped and the stage proceeds
  // below.
  if (locks.isOperationActive("connect_vpn") && !runtime.teardown()) {
    if (runtime.stage == VpnStage::authenticating || hardFailureRecorded(runtime)) return Outcome::authFailure;
  }
  if (!hasConnectingIntent(locks, runtime) || runtime.teardown()) return Outcome::proceed;
  if (locks.isOperationActive("switch_server") && !shouldSuppressSwitchTransientState(locks)) return Outcome::proceed;
  // The recheck itself arrives as "hysteresis" and is dropped, so it cannot postpone itself again.
  return origin == "hysteresis" ? Outcome::suppress : Outcome::deferTimer;
}

bool VpnStateDisconnectHysteresis::hasConnectingIntent(const UnifiedLockService& locks,
                                                       const VpnRuntimeState& runtime) {
  return locks.isOperationActive("connect_vpn") || locks.isOperationActive("switch_server") || runtime.isConnecting;
}

bool VpnStateDisconnectHysteresis::shouldSuppressSwitchTransientState(const UnifiedLockService& locks) {
  if (!locks.isOperationActive("switch_server")) return false;
  const auto held = locks.getOperationDuration("switch_server");
  // An unknown duration counts as inside the window, and so does the exact limit.
  return !held || held->count() <= kSwitchSuppressionMs;
}

long long VpnStateDisconnectHysteresis::switchLockHeldSeconds(const UnifiedLockService& locks) {
  if (!locks.isOperationActive("switch_server")) return 0;
  const auto held = locks.getOperationDuration("switch_server");
  // Whole seconds, rounded down: 7999 ms gives 7.
  return held ? held->count() / 1000 : 0;
}

}  // namespace nelvo
