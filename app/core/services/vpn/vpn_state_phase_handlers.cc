/*
 * Applies the side effects of a VPN phase to the shared VpnRuntimeState and tells the rest of the
 * program through callbacks and the event bus. handleConnecting and handleDisconnecting open a
 * phase and make a later disconnect event possible again; handleConnected, handleDisconnected and
 * handleError close one, stop the connection timeout and release locks. The operation locks also
 * steer the handlers: they tell a server switch from a plain connect and decide whether the
 * session clock survives, so that question is asked before the connect and disconnect locks are
 * released.
 */
#include "core/services/vpn/vpn_state_phase_handlers.h"

#include "core/events/app_event_bus.h"
#include "core/services/tap/tap_adapter_error_patterns.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/vpn_platform_stage.h"
#include "core/services/vpn/vpn_runtime_connection_duration.h"
#include "core/utils/app_logger.h"
#include "core/utils/text_utils.h"
#include "platform/async/spawn.h"

namespace nelvo {

using Clock = VpnRuntimeConnectionDuration;

// runtime, locks, bus and callbacks are kept as references and must outlive this object. Since
// callbacks is not copied, a hook the owner sets later is found at the next call.
VpnStatePhaseHandlers::VpnStatePhaseHandlers(VpnRuntimeState& runtime, UnifiedLockService& locks, AppEventBus& bus,
                                             const VpnStateCallbacks& callbacks,
                                             std::function<void()> cancelDeferredDisconnect,
                                             VpnStateCollaborators collaborators)
    : runtime_(runtime),
      locks_(locks),
      bus_(bus),
      callbacks_(callbacks),
      cancelDeferredDisconnect_(std::move(cancelDeferredDisconnect)),
      collaborators_(collaborators) {}

void VpnStatePhaseHandlers::releaseConnectionLocks() {
  // A release is refused while the connect pipeline's run still owns the
  // lock; the lock then goes when that run ends.
  locks_.releaseLock("connect_vpn");
  locks_.releaseLock("disconnect_vpn");
}

// The zero event is sent along with the reset so that listeners do not go on showing the figures
// of the ended session.
void VpnStatePhaseHandlers::resetTrafficAndPublishMetrics() {
  runtime_.bytesIn = 0;
  runtime_.bytesOut = 0;
  bus_.publish(ConnectionMetricsEvent(0, 0, EventDuration(0)));
}

void VpnStatePhaseHandlers::handleConnected() {
  runtime_.isConnecting = false;
  runtime_.isDisconnecting = false;
  // A repeated connected report with a running clock must not restart the session time, and
  // neither must a case the clock helper wants preserved. This is worked out first because
  // beginConnectionSession acts on the answer.
  const bool preserve = (runtime_.connectionState == VpnConnectionState::connected && runtime_.connectedAtMonotonic) ||
                        Clock::shouldPreserveConnectionSessionTimer(runtime_, locks_);
  Clock::beginConnectionSession(runtime_, preserve);
  // A text left here could make handleError take a later soft failure during a switch for a hard
  // one, as it examines lastError too.
  runtime_.lastError.reset();
  if (callbacks_.updateAnimationState) callbacks_.updateAnimationState(false);
  call(callbacks_.cancelConnectionTimeout);
  locks_.releaseLock("connect_vpn");
  if (locks_.isOperationActive("disconnect_vpn")) locks_.releaseLock("disconnect_vpn");
  call(callbacks_.markHasEverConnectedVpn);
  // The kill switch is never armed here and the review prompt does not exist
  // on this desktop: both hooks end without doing anything.

  try {
    // The completion is sent after the flags and locks are settled, so a listener that looks at
    // them sees a finished connect. Without a connectedServer the server fields stay at their
    // defaults.
    ConnectCompletion completion;
    completion.source = "vpn_state_phase_handlers";
    completion.success = true;
    if (runtime_.connectedServer) {
      completion.serverId = runtime_.connectedServer->id;
      completion.name = runtime_.connectedServer->name;
      completion.country = runtime_.connectedServer->country;
      completion.city = runtime_.connectedServer->city;
    }
    if (runtime_.connectionFlow) completion.duration = runtime_.connectionFlow->age();
    collaborators_.connectEvents->publishCompleted(completion);
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Connect completion could not be published: ") + e.what(), "vpn");
  }
  // This has its own try block so that a failure to publish the connect completion does not hold
  // back the switch completion, and neither stops the ticker restart below.
  try {
    collaborators_.switchEvents->publishConnectedFallback(locks_, runtime_);
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Switch completion could not be published: ") + e.what(), "vpn");
  }
  call(callbacks_.restartConnectionDurationTicker);
}

void VpnStatePhaseHandlers::handleConnecting() {
  runtime_.isConnecting = true;
  runtime_.isDisconnecting = false;
  // During a switch or another preserved case the session time runs on; a fresh connect starts
  // again from a cleared timer.
  if (!Clock::shouldPreserveConnectionSessionTimer(runtime_, locks_)) Clock::resetConnectionSessionTimer(runtime_);
  // Arms the once-only guard in handleDisconnected again, so the disconnect that ends this attempt
  // is published.
  runtime_.disconnectEventPublished = false;
  if (callbacks_.updateAnimationState) callbacks_.updateAnimationState(true);
}

void VpnStatePhaseHandlers::handleDisconnecting() {
  runtime_.isDisconnecting = true;
  runtime_.isConnecting = false;
  runtime_.disconnectEventPublished = false;
  if (callbacks_.updateAnimationState) callbacks_.updateAnimationState(true);
}

void VpnStatePhaseHandlers::handleDisconnected() {
  try {
    // Runs even when the teardown is skipped below, since this report takes the place of the
    // deferred one.
    if (cancelDeferredDisconnect_) cancelDeferredDisconnect_();
  } catch (...) {
    // nothing pending to cancel is as good as cancelled
  }
  // Both origins mean that the user asked for the disconnect, which lets it through although a
  // connect still holds its lock.
  const bool userOrigin = runtime_.lastDisconnectOrigin == "user" || runtime_.lastDisconnectOrigin == "user_cancel";
  // With connect_vpn held, no teardown under way and an origin such as "session_expired", the
  // report is dropped before any flag, clock or lock is touched. With origin "user_cancel" the
  // same report goes on to the full teardown.
  if (locks_.isOperationActive("connect_vpn") && !runtime_.teardown() && !userOrigin) {
    AppLogger::info("Skipping disconnected teardown \u2014 connect lock still active (transient platform flap; previous=" +
                        vpnStageWord(runtime_.previousStage) + ")",
                    "vpn");
    return;
  }
  runtime_.reconnectCycles = 0;
  runtime_.isConnecting = false;
  runtime_.isDisconnecting = false;
  // Read once, ahead of the changes below, so the flag handling and the log line agree on whether
  // this was a switch.
  const bool switching = Clock::isServerSwitchInProgress(runtime_, locks_);
  if (!switching) {
    // During a switch both flags survive for the switch engine.
    runtime_.connectCancelRequested = false;
    runtime_.isForceDisconnecting = false;
  }
  if (callbacks_.updateAnimationState) callbacks_.updateAnimationState(false);
  // The preserve question is put to the locks, so the session has to end before
  // releaseConnectionLocks runs.
  Clock::endConnectionSession(runtime_, Clock::shouldPreserveConnectionSessionTimer(runtime_, locks_));
  runtime_.connectionFlow.reset();
  call(callbacks_.cancelConnectionTimeout);
  releaseConnectionLocks();
  resetTrafficAndPublishMetrics();
  // The review prompt always declines on this desktop, and the advertising
  // hook after a disconnect only skips: nothing to start.
  AppLogger::info("VPN disconnected (origin=" + runtime_.lastDisconnectOrigin.value_or("none") +
                      ", previous=" + vpnStageWord(runtime_.previousStage) +
                      ", switching=" + (switching ? "true" : "false") + ")",
                  "vpn");
  // Several disconnected reports in a row yield one event; handleConnecting or handleDisconnecting
  // must run before another can be published.
  if (!runtime_.disconnectEventPublished) {
    bus_.publish(VpnDisconnectionCompletedEvent(true));
    runtime_.disconnectEventPublished = true;
  }
}

void VpnStatePhaseHandlers::handlePaused() {
  runtime_.isConnecting = false;
  runtime_.isDisconnecting = false;
  if (callbacks_.updateAnimationState) callbacks_.updateAnimationState(false);
  // Banks the time connected so far. Locks and traffic counters stay as they are, because a pause
  // does not end the session.
  Clock::commitActiveConnectionSlice(runtime_);
  call(callbacks_.cancelConnectionTimeout);
}

void VpnStatePhaseHandlers::handleError() {
  // One hard text in either field is enough. It decides whether an error during a switch is
  // handled here or left alone with all flags and locks unchanged.
  const bool hardRecorded = VpnPlatformStage::looksLikeHardTerminalFailureMessage(runtime_.lastError) ||
                            VpnPlatformStage::looksLikeHardTerminalFailureMessage(runtime_.errorMessage);
  // A soft failure during a switch belongs to the switch engine.
  if (locks_.isOperationActive("switch_server") && !hardRecorded) return;
  runtime_.isConnecting = false;
  runtime_.isDisconnecting = false;
  if (callbacks_.updateAnimationState) callbacks_.updateAnimationState(false);
  // An error that gets this far ends the session for good, so unlike a disconnect it never asks to
  // preserve the clock.
  Clock::endConnectionSession(runtime_, false);
  runtime_.connectionFlow.reset();
  call(callbacks_.cancelConnectionTimeout);
  releaseConnectionLocks();
  resetTrafficAndPublishMetrics();
  AppLogger::error("Error state reached", "vpn");
  try {
    ConnectCompletion completion;
    completion.source = "vpn_state_phase_handlers";
    completion.success = false;
    if (runtime_.connectedServer) completion.serverId = runtime_.connectedServer->id;
    // errorMessage wins when both texts are set; lastError fills in only when errorMessage is
    // absent.
    completion.error = runtime_.errorMessage ? runtime_.errorMessage : runtime_.lastError;
    collaborators_.connectEvents->publishCompleted(completion);
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Connect failure could not be published: ") + e.what(), "vpn");
  }
  // Spawned because this handler is synchronous and has no use for the outcome.
  platform::spawn(checkAndHandleTapAdapterFailure());
}

platform::Task<void> VpnStatePhaseHandlers::checkAndHandleTapAdapterFailure() {
  try {
    if (locks_.isOperationActive("switch_server")) co_return;
    // Missing texts count as empty and the space keeps the two from running together: "TAP Error"
    // with no lastError becomes "tap error ".
    const std::string joined =
        text::lower(runtime_.errorMessage.value_or("") + " " + runtime_.lastError.value_or(""));
    if (TapAdapterErrorPatterns::matchesErrorMessage(joined)) {
      // The virtual-adapter repair service exists only on another operating
      // system; on Linux the check ends here.
      AppLogger::info("Adapter failure pattern seen; no adapter repair service on this system", "vpn");
    }
  } catch (...) {
    // the check is advisory: a failure changes nothing
  }
  co_return;
}

}  // namespace nelvo
