/*
 * Keeps connected time as a committed total plus at most one running slice, all inside the
 * VpnRuntimeState passed in. Beginning a session starts a slice, and ending one either folds it
 * into the total or clears both. The preserve argument, for which
 * shouldPreserveConnectionSessionTimer() supplies the rule, decides whether time carries over an
 * interruption.
 */
#include "core/services/vpn/vpn_runtime_connection_duration.h"

#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/vpn_runtime_state.h"

namespace nelvo {

namespace {

platform::Millis monotonicNow() { return platform::Clock::current().monotonicNow(); }

void startSlice(VpnRuntimeState& s) {
  s.connectedAt = WallTimes::now();
  s.connectedAtMonotonic = monotonicNow();
}

std::chrono::microseconds runningSlice(const VpnRuntimeState& s) {
  if (!s.connectedAtMonotonic) return std::chrono::microseconds(0);
  const auto slice = monotonicNow() - *s.connectedAtMonotonic;
  // Clamped at zero so that a slice can never shorten the total.
  return slice.count() > 0 ? std::chrono::duration_cast<std::chrono::microseconds>(slice)
                           : std::chrono::microseconds(0);
}

}  // namespace

void VpnRuntimeConnectionDuration::resetConnectionSessionTimer(VpnRuntimeState& s) {
  s.accumulatedConnectionTime = std::chrono::microseconds(0);
  s.connectedAt.reset();
  s.connectedAtMonotonic.reset();
}

void VpnRuntimeConnectionDuration::commitActiveConnectionSlice(VpnRuntimeState& s) {
  if (!s.connectedAt && !s.connectedAtMonotonic) return;
  // The slice must be added before its start is cleared, or its time is lost. With 60 s committed
  // and a slice of 30 s the total becomes 90 s; a second call returns early and adds nothing.
  s.accumulatedConnectionTime += runningSlice(s);
  s.connectedAt.reset();
  s.connectedAtMonotonic.reset();
}

void VpnRuntimeConnectionDuration::beginConnectionSession(VpnRuntimeState& s, bool preserve) {
  if (!preserve) {
    resetConnectionSessionTimer(s);
    startSlice(s);
    return;
  }
  // A slice that is already running is left alone, since restarting it would drop its uncommitted
  // time.
  if (!s.connectedAtMonotonic) startSlice(s);
}

void VpnRuntimeConnectionDuration::endConnectionSession(VpnRuntimeState& s, bool preserve) {
  if (preserve) commitActiveConnectionSlice(s);
  else resetConnectionSessionTimer(s);
}

void VpnRuntimeConnectionDuration::ensureConnectedClock(VpnRuntimeState& s) {
  if (s.connectionState == VpnConnectionState::connected && !s.connectedAtMonotonic) startSlice(s);
}

std::chrono::microseconds VpnRuntimeConnectionDuration::connectionDurationAsDuration(const VpnRuntimeState& s) {
  switch (s.connectionState) {
    // A slice still running is not counted while paused, so it has to be committed for its time to
    // show.
    case VpnConnectionState::paused: return s.accumulatedConnectionTime;
    case VpnConnectionState::connected: return s.accumulatedConnectionTime + runningSlice(s);
    default: return std::chrono::microseconds(0);
  }
}

bool VpnRuntimeConnectionDuration::isServerSwitchInProgress(const VpnRuntimeState& s,
                                                            const UnifiedLockService& locks) {
  return locks.isOperationActive("switch_server") || s.isSwitchingServer;
}

bool VpnRuntimeConnectionDuration::shouldPreserveConnectionSessionTimer(const VpnRuntimeState& s,
                                                                        const UnifiedLockService& locks) {
  if (isServerSwitchInProgress(s, locks)) return true;
  // The previous stage counts too, so the step out of a reconnect keeps the time as well.
  if (s.stage == VpnStage::reconnect || s.previousStage == VpnStage::reconnect) return true;
  if (s.previousStage == VpnStage::connected &&
      (s.stage == VpnStage::connecting || s.stage == VpnStage::waitConnection || s.stage == VpnStage::authenticating ||
       s.stage == VpnStage::reconnect))
    return true;
  return s.previousStage == VpnStage::paused;
}

}  // namespace nelvo
