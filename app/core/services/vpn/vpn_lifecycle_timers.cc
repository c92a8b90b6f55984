/*
 * Keeps the recorded VPN state in line with the engine by means of timers. The periodic sync asks
 * the platform for its stage and lets decide report a difference through the callbacks; its period
 * follows the phase, steady connected or not. Health and metrics timers do local upkeep, and two
 * one-shot watchdogs end a connect attempt that hangs. The coroutines that use the object after
 * waiting carry an alive token and must check it after each wait before touching the object.
 */
#include "core/services/vpn/vpn_lifecycle_timers.h"

#include "core/models/wall_time.h"
#include "core/services/platform_vpn/platform_vpn_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/vpn_metrics_store.h"
#include "core/services/vpn/vpn_platform_stage.h"
#include "core/services/vpn/vpn_runtime_connection_duration.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"
#include "platform/async/delay.h"
#include "platform/async/errors.h"
#include "platform/async/spawn.h"

namespace nelvo {

namespace {

constexpr const char* kVpnLifecycleTimersCategory = "vpn";
using S = VpnConnectionState;

bool isAttemptState(S s) {
  return s == S::connecting || s == S::authenticating || s == S::waitingConnection || s == S::preparing;
}

// Finds the type of a stored exception by throwing it again. The pointer must not be null, as
// rethrowing a null one is undefined.
bool isTimeout(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::TimeoutError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

VpnLifecycleTimers::VpnLifecycleTimers(VpnRuntimeState& runtime, UnifiedLockService& locks,
                                       PlatformVpnService& platformVpn, VpnMetricsStore& metrics,
                                       VpnLifecycleCallbacks callbacks)
    : runtime_(runtime), locks_(locks), platformVpn_(platformVpn), metrics_(metrics), callbacks_(std::move(callbacks)) {}

// Expires the tokens already handed out, so a coroutine resuming later returns before it reaches
// members that no longer exist.
VpnLifecycleTimers::~VpnLifecycleTimers() { alive_.reset(); }

// A lock query that throws counts as not held, so callers need no error path of their own.
bool VpnLifecycleTimers::lockHeld(const char* name) const {
  try {
    return locks_.isOperationActive(name);
  } catch (...) {
    return false;
  }
}

// Either sign is enough: the lock held by the switch operation or the flag in the runtime state.
bool VpnLifecycleTimers::switchInProgress() const { return lockHeld("switch_server") || runtime_.isSwitchingServer; }

// One of the two fields is enough, so a half-updated pair, such as state connected with another
// stage, still counts as a session to reconcile.
bool VpnLifecycleTimers::showsSession() const {
  return runtime_.connectionState == S::connected || runtime_.stage == VpnStage::connected ||
         VpnPlatformStage::isSoftReconnectStage(runtime_.stage);
}

// The reconnect stage is tested separately because isAttemptState looks at the connection state
// only.
bool VpnLifecycleTimers::attemptUnderWay() const {
  return isAttemptState(runtime_.connectionState) || runtime_.stage == VpnStage::reconnect;
}

void VpnLifecycleTimers::count() { metrics_.count("sync_operations"); }

// ---------------------------------------------------------------------------
// Synchronisation.

bool VpnLifecycleTimers::_isSteadyConnectedForSync() const {
  // The stage, the state and the absence of a disconnect or switch must all hold. Anything in
  // between gets the other interval.
  return !runtime_.isDisconnecting && !switchInProgress() && runtime_.connectionState == S::connected &&
         runtime_.stage == VpnStage::connected;
}

platform::Millis VpnLifecycleTimers::syncIntervalForCurrentPhase() const {
  return _isSteadyConnectedForSync() ? kSteadySyncInterval : kSyncInterval;
}

void VpnLifecycleTimers::startSyncTimer() { startSyncTimerWith(syncIntervalForCurrentPhase()); }

void VpnLifecycleTimers::startSyncTimerWith(platform::Millis period) {
  // The old timer goes first, so two periods never run side by side.
  syncTimer_.cancel();
  currentSyncInterval_ = period;
  syncTimer_ = platform::Timer::periodic(period, [this] {
    // Skips the tick while a pass is still waiting for the engine; otherwise slow answers would
    // pile up passes.
    if (passesRunning_ > 0) return;
    platform::spawn(syncTick(this, alive_.token()));
  });
}

// Static, with the object passed as a pointer, so that the token can be tested before the object
// is used again.
platform::Task<void> VpnLifecycleTimers::syncTick(VpnLifecycleTimers* self, platform::AliveToken alive) {
  co_await self->synchronize();
  if (alive.expired()) co_return;
  self->ensureSyncTimerMatchesPhase();
}

void VpnLifecycleTimers::ensureSyncTimerMatchesPhase() {
  // No interval means that the sync timer was never started, and a pass requested directly must
  // not start it.
  if (!currentSyncInterval_) return;
  const auto wanted = syncIntervalForCurrentPhase();
  // Starting again resets the countdown, so a running timer with the right period is left
  // untouched.
  if (syncTimer_.isActive() && *currentSyncInterval_ == wanted) return;
  startSyncTimerWith(wanted);
}

// Leaves the connection watchdogs running; those are stopped by cancelConnectionTimeout.
void VpnLifecycleTimers::stopPeriodicTimers() {
  syncTimer_.cancel();
  healthTimer_.cancel();
  metricsTimer_.cancel();
}

platform::Task<void> VpnLifecycleTimers::synchronize() { return runPass(this, alive_.token()); }

platform::Task<void> VpnLifecycleTimers::runPass(VpnLifecycleTimers* self, platform::AliveToken alive) {
  // During teardown the engine is not asked unless the callback permits it. A callback that is not
  // set counts as a refusal.
  if (self->runtime_.teardown() &&
      !(self->callbacks_.shouldAllowProgressionDuringTeardown && self->callbacks_.shouldAllowProgressionDuringTeardown())) {
    self->ensureSyncTimerMatchesPhase();
    co_return;
  }
  // A counter and not a flag, because synchronize can be called while another pass waits. Ticks
  // resume only when the last pass has finished.
  ++self->passesRunning_;
  std::exception_ptr failure;
  // Stands when the engine does not answer within the limit: a timeout is judged as disconnected.
  // Other errors set failure and skip the decision.
  VpnStage stage = VpnStage::disconnected;
  auto answer = co_await platform::attempt(
      platform::withTimeout(self->platformVpn_.getCurrentState(), kEngineAnswerLimit));
  // Returns without lowering the counter, since the counter is gone together with the object.
  if (alive.expired()) co_return;
  if (answer) stage = answer.value();
  else if (!isTimeout(answer.error())) failure = answer.error();
  if (!failure) {
    auto decided = co_await platform::attempt(decide(self, alive, stage));
    if (alive.expired()) co_return;
    if (!decided) failure = decided.error();
  }
  if (failure) {
    const std::string text = errorText(failure);
    AppLogger::error("State synchronization failed: " + text, kVpnLifecycleTimersCategory);
    if (self->callbacks_.addRecentError) self->callbacks_.addRecentError("State synchronization failed", text);
  }
  // Reached after failures too, because attempt has turned them into values. If it were skipped,
  // every later tick would be dropped.
  --self->passesRunning_;
  self->ensureSyncTimerMatchesPhase();
}

// Compares the engine's stage with the recorded state in three branches: a session that is alive
// but not connected (A), connected (B), and the rest (C). Each path that finishes its work counts
// one sync operation, also when nothing had to change.
platform::Task<void> VpnLifecycleTimers::decide(VpnLifecycleTimers* self, platform::AliveToken alive,
                                                VpnStage stage) {
  auto& r = self->runtime_;
  const auto& cb = self->callbacks_;
  const bool switching = self->switchInProgress();
  if (stage != VpnStage::connected && VpnPlatformStage::isSessionAlive(stage)) {
    if (switching) {
      self->count();  // A1
      co_return;
    }
    // A2
    AppLogger::info("Platform sync: engine recovering (" + vpnStageWord(stage) + ") — keeping session (origin=sync)",
                    kVpnLifecycleTimersCategory);
    // The recovering stage is passed on only if a session is on show. During a first connect, say
    // with stage and state authenticating, nothing is announced here.
    if (r.connectionState == S::connected || r.stage == VpnStage::connected ||
        VpnPlatformStage::isSoftReconnectStage(r.stage))
      cb.handleVpnStateChange(stage, "sync");
    // Read again after the callback, which may have changed the state; the duration clock keeps
    // running through a recovery.
    if (r.connectionState == S::connected) {
      if (cb.ensureConnectionDurationTicker) cb.ensureConnectionDurationTicker();
      VpnRuntimeConnectionDuration::ensureConnectedClock(r);
    }
    self->count();
    co_return;
  }
  if (stage == VpnStage::connected) {
    // The engine's answer is a bare stage and does not say which server it belongs to, so during a
    // switch it is not used to correct the state.
    if (switching) {  // B1
      AppLogger::info("Platform sync: skipping connected reconcile during server switch (" + vpnStageWord(r.stage) +
                          " / " + toString(r.connectionState) + ")",
                      kVpnLifecycleTimersCategory);
      self->count();
      co_return;
    }
    // Both sides agree, so only upkeep remains. Each engine call has its own time limit, and its
    // failure does not stop the next one.
    if (r.connectionState == S::connected && r.stage == VpnStage::connected) {  // B2
      if (cb.ensureConnectionDurationTicker) cb.ensureConnectionDurationTicker();
      VpnRuntimeConnectionDuration::ensureConnectedClock(r);
      auto restarted = co_await platform::attempt(
          platform::withTimeout(self->platformVpn_.restartUsageTrackingIfNeeded(), kEngineUpkeepLimit));
      if (alive.expired()) co_return;
      (void)restarted;  // upkeep only: a slow or failing engine changes nothing here
      auto refreshed = co_await platform::attempt(
          platform::withTimeout(self->platformVpn_.refreshConnectionMetrics(), kEngineUpkeepLimit));
      if (alive.expired()) co_return;
      (void)refreshed;
      self->count();
      co_return;
    }
    // B3
    AppLogger::info("Platform sync: connected but UI stale (" + vpnStageWord(r.stage) + " / " +
                        toString(r.connectionState) + ") — reconciling (origin=sync)",
                    kVpnLifecycleTimersCategory);
    // Cleared before the stage is announced, so that the handler does not meet marks of an earlier
    // disconnect or cancel. An example is an engine that reports connected while the recorded
    // stage is still authenticating.
    r.isDisconnecting = false;
    r.connectCancelRequested = false;
    r.isForceDisconnecting = false;
    cb.handleVpnStateChange(VpnStage::connected, "sync");
    self->count();
    co_return;
  }
  // C
  const bool userConnect = cb.isUserConnectInProgress && cb.isUserConnectInProgress();
  // While the user is connecting, an engine that is not up yet is no lost session, so nothing is
  // taken down. With no session on show there is nothing to correct either.
  if (self->showsSession() && !userConnect) {
    AppLogger::info("Platform sync: UI connected but platform disconnected — reconciling (origin=sync)", kVpnLifecycleTimersCategory);
    cb.handleVpnStateChange(VpnStage::disconnected, "sync");
  }
  self->count();
}

// ---------------------------------------------------------------------------
// Health and metrics.

void VpnLifecycleTimers::startHealthCheckTimer() {
  // The setting is in minutes and the timer in milliseconds: the default 5 becomes 300000.
  const auto minutes = metrics_.configuredPositive("health_check_interval_minutes", 5);
  healthTimer_ = platform::Timer::periodic(platform::Millis(minutes * 60'000), [this] {
    platform::spawn(performHealthCheck());
  });
}

// Works on the recorded state alone and does not ask the engine. It makes sure that a connected
// session has its clock and its duration ticker, and reports a failure instead of letting it
// escape.
platform::Task<void> VpnLifecycleTimers::performHealthCheck() {
  try {
    metrics_.count("health_checks");
    if (runtime_.connectionState == S::connected) {
      VpnRuntimeConnectionDuration::ensureConnectedClock(runtime_);
      if (callbacks_.ensureConnectionDurationTicker) callbacks_.ensureConnectionDurationTicker();
    }
  } catch (...) {
    if (callbacks_.addRecentError) callbacks_.addRecentError("Health check failed", errorText(std::current_exception()));
  }
  co_return;
}

void VpnLifecycleTimers::startMetricsTimer() {
  const auto minutes = metrics_.configuredPositive("metrics_save_interval_minutes", 10);
  metricsTimer_ = platform::Timer::periodic(platform::Millis(minutes * 60'000), [this] {
    // Both saves are started without waiting, so neither delays the other. A callback that is not
    // set is skipped.
    if (callbacks_.saveMetrics) platform::spawn(callbacks_.saveMetrics());
    if (callbacks_.saveConnectionHistory) platform::spawn(callbacks_.saveConnectionHistory());
  });
}

// ---------------------------------------------------------------------------
// Connection watchdogs.

void VpnLifecycleTimers::startConnectionTimeout() {
  // Stops the watchdogs of an earlier attempt, which could otherwise fire into the new one. The
  // handshake watchdog looks for progress, the other for a finished connection, and each has its
  // own limit.
  cancelConnectionTimeout();
  handshakeProgressTimer_ = platform::Timer::oneShot(kHandshakeProgressTimeout, [this] {
    platform::spawn(handshakeWatchdogFired(this, alive_.token()));
  });
  connectionTimeoutTimer_ = platform::Timer::oneShot(kConnectionTimeout, [this] {
    platform::spawn(connectionWatchdogFired(this, alive_.token()));
  });
}

void VpnLifecycleTimers::cancelConnectionTimeout() {
  connectionTimeoutTimer_.cancel();
  handshakeProgressTimer_.cancel();
}

platform::Task<void> VpnLifecycleTimers::connectionWatchdogFired(VpnLifecycleTimers* self,
                                                                 platform::AliveToken alive) {
  auto& r = self->runtime_;
  std::exception_ptr failure;
  try {
    // The query is made directly and not through lockHeld, so that a throwing lock service reaches
    // the failure path below instead of passing for "no switch".
    if (self->locks_.isOperationActive("switch_server")) {
      AppLogger::info("Connection watchdog fired during server switch; suppressing timeout handling", kVpnLifecycleTimersCategory);
      co_return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    // Taken before the wait, so the decision rests on the state at the moment the watchdog fired.
    const bool underWay = self->attemptUnderWay();
    auto connected = co_await platform::attempt(self->callbacks_.isActuallyConnected());
    if (alive.expired()) co_return;
    if (!connected) {
      failure = connected.error();
    } else if (connected.value()) {
      if (r.connectionState == S::connected && r.stage == VpnStage::connected) {
        AppLogger::info("Connection watchdog fired but baseline connected; suppressing timeout", kVpnLifecycleTimersCategory);
        co_return;
      }
      AppLogger::info("Connection watchdog: platform connected but UI stuck (" + vpnStageWord(r.stage) + " / " +
                          toString(r.connectionState) + ") — reconciling",
                      kVpnLifecycleTimersCategory);
      // The same repair as in the sync: old disconnect and cancel marks go first, then connected
      // is announced, here with "watchdog" as the source.
      r.isDisconnecting = false;
      r.connectCancelRequested = false;
      r.isForceDisconnecting = false;
      self->callbacks_.handleVpnStateChange(VpnStage::connected, "watchdog");
      co_return;
    } else if (!underWay) {
      // The attempt had already ended by the time the timer fired, so there is nothing to time
      // out.
      AppLogger::info("Connection watchdog fired but state=" + toString(r.connectionState) + "; ignoring", kVpnLifecycleTimersCategory);
      co_return;
    } else {
      AppLogger::error("Connection watchdog timeout (" + std::to_string(kConnectionTimeout.count() / 1000) +
                           "s)  escalating to timeout handler",
                       kVpnLifecycleTimersCategory);
      co_await self->handleConnectionTimeout();
      co_return;
    }
  }
  AppLogger::error("Connection watchdog check failed: " + errorText(failure), kVpnLifecycleTimersCategory);
  // A check that failed is treated as a timeout, unless a switch is running. lockHeld is used here
  // because it cannot throw again.
  if (self->lockHeld("switch_server")) {
    AppLogger::info("Connection watchdog exception during server switch; suppressing timeout handling", kVpnLifecycleTimersCategory);
    co_return;
  }
  co_await self->handleConnectionTimeout();
}

platform::Task<void> VpnLifecycleTimers::handleConnectionTimeout() {
  // Tested once more because a switch may have begun while the watchdog was waiting for the
  // platform's answer.
  if (lockHeld("switch_server")) {
    AppLogger::info("Connection timeout fired during server switch — suppressing escalation", kVpnLifecycleTimersCategory);
    co_return;
  }
  try {
    // -1 in the log means that no disconnect has been recorded; one made 12 seconds ago gives 12.
    std::int64_t age = -1;
    if (runtime_.lastDisconnectAt)
      age = std::chrono::duration_cast<std::chrono::seconds>(WallTimes::now() - *runtime_.lastDisconnectAt).count();
    AppLogger::error("Connection timeout (last_disconnect_origin=" + runtime_.lastDisconnectOrigin.value_or("none") +
                         ", last_disconnect_age=" + std::to_string(age) + "s)",
                     kVpnLifecycleTimersCategory);
  } catch (...) {
    // Building the detailed line may throw; the short one takes its place, so the error handler
    // below is still called.
    AppLogger::error("Connection timeout", kVpnLifecycleTimersCategory);
  }
  if (callbacks_.handleConnectionError) platform::spawn(callbacks_.handleConnectionError("Connection timeout"));
}

platform::Task<void> VpnLifecycleTimers::handshakeWatchdogFired(VpnLifecycleTimers* self,
                                                                platform::AliveToken alive) {
  auto& r = self->runtime_;
  // Any sign of progress or of a connection ends the check before locks or platform are asked.
  if (r.handshakeProgressed || r.connectionState == S::connected || r.stage == VpnStage::connected) co_return;
  std::exception_ptr failure;
  bool underWay = false;
  try {
    // Wider than attemptUnderWay: the flag and the two locks also cover an attempt whose state or
    // stage does not show it yet. Unlike the connection watchdog, this one stays active during a
    // server switch.
    underWay = self->attemptUnderWay() || r.isConnecting || self->locks_.isOperationActive("connect_vpn") ||
               self->locks_.isOperationActive("switch_server");
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    if (!underWay) co_return;
    auto connected = co_await platform::attempt(self->callbacks_.isActuallyConnected());
    if (alive.expired()) co_return;
    if (!connected) {
      failure = connected.error();
    } else {
      // The platform has the last word: if it is connected, the attempt is not failed, even though
      // the recorded state lags behind.
      if (connected.value()) co_return;
      AppLogger::error("Handshake progress timeout (" + std::to_string(kHandshakeProgressTimeout.count() / 1000) +
                           "s) — no wait_connection/authenticating; failing as unreachable",
                       kVpnLifecycleTimersCategory);
      // Awaited, so that an error raised by the handler itself is logged below.
      auto handled = co_await platform::attempt(self->callbacks_.handleConnectionError("Server unreachable"));
      if (alive.expired()) co_return;
      if (!handled) failure = handled.error();
    }
  }
  // A failed check is only logged here and does not fail the attempt; the connection watchdog has
  // its own timer, which this path does not touch.
  if (failure) AppLogger::error("Handshake progress watchdog failed: " + errorText(failure), kVpnLifecycleTimersCategory);
}

}  // namespace nelvo
