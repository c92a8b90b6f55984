/*
 * Decides how a switch request that raised an error ends. It first asks whether the run already
 * announced its end and whether a tunnel is up; either can turn the error into a quiet completion.
 * Otherwise it tries one rescue connect, listening on the event bus for the result, and if that
 * brings nothing it reports the failure, releases the connection locks and raises the original
 * error again. The work sits in static coroutines that share the engine with the rest of the
 * switch.
 */
#include "core/services/server_switching/switch_outer_recovery.h"

#include "core/events/app_event_bus.h"
#include "core/services/server_switching/switch_connect_facade.h"
#include "core/services/server_switching/switch_event_publisher.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"

namespace nelvo {

namespace {
constexpr const char* kSwitchOuterRecoveryCategory = "server_switch";
}  // namespace

// Hands a copy of engine_ to a static coroutine, whose frame then owns it, so the task does not
// depend on this object staying alive.
platform::Task<void> SwitchOuterRecovery::handleSwitchFailure(VpnServerRow target, std::exception_ptr error,
                                                             std::optional<std::string> switchId) const {
  return recover(engine_, std::move(target), std::move(error), std::move(switchId));
}

platform::Task<bool> SwitchOuterRecovery::_attemptRescueReconnect(VpnServerRow target) const {
  return rescue(engine_, std::move(target));
}

platform::Task<void> SwitchOuterRecovery::recover(std::shared_ptr<SwitchEngine> engine, VpnServerRow target,
                                                  std::exception_ptr error, std::optional<std::string> switchId) {
  const std::string targetId = target ? target->id : "";
  AppLogger::info("Switch recovery for " + targetId + ": " + errorText(error), kSwitchOuterRecoveryCategory);
  // A run can announce its end and still raise: the 45 s bound may fire
  // between the connected stage's completion and the run's return. A second
  // completion would name the request's first target even after a failover.
  const std::optional<bool> announced =
      switchId ? engine->deps->events->announcedEnd(*switchId) : std::optional<bool>();
  if (announced)
    AppLogger::info("Switch " + *switchId + " already announced its end (success=" + (*announced ? "true" : "false") +
                        "); the recovery reports nothing more",
                    kSwitchOuterRecoveryCategory);
  const bool up = co_await SwitchEngine::baselineConnected(engine);
  // A tunnel that is up ends the request without an error even if the run announced a failure, and
  // an announced success does so even if the tunnel is not up. The completion event is sent only
  // when the run had announced nothing.
  if (up || announced.value_or(false)) {
    if (!announced) engine->ui.emitSwitchCompleted(targetId, true);
    engine->ui.finalizeSwitchUi();
    engine->locks().releaseLock("switch_server");
    engine->session->activeSwitchId.reset();
    co_return;
  }
  if (!announced) {
    // A successful rescue has already sent the completion, finished the UI and let go of the
    // switch lock, so nothing is left to do here.
    const bool rescued = co_await rescue(engine, target);
    if (rescued) co_return;
    engine->ui.emitSwitchCompleted(targetId, false, errorText(error));
  }
  engine->locks().releaseCategoryLocks(OperationCategory::connection);
  // A failing state request is only logged, so that the caller still receives the error that ended
  // the switch and not this one.
  try {
    engine->deps->requestVpnState(VpnStage::disconnected);
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Switch recovery state request failed: ") + e.what(), kSwitchOuterRecoveryCategory);
  }
  engine->ui.stopConnectingFeedback();
  std::rethrow_exception(error);
}

platform::Task<bool> SwitchOuterRecovery::rescue(std::shared_ptr<SwitchEngine> engine, VpnServerRow target) {
  const auto& r = engine->runtime();
  // The checks keep the rescue from starting a connect nobody wants: the switch must still be
  // under way, no connect or disconnect may be running, the last disconnect must not rule out a
  // reconnect, and there must be a target to name.
  if (!(engine->held("switch_server") || engine->session->activeSwitchId)) co_return false;
  if (r.isConnecting || r.isDisconnecting) co_return false;
  if (UnifiedVpnService::shouldSuppressReconnectAfterDisconnect(r.lastDisconnectOrigin)) co_return false;
  if (!target) co_return false;
  engine->locks().releaseLock("connect_vpn");
  engine->locks().releaseLock("disconnect_vpn");
  // Clears a leftover cancel request before connecting unless the user made it. A request without
  // a recorded origin counts as not the user's.
  if (r.connectCancelRequested && r.lastDisconnectOrigin.value_or("") != "user_cancel")
    engine->vpn().clearConnectCancelFlag();
  SwitchSignal outcome;
  auto& bus = *engine->deps->bus;
  const std::string targetId = target->id;
  // Both subscriptions are in place before the connect starts, so an event sent while it is still
  // running is not missed. The handlers hold copies of the signal and complete the same result
  // that is awaited below.
  platform::Subscription connections =
      bus.subscribeToVpnConnectionCompleted([outcome, targetId](const VpnConnectionCompletedEvent& e) mutable {
        if (e.success && e.serverId && *e.serverId == targetId) outcome.complete(true);
      });
  platform::Subscription states =
      bus.subscribeToType<VpnStateChangedEvent>([outcome](const VpnStateChangedEvent& e) mutable {
        if (e.newState == VpnStage::connected) outcome.complete(true);
        else if (e.newState == VpnStage::error || e.newState == VpnStage::denied ||
                 e.newState == VpnStage::noConnection)
          outcome.complete(false);
      });
  AppLogger::info("Switch rescue: one more seamless connect to " + targetId, kSwitchOuterRecoveryCategory);
  platform::Task<SwitchConnectResult> connecting = engine->deps->switchConnect->connectSeamless(SessionStartIntent::switch_);
  // A connect that throws does not end the rescue; the events may still report a tunnel, so the
  // wait below runs either way.
  auto connected = co_await platform::attempt(std::move(connecting));
  if (!connected) AppLogger::warning("Switch rescue connect failed: " + errorText(connected.error()), kSwitchOuterRecoveryCategory);
  // This token is never cancelled, which leaves kRescueWait (8,000 ms) as the only limit on the
  // wait.
  platform::CancelToken never;
  auto waited = co_await platform::attempt(outcome.wait(kRescueWait, never));
  connections.cancel();
  states.cancel();
  // A wait that raised, one that ran out without a value and one that ended in false all count as
  // no rescue. Lock and session are then left for the caller to deal with.
  const bool ok = waited && waited.value().value_or(false);
  if (!ok) co_return false;
  engine->ui.emitSwitchCompleted(targetId, true);
  engine->ui.finalizeSwitchUi();
  engine->locks().releaseLock("switch_server");
  engine->session->activeSwitchId.reset();
  co_return true;
}

}  // namespace nelvo
