/*
 * Runs the reconnect half of a switch: run checks for a cancel, execute subscribes to the bus,
 * starts the connect and waits, and the result goes to the success or failure handler. One signal
 * ties it together; bus events, a periodic probe and connect errors settle it, and the wait reads
 * it. Several places may start the connect, so the kickoff flags in the shared run context say
 * whether one has begun and whether it needs another go. Two delayed watchdogs step in when no
 * connect is running. The subscriptions must exist before the kickoff, and reconnectSettled must
 * be set before the outcome is handled.
 */
#include "core/services/server_switching/switch_reconnect_phase.h"

#include "core/events/app_event_bus.h"
#include "core/services/platform_vpn/platform_vpn_service.h"
#include "core/services/server_switching/switch_reconnect_handlers.h"
#include "core/services/server_switching/switch_connect_facade.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"
#include "platform/async/delay.h"
#include "platform/async/errors.h"
#include "platform/async/spawn.h"

namespace nelvo {

namespace {
constexpr const char* kSwitchReconnectPhaseCategory = "server_switch";
using S = VpnConnectionState;
}  // namespace

// ---------------------------------------------------------------------------
// Engine locks and handles.

SwitchReconnectEngineLocks SwitchReconnectEngineLocks::read(const SwitchEngine& engine) {
  // Takes flags, locks and lock ages together, so that the stale checks judge one moment instead
  // of values that change between calls.
  SwitchReconnectEngineLocks s;
  const auto& r = engine.runtime();
  s.isConnecting = r.isConnecting;
  s.isDisconnecting = r.isDisconnecting;
  s.connectLockActive = engine.held("connect_vpn");
  s.disconnectLockActive = engine.held("disconnect_vpn");
  s.connectLockAge = engine.locks().getOperationDuration("connect_vpn");
  s.disconnectLockAge = engine.locks().getOperationDuration("disconnect_vpn");
  return s;
}

bool SwitchReconnectEngineLocks::staleConnectLock() const {
  // A held lock is stale only if neither a connect nor a disconnect is flagged as running and its
  // age is known and above kStaleAfter. Without an age the answer is no, so a lock is not taken
  // over on a guess.
  return connectLockActive && !isConnecting && !isDisconnecting && connectLockAge && *connectLockAge > kStaleAfter;
}

bool SwitchReconnectEngineLocks::staleDisconnectLock() const {
  return disconnectLockActive && !isDisconnecting && !isConnecting && disconnectLockAge &&
         *disconnectLockAge > kStaleAfter;
}

void SwitchReconnectEventHandles::dispose() {
  // Ends all three subscriptions and the probe timer, after which nothing here settles the signal
  // any more except a connect or probe already started.
  stateChanges.cancel();
  connectionCompleted.cancel();
  disconnectionCompleted.cancel();
  baselineTimer.cancel();
}

// ---------------------------------------------------------------------------
// Starting connects.

void SwitchReconnectPhase::startConnect(const std::shared_ptr<SwitchEngine>& engine,
                                        const std::shared_ptr<SwitchRunContext>& run,
                                        std::optional<SwitchSignal> signal) {
  // A cancelled run starts no more connects, whichever event or watchdog asks for one.
  if (run->cancel.isCancelled()) return;
  std::function<void(std::exception_ptr)> onFailure;
  // With a signal, a connect error ends the wait at once. Without one, as in the forced fallback,
  // the error does not reach the wait, which goes on until an event, the probe or its time limit.
  if (signal) onFailure = [signal](std::exception_ptr e) mutable { signal->fail(e); };
  trackSeamlessKickoff(run, engine->deps->switchConnect->connectSeamless(SessionStartIntent::switch_), std::move(onFailure));
}

bool SwitchReconnectPhase::releaseIfStale(SwitchEngine& engine, const char* lock) {
  // Does not judge the age itself; callers decide that. A release can be refused while an
  // operation still owns the lock, so the lock is read again, and only true allows a new connect.
  engine.locks().releaseLock(lock);
  const bool gone = !engine.held(lock);
  if (!gone) AppLogger::info(std::string("Lock ") + lock + " still owned by its running operation; no connect started",
                             kSwitchReconnectPhaseCategory);
  return gone;
}

// ---------------------------------------------------------------------------
// The wait.

SwitchReconnectEventHandles SwitchReconnectPhase::attach(const std::shared_ptr<SwitchEngine>& engine,
                                                         const std::shared_ptr<SwitchRunContext>& run,
                                                         SwitchSignal signal) {
  SwitchReconnectEventHandles h;
  auto& bus = *engine->deps->bus;
  // The handlers hold the engine and the run by shared pointer, so both outlive the subscription.
  // The isCurrent check drops events that arrive once another switch has taken over.
  h.stateChanges = bus.subscribeToType<VpnStateChangedEvent>([engine, run, signal](const VpnStateChangedEvent& e) mutable {
    if (!engine->isCurrent(*run)) return;
    if (e.newState == VpnStage::connected) signal.complete();
    else if (e.newState == VpnStage::error || e.newState == VpnStage::denied || e.newState == VpnStage::noConnection)
      signal.fail("Connection failed: " + vpnStageWord(e.newState));
  });
  h.connectionCompleted = bus.subscribeToVpnConnectionCompleted(
      [engine, run, signal](const VpnConnectionCompletedEvent& e) mutable {
        // Only news about this run's target, while the run is the current
        // switch, decides it: a connect of another server is not this
        // switch's success.
        if (!engine->isCurrent(*run)) return;
        const bool forTarget = e.serverId && run->target && *e.serverId == run->target->id;
        if (!forTarget) return;
        if (e.success) signal.complete();
        else signal.fail("Connection failed: " + e.error.value_or("unknown"));
      });
  h.disconnectionCompleted = bus.subscribeToVpnDisconnectionCompleted(
      [engine, run, signal](const VpnDisconnectionCompletedEvent&) mutable {
        if (!engine->isCurrent(*run)) return;
        // Before the kickoff, a finished disconnect is the old tunnel going down, which is the cue
        // to connect. After it, the same event means the new attempt was lost and fails the wait.
        if (!run->kickoffStarted) {
          const bool suppress =
              UnifiedVpnService::shouldSuppressReconnectAfterDisconnect(engine->runtime().lastDisconnectOrigin);
          if (suppress) {
            // Setting aborted as well as failing the signal lets the kickoff, if it has yet to
            // run, see the cancel and report it instead of connecting.
            run->aborted = true;
            signal.fail("user_cancel");
          } else {
            startConnect(engine, run, signal);
          }
          return;
        }
        signal.fail("Connection failed during server switch");
      });
  return h;
}

platform::Timer SwitchReconnectPhase::startBaselineWatcher(const std::shared_ptr<SwitchEngine>& engine,
                                                           SwitchSignal signal) {
  // The coroutine is a static function with value parameters because a coroutine lambda's captures
  // live in the closure, not in the frame, and could be gone when the probe resumes.
  struct Tick {
    static platform::Task<void> probe(std::shared_ptr<SwitchEngine> engine, SwitchSignal signal) {
      if (signal.isCompleted()) co_return;
      bool up = co_await SwitchEngine::baselineConnected(engine);
      if (up) signal.complete();
    }
  };
  return platform::Timer::periodic(kBaselinePeriod, [engine, signal] {
    // The probe catches a tunnel that came up without any event. The signal is checked here and
    // again in the probe, since it may be settled between the tick and the start of the task.
    if (signal.isCompleted()) return;
    platform::spawn(Tick::probe(engine, signal));
  });
}

platform::Task<void> SwitchReconnectPhase::waitForConnected(std::shared_ptr<SwitchEngine> engine,
                                                            std::shared_ptr<SwitchRunContext> run, SwitchSignal signal) {
  // A failed signal or a cancelled run raises out of this line. No value means the time ran out,
  // and one last probe then decides, in case the tunnel came up just before the limit.
  std::optional<bool> outcome = co_await signal.wait(kConnectWait, run->cancel);
  if (outcome) co_return;
  bool up = co_await SwitchEngine::baselineConnected(engine);
  if (up) co_return;
  // The failure handler reads this text: "connection timeout" puts the error in the terminal
  // class, so a full wait is not followed by a retry.
  throw platform::TimeoutError("Connection timeout: the new server did not come up within 45 s");
}

// ---------------------------------------------------------------------------
// Kickoff and watchdogs.

bool SwitchReconnectPhase::shouldAbortReconnectForUserCancel(SwitchEngine& engine, SwitchRunContext& run) {
  // Only reports the cancel and marks the run; the caller must finish the UI, the session and the
  // locks.
  if (engine.userCancelRequested() || run.aborted) {
    run.aborted = true;
    engine.ui.emitSwitchCompleted(run.target->id, false, std::string("user_cancel"));
    return true;
  }
  return false;
}

void SwitchReconnectPhase::_tryHardReconnect(const std::shared_ptr<SwitchEngine>& engine,
                                             const std::shared_ptr<SwitchRunContext>& run, SwitchSignal signal) {
  try {
    const auto& r = engine->runtime();
    const bool switchContext = engine->held("switch_server") || engine->isCurrent(*run);
    const bool idle = !r.isConnecting && !r.isDisconnecting;
    const bool connectLock = engine->held("connect_vpn");
    const bool disconnectLock = engine->held("disconnect_vpn");
    // Applies only when a connect or disconnect lock is held although neither is flagged as
    // running and no kickoff has begun. In the ordinary case, with no lock held, it returns and
    // the kickoff starts the connect itself.
    if (!(switchContext && idle && (connectLock || disconnectLock) && !run->kickoffStarted)) return;
    bool gone = true;
    // The call stands left of &&, so the second lock is tried even when the first release was
    // refused.
    if (connectLock) gone = releaseIfStale(*engine, "connect_vpn") && gone;
    if (disconnectLock) gone = releaseIfStale(*engine, "disconnect_vpn") && gone;
    // A lock its running operation still owns is not ours to take over.
    if (!gone) return;
    startConnect(engine, run, signal);
  } catch (const std::exception& e) {
    // The error goes into the signal and not to the caller, so it surfaces in the wait like a
    // failed connect.
    signal.fail(std::current_exception());
  }
}

platform::Task<std::optional<bool>> SwitchReconnectPhase::kickoff(std::shared_ptr<SwitchEngine> engine,
                                                                  std::shared_ptr<SwitchRunContext> run,
                                                                  SwitchSignal signal) {
  co_await engine->killSwitch.armForSwitchGap(run->alwaysEnableKillSwitchOnSwitch ? "always" : "switch",
                                              run->killSwitchEnabled);
  // Clears a cancel flag that did not come from the user first, so that the check below reacts
  // only to a real request or an aborted run.
  engine->clearNonUserCancelFlag();
  const bool cancelled = engine->userCancelRequested() || run->aborted;
  if (cancelled) {
    run->aborted = true;
    engine->ui.emitSwitchCompleted(run->target->id, false, std::string("user_cancel"));
    engine->ui.stopConnectingFeedback();
    engine->ui.showPhase(SwitchPhase::finalizing);
    engine->ui.clearSwitchMask();
    engine->releaseRunLocks(*run);
    // No value tells execute that the user cancelled and that the event, the UI and the run's
    // locks are already dealt with; it is not an error.
    co_return std::nullopt;
  }
  run->cancel.throwIfCancelled();
  _tryHardReconnect(engine, run, signal);
  // The connect may already have been started by the disconnect event or the call just above. A
  // second one follows only if the first asked for a retry and nothing is in flight, locked or
  // flagged as connecting; otherwise watching it is enough.
  if (run->kickoffStarted) {
    if (!run->kickoffNeedsRetry || run->kickoffInFlight || engine->held("connect_vpn") ||
        engine->runtime().isConnecting) {
      scheduleKickoffObservation(engine, run);
      co_return true;
    }
    // Both flags are reset so that the new connect counts as a first kickoff.
    run->kickoffStarted = false;
    run->kickoffNeedsRetry = false;
  }
  startConnect(engine, run, signal);
  schedulePostKickoffCheck(engine, run, signal);
  scheduleKickoffObservation(engine, run);
  co_return true;
}

platform::Task<void> SwitchReconnectPhase::later(std::shared_ptr<SwitchEngine> engine,
                                                 std::shared_ptr<SwitchRunContext> run,
                                                 std::optional<SwitchSignal> signal, bool postKickoff) {
  // Cancelling the run ends the pause with an error, which attempt catches, so the watchdog leaves
  // quietly.
  auto waited = co_await platform::attempt(switchPause(kWatchdogDelay, run->cancel));
  if (!waited || run->reconnectSettled) co_return;  // cancelled, or the outcome is being handled
  try {
    if (postKickoff) {
      // The signal is only read on this path; the observation passes none, so postKickoff must not
      // be true without one.
      if (!engine->isCurrent(*run) || signal->isCompleted()) co_return;
      auto locks = SwitchReconnectEngineLocks::read(*engine);
      // Connects straight away if nothing is running or locked. Otherwise only a stale lock gives
      // a reason to act, and just that lock is named for release: with a stale "connect_vpn", the
      // "disconnect_vpn" lock is left alone.
      if (!locks.isConnecting && !locks.isDisconnecting && !locks.connectLockActive && !locks.disconnectLockActive)
        _fallbackKickoff(engine, run, *signal);
      else if (locks.staleConnectLock())
        _fallbackKickoff(engine, run, *signal, true, false);
      else if (locks.staleDisconnectLock())
        _fallbackKickoff(engine, run, *signal, false, true);
    } else {
      if (!engine->runtime().isConnecting && !engine->held("connect_vpn")) _maybeForceFallbackKickoff(engine, run);
    }
  } catch (...) {
    // A watchdog that cannot start a connect leaves the switch to its own wait limit, which reports the outcome.
  }
}

void SwitchReconnectPhase::scheduleKickoffObservation(const std::shared_ptr<SwitchEngine>& engine,
                                                      const std::shared_ptr<SwitchRunContext>& run) {
  platform::spawn(later(engine, run, std::nullopt, false));
}

void SwitchReconnectPhase::schedulePostKickoffCheck(const std::shared_ptr<SwitchEngine>& engine,
                                                    const std::shared_ptr<SwitchRunContext>& run, SwitchSignal signal) {
  platform::spawn(later(engine, run, signal, true));
}

void SwitchReconnectPhase::_maybeForceFallbackKickoff(const std::shared_ptr<SwitchEngine>& engine,
                                                      const std::shared_ptr<SwitchRunContext>& run) {
  try {
    if (run->cancel.isCancelled() || run->reconnectSettled) return;
    const bool switchActive = engine->held("switch_server");
    const bool connectActive = engine->held("connect_vpn");
    const bool disconnectActive = engine->held("disconnect_vpn");
    const bool switchContextActive = switchActive || engine->isCurrent(*run);
    // After this, a cancel flag that is still set blocks every branch below, while one not set by
    // the user no longer stands in the way.
    engine->clearNonUserCancelFlag();
    const bool cancelRequested = engine->runtime().connectCancelRequested;
    auto locks = SwitchReconnectEngineLocks::read(*engine);
    if ((cancelRequested && engine->userCancelRequested()) || run->aborted) return;
    // Armed means a connect is in flight, or one was started and did not ask for a retry. With
    // kickoffStarted and kickoffNeedsRetry both true and nothing in flight, a new connect is
    // allowed.
    const bool alreadyArmed = run->kickoffInFlight || (run->kickoffStarted && !run->kickoffNeedsRetry);
    if (switchContextActive && !connectActive && !disconnectActive && !cancelRequested && !alreadyArmed) {
      startConnect(engine, run, std::nullopt);
    } else if (switchContextActive && locks.staleConnectLock() && !cancelRequested) {
      if (!releaseIfStale(*engine, "connect_vpn")) return;
      run->kickoffStarted = false;
      run->kickoffNeedsRetry = false;
      startConnect(engine, run, std::nullopt);
    } else if (switchContextActive && locks.staleDisconnectLock() && !cancelRequested) {
      // A lock that cannot be released still has an owner, so no connect is started against it.
      if (!releaseIfStale(*engine, "disconnect_vpn")) return;
      run->kickoffStarted = false;
      run->kickoffNeedsRetry = false;
      startConnect(engine, run, std::nullopt);
    }
  } catch (...) {
    // A watchdog that cannot start a connect leaves the switch to its own wait limit, which reports the outcome.
  }
}

void SwitchReconnectPhase::_fallbackKickoff(const std::shared_ptr<SwitchEngine>& engine,
                                            const std::shared_ptr<SwitchRunContext>& run, SwitchSignal signal,
                                            bool releaseConnectLock, bool releaseDisconnectLock) {
  // A kickoff that began and wants no retry is left alone; its own result or the wait limit
  // decides. The check comes before the releases so that its locks are not touched.
  if (run->kickoffStarted && !run->kickoffNeedsRetry) return;
  if (releaseConnectLock && !releaseIfStale(*engine, "connect_vpn")) return;
  if (releaseDisconnectLock && !releaseIfStale(*engine, "disconnect_vpn")) return;
  if (run->kickoffNeedsRetry) {
    run->kickoffStarted = false;
    run->kickoffNeedsRetry = false;
  }
  startConnect(engine, run, signal);
}

// ---------------------------------------------------------------------------
// The runner and the phase.

platform::Task<std::optional<std::chrono::microseconds>> SwitchReconnectPhase::execute(
    std::shared_ptr<SwitchEngine> engine, std::shared_ptr<SwitchRunContext> run) {
  // Taken before the kill switch step, so the reported duration covers that step as well as the
  // connect.
  const auto start = platform::Clock::current().monotonicNow();
  co_await engine->killSwitch.armForSwitchGap(run->alwaysEnableKillSwitchOnSwitch ? "always" : "switch",
                                              run->killSwitchEnabled);
  SwitchSignal signal;
  // Listening starts before the kickoff, because the old tunnel's disconnect can finish during it
  // and is itself able to start the connect.
  SwitchReconnectEventHandles handles = attach(engine, run, signal);
  handles.baselineTimer = startBaselineWatcher(engine, signal);
  // The error is held back so that the subscriptions and the timer are stopped before it is raised
  // again.
  auto started = co_await platform::attempt(kickoff(engine, run, signal));
  if (!started) {
    run->reconnectSettled = true;
    handles.dispose();
    std::rethrow_exception(started.error());
  }
  if (!started.value()) {
    handles.dispose();
    co_return std::nullopt;
  }
  auto waited = co_await platform::attempt(waitForConnected(engine, run, signal));
  // Set before anything else happens with the result, so a watchdog that wakes while the handlers
  // work starts no connect of its own.
  run->reconnectSettled = true;
  handles.dispose();
  // Raises the error of a failed wait, now that the handles are gone; on success the duration
  // follows.
  waited.take();
  co_return std::chrono::duration_cast<std::chrono::microseconds>(platform::Clock::current().monotonicNow() - start);
}

platform::Task<void> SwitchReconnectPhase::run(std::shared_ptr<SwitchEngine> engine,
                                               std::shared_ptr<SwitchRunContext> run) {
  // Once the old tunnel is down, a cancel flag not set by the user is cleared, so that it does not
  // end the switch in the next check.
  if (engine->vpn().currentState().state == S::disconnected) engine->clearNonUserCancelFlag();
  if (shouldAbortReconnectForUserCancel(*engine, *run)) {
    engine->ui.finalizeSwitchUi();
    engine->session->activeSwitchId.reset();
    engine->releaseRunLocks(*run);
    co_return;
  }
  engine->ui.showPhase(SwitchPhase::reconnecting);
  std::exception_ptr failure;
  auto executed = co_await platform::attempt(execute(engine, run));
  if (!executed) {
    // No value means the kickoff met a user cancel and has reported it, so only the session's
    // switch id is left to clear.
    failure = executed.error();
  } else if (!executed.value()) {
    engine->session->activeSwitchId.reset();
    co_return;
  } else {
    auto finalized = co_await platform::attempt(SwitchReconnectSuccessHandler::finalize(engine, run, *executed.value()));
    // An error while finalizing is treated like a failed reconnect. The failure handler looks for
    // a live tunnel first, so a switch whose tunnel is up can still end as a success.
    if (!finalized) failure = finalized.error();
  }
  if (!failure) co_return;
  // A cancelled run hands nothing to the failure handler: the recovery
  // takes over once the run has ended.
  run->cancel.throwIfCancelled();
  AppLogger::info("Switch " + run->switchId + " reconnect failed: " + errorText(failure), kSwitchReconnectPhaseCategory);
  bool absorbed = co_await SwitchReconnectFailureHandler::handle(engine, run, failure);
  // The caller gets the first failure, not what went wrong in the retry; the handler returns false
  // only after its final failure has run.
  if (!absorbed) std::rethrow_exception(failure);
}

}  // namespace nelvo
