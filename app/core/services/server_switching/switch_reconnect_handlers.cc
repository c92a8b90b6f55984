/*
 * Brings a reconnect to its end once the wait is over. The success side waits for the new tunnel
 * to be the applied state, selects the server really connected, reports it and clears the switch
 * UI. The failure side first looks for a tunnel that is up after all, then sorts the error by its
 * text and either fails over, retries or gives up. Both work on the shared run context; a failover
 * replaces its target, so later steps name the new server. A failed retry goes straight to the
 * final failure and is not classified again.
 */
#include "core/services/server_switching/switch_reconnect_handlers.h"

#include "core/events/app_event_bus.h"
#include "core/managers/server_selection_guard.h"
#include "core/services/server_switching/switch_event_publisher.h"
#include "core/services/cache/standardized_server_list_cache_service.h"
#include "core/services/server_switching/switch_connect_facade.h"
#include "core/services/vpn/server_switch_state_store.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "core/utils/text_utils.h"
#include "platform/async/attempt.h"
#include "platform/async/delay.h"

namespace nelvo {

namespace {
constexpr const char* kSwitchReconnectHandlersCategory = "server_switch";

// Selects the server actually connected when it differs from the target and
// the list knows it, otherwise the target.
platform::Task<std::string> selectActualOrTarget(std::shared_ptr<SwitchEngine> engine,
                                                 std::shared_ptr<SwitchRunContext> run, bool targetWhenUnknown) {
  std::optional<std::string> actualId;
  if (engine->runtime().connectedServer) actualId = engine->runtime().connectedServer->id;
  // The id returned for reporting can differ from the server selected: with target "b" and "c"
  // connected, "c" is returned even if the list does not know it, while the selection then goes to
  // "b" or, with targetWhenUnknown false, stays untouched.
  const std::string newServerId = actualId.value_or(run->target->id);
  if (actualId && *actualId != run->target->id) {
    VpnServerRow actual = engine->deps->serverListCache->getServerById(*actualId);
    if (actual) co_await SwitchEngine::selectAndRemember(engine, actual);
    else if (targetWhenUnknown) co_await SwitchEngine::selectAndRemember(engine, run->target);
  } else if (targetWhenUnknown) {
    co_await SwitchEngine::selectAndRemember(engine, run->target);
  }
  co_return newServerId;
}

}  // namespace

SwitchErrorClass classifySwitchError(const std::string& errorText) {
  // The order matters when a text matches twice: "AUTH_FAILED after connection timeout" is an
  // authentication error and leads to a failover, not to giving up. A text such as "Connection
  // timeout: ..." alone is terminal, and "user_cancel" falls through to other, where the retry
  // recognises the cancel itself.
  const std::string lower = text::lower(errorText);
  if (text::contains(lower, "authentication failed") || text::contains(lower, "auth_failed"))
    return SwitchErrorClass::authentication;
  if (text::contains(lower, "connection timeout") || text::contains(lower, "server unreachable"))
    return SwitchErrorClass::terminal;
  return SwitchErrorClass::other;
}

platform::Task<void> SwitchReconnectSuccessHandler::finalize(std::shared_ptr<SwitchEngine> engine,
                                                             std::shared_ptr<SwitchRunContext> run,
                                                             std::chrono::microseconds duration) {
  // Whichever of the engine and the state machine reported first, the
  // switch is complete only once the new tunnel is the applied state.
  bool applied = co_await SwitchEngine::untilConnectedApplied(engine, run->cancel);
  (void)applied;
  const std::string newServerId = co_await selectActualOrTarget(engine, run, true);
  // The id comes from the selection above, so the event names the server really in use, which need
  // not be the one requested.
  engine->ui.emitSwitchCompleted(newServerId, true, std::nullopt, duration);
  engine->ui.stopConnectingFeedback();
  engine->ui.showPhase(SwitchPhase::finalizing);
  engine->ui.clearSwitchMask();
  // The session keeps its switch id until the kill switch step is done. An error raised here goes
  // back to the reconnect phase, which treats it like a failed reconnect unless the run was
  // cancelled.
  co_await engine->killSwitch.armForSwitchGap("post-connect", run->killSwitchEnabled);
  engine->session->activeSwitchId.reset();
  AppLogger::info("Switch " + run->switchId + " completed on " + newServerId, kSwitchReconnectHandlersCategory);
}

// Ends the switch as a success although an error was raised. Unlike the success handler it reports
// no duration, does not arm the kill switch, and changes the selection only if the connected
// server is a known one other than the target.
platform::Task<void> SwitchReconnectFailureHandler::lateConnected(std::shared_ptr<SwitchEngine> engine,
                                                                  std::shared_ptr<SwitchRunContext> run) {
  bool applied = co_await SwitchEngine::untilConnectedApplied(engine, run->cancel);
  (void)applied;
  const std::string newServerId = co_await selectActualOrTarget(engine, run, false);
  engine->ui.emitSwitchCompleted(newServerId, true);
  engine->ui.stopConnectingFeedback();
  engine->ui.showPhase(SwitchPhase::finalizing);
  engine->ui.clearSwitchMask();
  engine->session->activeSwitchId.reset();
}

platform::Task<VpnServerRow> SwitchReconnectFailureHandler::_selectAlternateAfterAuthFailure(
    std::shared_ptr<SwitchEngine> engine, std::shared_ptr<SwitchRunContext> run) {
  VpnServerRow candidate;
  try {
    auto& store = *engine->deps->serverListStore;
    const std::string targetId = run->target->id;
    // The refused server is demoted before the pick and also added to the exclusions by hand, so
    // it stays out whatever the list of demoted ids contains. The demotion remains even when no
    // alternate turns up.
    store.demoteLocally(targetId);
    std::set<std::string> excluded = store.locallyDemotedIds();
    excluded.insert(targetId);
    candidate = ServerSelectionGuard::pickAutoSelectServer(store.servers(), excluded);
    if (!candidate || candidate->id == targetId) co_return nullptr;
    // From here on the alternate is the run's target: the retry, its event filter and the final
    // report all read it from the run. The publisher is told as well, so that a completion from
    // the connected stage names the same server.
    run->target = candidate;
    engine->deps->events->setActiveSwitchTarget(candidate->id);
    engine->deps->switchStateStore->beginUiSwitch(candidate->id);
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("No alternate server after the authentication failure: ") + e.what(), kSwitchReconnectHandlersCategory);
    co_return nullptr;
  }
  // Stands outside the try block: an error while selecting reaches the caller instead of being
  // read as "no alternate".
  co_await SwitchEngine::selectAndRemember(engine, candidate);
  co_return candidate;
}

platform::Task<bool> SwitchReconnectFailureHandler::retry(std::shared_ptr<SwitchEngine> engine,
                                                          std::shared_ptr<SwitchRunContext> run,
                                                          SessionStartIntent startIntent) {
  // Gives the failed attempt time to wind down. The polling that follows makes at most 450 pauses
  // of 100 ms (45,000 / 100), and cancelling the run ends either kind of pause early.
  co_await switchPause(kRetryPause, run->cancel);
  // The connect that failed may still run its own second attempt (fresh
  // credentials after a refused password, a fresh profile). Over a slow
  // network that takes longer than the pause: wait for it to end rather than
  // find "connect_vpn" held and give up on a server that would work.
  for (platform::Millis waited{0}; engine->held("connect_vpn") && waited < kRetryWait; waited += kConnectEndPoll)
    co_await switchPause(kConnectEndPoll, run->cancel);
  const auto& r = engine->runtime();
  // Needs both the cancel flag and a user origin; a cancel flag left by something else does not
  // stop the retry. It returns true because a cancel by the user is no error for the caller.
  if (r.connectCancelRequested && UnifiedVpnService::isUserDisconnectOrigin(r.lastDisconnectOrigin.value_or(""))) {
    engine->ui.emitSwitchCompleted(run->target->id, false, std::string("user_cancel"));
    engine->ui.stopConnectingFeedback();
    engine->ui.showPhase(SwitchPhase::finalizing);
    engine->ui.clearSwitchMask();
    engine->session->activeSwitchId.reset();
    co_return true;
  }
  // That second attempt may have brought a tunnel up after all.
  const bool upAfterWait = co_await SwitchEngine::baselineConnected(engine);
  if (upAfterWait) {
    co_await lateConnected(engine, run);
    co_return true;
  }
  co_await SwitchEngine::selectAndRemember(engine, run->target);

  // The subscriptions are made only now, after the pauses, so events that belong to the failed
  // attempt's end are not taken for the retry's result, and before the connect, so a quick result
  // is not lost.
  SwitchSignal outcome;
  auto& bus = *engine->deps->bus;
  platform::Subscription states =
      bus.subscribeToType<VpnStateChangedEvent>([outcome](const VpnStateChangedEvent& e) mutable {
        if (e.newState == VpnStage::connected) outcome.complete(true);
        else if (e.newState == VpnStage::error || e.newState == VpnStage::denied ||
                 e.newState == VpnStage::noConnection)
          outcome.complete(false);
      });
  // Read after a possible failover, so completions are matched against the alternate and not the
  // server that refused the login.
  const std::string targetId = run->target->id;
  platform::Subscription connections =
      bus.subscribeToVpnConnectionCompleted([outcome, targetId](const VpnConnectionCompletedEvent& e) mutable {
        if (e.serverId && *e.serverId == targetId) outcome.complete(e.success);
      });
  platform::Subscription disconnections =
      bus.subscribeToVpnDisconnectionCompleted([outcome](const VpnDisconnectionCompletedEvent&) mutable {
        outcome.complete(false);
      });

  bool succeeded = false;
  std::exception_ptr cancelled;
  // Completing with false at once makes the wait below return without delay, and the retry then
  // ends in the final failure.
  if (engine->held("connect_vpn") || engine->storeStage() == VpnStage::reconnect) {
    AppLogger::info("Switch retry skipped: a connect is running or the engine reconnects by itself", kSwitchReconnectHandlersCategory);
    outcome.complete(false);
  } else if (!run->cancel.isCancelled()) {
    platform::Task<SwitchConnectResult> connecting = engine->deps->switchConnect->connectSeamless(startIntent);
    auto connected = co_await platform::attempt(std::move(connecting));
    // A connect that returns neither success nor an error leaves the signal open, and the events
    // decide. A suppressed one counts as failed, since no tunnel will come of it.
    if (!connected) outcome.complete(false);
    else if (connected.value().suppressed || (!connected.value().success && connected.value().error))
      outcome.complete(false);
  }
  auto waited = co_await platform::attempt(outcome.wait(kRetryWait, run->cancel));
  // Running out of time gives no value and counts as failure. An error is kept only if the run was
  // cancelled; other errors from the wait also count as plain failure.
  if (waited) succeeded = waited.value().value_or(false);
  else if (run->cancel.isCancelled()) cancelled = waited.error();
  // The subscriptions end before the error is raised or the final failure runs, because that one
  // forces a disconnect whose events would otherwise still arrive here.
  states.cancel();
  connections.cancel();
  disconnections.cancel();
  // A cancelled run leaves here without the final failure, so the tunnel is not forced down and no
  // "retry_failed" is reported for it.
  if (cancelled) std::rethrow_exception(cancelled);
  if (!succeeded) {
    co_await finalFailure(engine, run);
    co_return false;
  }
  bool applied = co_await SwitchEngine::untilConnectedApplied(engine, run->cancel);
  (void)applied;
  engine->ui.emitSwitchCompleted(run->target->id, true, std::nullopt, std::chrono::microseconds(0));
  engine->ui.showPhase(SwitchPhase::finalizing);
  engine->ui.clearSwitchMask();
  engine->ui.stopConnectingFeedback();
  engine->ui.clearSwitchMask();
  engine->session->activeSwitchId.reset();
  co_return true;
}

platform::Task<void> SwitchReconnectFailureHandler::finalFailure(std::shared_ptr<SwitchEngine> engine,
                                                                 std::shared_ptr<SwitchRunContext> run) {
  // The kill switch step comes before the forced disconnect, so that it is done by the time the
  // tunnel is taken down.
  co_await engine->killSwitch.armForSwitchGap("after failure", run->killSwitchEnabled);
  platform::Task<void> forcing = engine->vpn().forceDisconnect();
  // An error from the disconnect is dropped on purpose; the report, the locks and the UI below
  // must be dealt with in either case.
  auto forced = co_await platform::attempt(std::move(forcing));
  (void)forced;
  engine->ui.emitSwitchCompleted(run->target->id, false, std::string("retry_failed"));
  // The switch's own lock goes as the run that holds it; locks of running
  // connects stay with them.
  engine->locks().releaseLock("switch_server", run->switchLock);
  engine->locks().releaseCategoryLocks(OperationCategory::connection);
  engine->ui.stopConnectingFeedback();
  engine->ui.clearSwitchMask();
  engine->session->activeSwitchId.reset();
}

platform::Task<bool> SwitchReconnectFailureHandler::handle(std::shared_ptr<SwitchEngine> engine,
                                                           std::shared_ptr<SwitchRunContext> run,
                                                           std::exception_ptr error) {
  // Checked before the error is looked at: a tunnel that is up outweighs whatever the error says.
  const bool up = co_await SwitchEngine::baselineConnected(engine);
  if (up) {
    co_await lateConnected(engine, run);
    co_return true;
  }
  const auto kind = classifySwitchError(errorText(error));
  if (kind == SwitchErrorClass::authentication) {
    VpnServerRow alternate = co_await _selectAlternateAfterAuthFailure(engine, run);
    if (alternate) {
      AppLogger::info("Switch fails over to " + alternate->id + " after an authentication failure", kSwitchReconnectHandlersCategory);
      bool retried = co_await retry(engine, run, SessionStartIntent::failover);
      co_return retried;
    }
    // Without an alternate there is no second try, as the same server has just refused the
    // credentials.
    co_await finalFailure(engine, run);
    co_return false;
  }
  if (kind == SwitchErrorClass::terminal) {
    co_await finalFailure(engine, run);
    co_return false;
  }
  bool retried = co_await retry(engine, run, SessionStartIntent::switch_);
  co_return retried;
}

}  // namespace nelvo
