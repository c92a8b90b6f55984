/*
 * Turns hints from the connection monitor into changes of the VPN state. The handlers for an early
 * connection and a ready adapter first weigh the hint against a teardown, a server switch or a
 * user's connect, then ask whether the tunnel is really up before reporting it. The stage-word
 * handler passes the main stages straight on and checks a connected report again later. Changes
 * leave through the hooks, which may be unset; this code writes nothing to runtime_ directly.
 */
#include "core/services/vpn/unified_vpn_state_progression.h"

#include "core/services/platform_vpn/platform_vpn_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/vpn_runtime_connection_duration.h"
#include "core/services/vpn/vpn_runtime_state.h"
#include "core/utils/app_logger.h"
#include "core/utils/text_utils.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"

namespace nelvo {

namespace {
constexpr platform::Millis kConnectedRecheck{1200};
}

UnifiedVpnStateProgression::UnifiedVpnStateProgression(VpnRuntimeState& runtime, UnifiedLockService& locks,
                                                       PlatformVpnService& platformVpn, Hooks hooks)
    : runtime_(runtime), locks_(locks), platformVpn_(platformVpn), hooks_(std::move(hooks)) {}

// The lock, the flag and the state are all asked, since any one of them alone is enough to show a
// connect under way, for instance when the lock is held but the state still reads disconnected.
bool UnifiedVpnStateProgression::isUserConnectInProgress() const {
  const auto c = runtime_.connectionState;
  return locks_.isOperationActive("connect_vpn") || runtime_.isConnecting || c == VpnConnectionState::preparing ||
         c == VpnConnectionState::connecting || c == VpnConnectionState::waitingConnection ||
         c == VpnConnectionState::authenticating;
}

bool UnifiedVpnStateProgression::isServerSwitchInProgress() const {
  return VpnRuntimeConnectionDuration::isServerSwitchInProgress(runtime_, locks_);
}

bool UnifiedVpnStateProgression::shouldAllowProgressionDuringTeardown() const {
  return isServerSwitchInProgress() || isUserConnectInProgress();
}

platform::Task<bool> UnifiedVpnStateProgression::actuallyConnected() {
  // Without the hook there is no proof of a tunnel, so the answer is no.
  if (!hooks_.isActuallyConnected) co_return false;
  const bool connected = co_await hooks_.isActuallyConnected();
  co_return connected;
}

platform::Task<void> UnifiedVpnStateProgression::handleEarlyConnectionDetected() {
  try {
    const bool allowed = shouldAllowProgressionDuringTeardown();
    if (!allowed && runtime_.teardown()) {
      AppLogger::info("EarlyConnectionDetected: ignored due to cancel/disconnect intent", "vpn");
      co_return;
    }
    // The check above lets a server switch through even during a teardown. This one stops it until
    // the connect half has begun, because a tunnel seen before then may still be the old server's.
    if (isServerSwitchInProgress() && !isUserConnectInProgress()) {
      AppLogger::info("EarlyConnectionDetected: ignored during server switch teardown", "vpn");
      co_return;
    }
    const bool connected = co_await actuallyConnected();
    if (connected && hooks_.handleVpnStateChange) hooks_.handleVpnStateChange(VpnStage::connected, "early_connection");
  } catch (...) {
    // a monitor hint: a failure leaves the state as it was
  }
}

platform::Task<void> UnifiedVpnStateProgression::handleTapAdapterReady() {
  try {
    if (!shouldAllowProgressionDuringTeardown() && runtime_.teardown()) {
      AppLogger::info("TapAdapterReady: ignored due to cancel/disconnect intent", "vpn");
      co_return;
    }
    const auto state = runtime_.connectionState;
    // A ready adapter does not yet mean a working tunnel, so connected is reported only after the
    // check; otherwise the state stays as it is.
    if (state == VpnConnectionState::connecting || state == VpnConnectionState::preparing) {
      const bool connected = co_await actuallyConnected();
      if (connected) {
        if (hooks_.handleVpnStateChange) hooks_.handleVpnStateChange(VpnStage::connected, "tap_ready");
        co_await platformVpn_.restartUsageTrackingIfNeeded();
      }
    } else if (state == VpnConnectionState::disconnected) {
      // Not a repeat of the first check, which passes during a teardown if a connect or switch is
      // in progress. With the state disconnected, isConnecting true and a teardown active, that
      // one lets the hint through and this one stops it.
      if (runtime_.teardown()) {
        AppLogger::info("TapAdapterReady: staying disconnected (cancel/disconnect intent active)", "vpn");
        co_return;
      }
      if (hooks_.updateConnectionState) hooks_.updateConnectionState(VpnConnectionState::connecting);
      if (hooks_.notifyListeners) hooks_.notifyListeners();
    }
  } catch (...) {
    // a monitor hint: a failure leaves the state as it was
  }
}

platform::Task<void> UnifiedVpnStateProgression::recheckConnectedLater() {
  co_await platform::delay(kConnectedRecheck);
  // The state may have moved on during the 1.2 s wait; a connection that has already ended must
  // not be set back to connecting.
  if (runtime_.connectionState != VpnConnectionState::connected) co_return;
  const bool connected = co_await actuallyConnected();
  if (connected) co_return;
  // A second opinion from the engine: only when both sources deny the connection does the state
  // fall back to connecting.
  const VpnStage engineStage = co_await platformVpn_.getCurrentState();
  if (engineStage == VpnStage::connected) co_return;
  if (hooks_.handleVpnStateChange) hooks_.handleVpnStateChange(VpnStage::connecting, "core");
}

platform::Task<void> UnifiedVpnStateProgression::updateVpnStateOptimizedString(std::string stageText) {
  try {
    // Case is ignored, so "CONNECTED" and "connected" are the same stage. A word that names no
    // stage becomes unknown and takes the default branch.
    const VpnStage stage = vpnStageFromWord(text::lower(stageText)).value_or(VpnStage::unknown);
    switch (stage) {
      case VpnStage::connecting:
      case VpnStage::disconnecting:
      case VpnStage::disconnected:
        if (hooks_.handleVpnStateChange) hooks_.handleVpnStateChange(stage, "core");
        break;
      case VpnStage::connected:
        if (hooks_.handleVpnStateChange) hooks_.handleVpnStateChange(stage, "core");
        // Connected is reported at once and verified afterwards, so this task finishes no sooner
        // than 1.2 s after the report.
        co_await recheckConnectedLater();
        break;
      default:
        if (hooks_.updateConnectionState) hooks_.updateConnectionState(VpnConnectionState::disconnected);
        if (hooks_.notifyListeners) hooks_.notifyListeners();
    }
  } catch (...) {
    // a monitor hint: a failure leaves the state as it was
  }
}

}  // namespace nelvo
