/*
 * Takes the old tunnel down and gets the connect to the new one going as early as it can. run
 * calls teardown if a tunnel is up or being set up, then a checkpoint that starts or retries the
 * connect, then guard. The bus handlers in teardown may start the connect before the checkpoint
 * does, so both paths go by the kickoff flags in the shared SwitchRunContext. An abort is only
 * marked in that context; a cancelled token is what raises.
 */
#include "core/services/server_switching/switch_disconnect_phase.h"

#include "core/events/app_event_bus.h"
#include "core/services/platform_vpn/platform_vpn_service.h"
#include "core/services/server_switching/switch_connect_facade.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/text_utils.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"
#include "platform/async/errors.h"

namespace nelvo {

namespace {
constexpr const char* kSwitchDisconnectPhaseCategory = "server_switch";
using S = VpnConnectionState;
}  // namespace

// Starts the connect at most once and leaves retries to the checkpoint. If the start throws, the
// kickoff is completed as failed, so nothing waits for a connect that does not exist.
void SwitchDisconnectPhase::_kickoffSeamless(const std::shared_ptr<SwitchEngine>& engine,
                                             const std::shared_ptr<SwitchRunContext>& run) {
  if (run->aborted || run->kickoffStarted || run->cancel.isCancelled()) return;
  try {
    trackSeamlessKickoff(run, engine->deps->switchConnect->connectSeamless(SessionStartIntent::switch_));
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Seamless connect could not start: ") + e.what(), kSwitchDisconnectPhaseCategory);
    run->completeSeamlessKickoff(false);
  }
}

void SwitchDisconnectPhase::afterTeardown(const std::shared_ptr<SwitchEngine>& engine,
                                          const std::shared_ptr<SwitchRunContext>& run) {
  // Handlers A and C can both report the same teardown; the started flag keeps the second report
  // from launching another connect.
  if (run->kickoffStarted || run->aborted) return;
  const auto origin = engine->runtime().lastDisconnectOrigin;
  // Clears only a cancel flag that no user asked for. A user's cancel stays set, and the
  // checkpoint then finds it through userCancelRequested.
  engine->clearNonUserCancelFlag();
  if (UnifiedVpnService::shouldSuppressReconnectAfterDisconnect(origin)) {
    AppLogger::info("Switch " + run->switchId + " aborted: disconnect origin " + origin.value_or(""), kSwitchDisconnectPhaseCategory);
    run->aborted = true;
    return;
  }
  _kickoffSeamless(engine, run);
}

// Catches what the handlers missed: a teardown nobody saw, a tunnel that was never up, or a
// kickoff that failed and asks for a retry. A user's cancel marks the run as aborted, while a
// cancelled token just returns, since run and guard deal with that one.
void SwitchDisconnectPhase::_maybeKickoffAtCheckpoint(const std::shared_ptr<SwitchEngine>& engine,
                                                      const std::shared_ptr<SwitchRunContext>& run) {
  if (run->aborted || engine->userCancelRequested()) {
    run->aborted = true;
    return;
  }
  if (run->cancel.isCancelled()) return;
  try {
    const bool connectLock = engine->held("connect_vpn");
    const bool connecting = engine->runtime().isConnecting;
    // A retry needs the earlier kickoff to be over and no other connect at work. With needsRetry
    // true but "connect_vpn" held, no connect starts and the state is logged. A first kickoff
    // skips these tests, because connectSeamless checks that lock itself.
    const bool retryable =
        !run->kickoffInFlight && !connectLock && !connecting && run->kickoffNeedsRetry;
    if (!run->kickoffStarted || retryable) {
      if (run->kickoffStarted && run->kickoffNeedsRetry) {
        // Both flags are reset before the new connect is tracked, so it counts as a fresh kickoff
        // and the old retry request is not served twice.
        run->kickoffStarted = false;
        run->kickoffNeedsRetry = false;
      }
      trackSeamlessKickoff(run, engine->deps->switchConnect->connectSeamless(SessionStartIntent::switch_));
      return;
    }
    AppLogger::info(std::string("Checkpoint starts no connect (inFlight=") + text::trueFalse(run->kickoffInFlight) +
                        " needsRetry=" + text::trueFalse(run->kickoffNeedsRetry) + " connectLock=" + text::trueFalse(connectLock) +
                        " connecting=" + text::trueFalse(connecting) + ")",
                    kSwitchDisconnectPhaseCategory);
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Checkpoint kickoff failed: ") + e.what(), kSwitchDisconnectPhaseCategory);
    run->completeSeamlessKickoff(false);
  }
}

platform::Task<void> SwitchDisconnectPhase::teardown(std::shared_ptr<SwitchEngine> engine,
                                                     std::shared_ptr<SwitchRunContext> run) {
  SwitchSignal signal;
  auto& bus = *engine->deps->bus;
  // Subscribed before the disconnect starts, so a completion published while disconnectVpn is
  // still being awaited is not lost.
  platform::Subscription handlerA = bus.subscribeToVpnDisconnectionCompleted(
      [engine, run, signal](const VpnDisconnectionCompletedEvent&) mutable {
        // An event that arrives after another switch became current must not start a connect for
        // this run.
        if (!engine->isCurrent(*run)) return;
        signal.complete();
        afterTeardown(engine, run);
      });
  platform::Task<void> disconnecting = engine->vpn().disconnectVpn(false, std::string("server_switch"));
  auto disconnected = co_await platform::attempt(std::move(disconnecting));
  // A failed disconnect does not end the phase: the tunnel may still go down, so the wait below
  // decides.
  if (!disconnected) AppLogger::warning("Switch disconnect failed: " + errorText(disconnected.error()), kSwitchDisconnectPhaseCategory);
  platform::Subscription handlerB =
      bus.subscribeToVpnDisconnectionCompleted([signal](const VpnDisconnectionCompletedEvent&) mutable {
        signal.complete();
      });
  platform::Subscription handlerC =
      bus.subscribeToType<VpnStateChangedEvent>([engine, run, signal](const VpnStateChangedEvent& e) mutable {
        // afterTeardown runs before the signal completes, so the connect is already started or
        // refused when teardown goes on.
        if (e.newState != VpnStage::disconnected) return;
        afterTeardown(engine, run);
        signal.complete();
      });
  const auto& r = engine->runtime();
  // The teardown may have finished before handlers B and C existed, and then no further event
  // would come. Completing the signal here avoids the full wait; the connect is left to the
  // checkpoint if handler A has not started it.
  if (engine->vpn().currentState().state == S::disconnected ||
      (r.connectionState != S::connected && !r.isDisconnecting))
    signal.complete();

  auto waited = co_await platform::attempt(signal.wait(kTeardownWait, run->cancel));
  bool observed = false;
  // An error from the wait is passed on only if the run was cancelled; otherwise the phase goes on
  // to the checkpoint.
  if (!waited) {
    handlerA.cancel();
    handlerB.cancel();
    handlerC.cancel();
    run->cancel.throwIfCancelled();
    co_return;
  }
  if (waited.value().has_value()) {
    observed = true;
  } else if (engine->connectionState() != S::connected) {
    // Reached when the wait timed out with an empty value. Only a probe that succeeds and reports
    // no tunnel counts as a teardown; a failed probe leaves it unconfirmed.
    platform::Task<bool> probe = engine->vpn().platformVpnService().isConnected();
    auto probed = co_await platform::attempt(std::move(probe));
    observed = probed && !probed.value();
  }
  handlerA.cancel();
  handlerB.cancel();
  handlerC.cancel();
  // Without proof that the tunnel is down, it gets 300 ms more before the checkpoint connects.
  if (!observed) co_await switchPause(kUnconfirmedPause, run->cancel);
}

platform::Task<void> SwitchDisconnectPhase::guard(std::shared_ptr<SwitchEngine> engine,
                                                  std::shared_ptr<SwitchRunContext> run) {
  const auto started = platform::Clock::current().monotonicNow();
  const auto deadline = started + kGuardLimit;
  bool cleared = false;
  // With a 3000 ms limit and a 150 ms poll this makes about 20 checks. Running out of time is only
  // logged and the switch goes on. The monotonic clock keeps a change of the system time from
  // stretching or cutting the wait.
  while (platform::Clock::current().monotonicNow() < deadline) {
    const auto& r = engine->runtime();
    if (!r.isDisconnecting && r.connectionState != S::disconnecting && !engine->held("disconnect_vpn")) {
      cleared = true;
      break;
    }
    co_await switchPause(kGuardPoll, run->cancel);
  }
  const auto elapsed = (platform::Clock::current().monotonicNow() - started).count();
  if (cleared) {
    AppLogger::info("Disconnect guard cleared after " + std::to_string(elapsed) + " ms", kSwitchDisconnectPhaseCategory);
  } else {
    const auto& r = engine->runtime();
    AppLogger::info("Disconnect guard timed out after " + std::to_string(elapsed) +
                        " ms (isDisconnecting=" + text::trueFalse(r.isDisconnecting) +
                        " disconnectLock=" + text::trueFalse(engine->held("disconnect_vpn")) + ")",
                    kSwitchDisconnectPhaseCategory);
  }
}

platform::Task<void> SwitchDisconnectPhase::run(std::shared_ptr<SwitchEngine> engine,
                                                std::shared_ptr<SwitchRunContext> run) {
  const auto& r = engine->runtime();
  // Taken before the teardown changes the state. A tunnel still being set up counts too, as it has
  // to go before the new one starts.
  const bool connectedOrConnecting = r.connectionState == S::connected || r.isConnecting;
  engine->ui.showPhase(SwitchPhase::disconnecting);
  if (connectedOrConnecting) co_await teardown(engine, run);
  // A cancel that came in during the teardown must stop the run before the checkpoint can start a
  // connect.
  run->cancel.throwIfCancelled();
  _maybeKickoffAtCheckpoint(engine, run);
  co_await guard(engine, run);
}

}  // namespace nelvo
