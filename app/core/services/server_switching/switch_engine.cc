/*
 * Gives the parts of a switch one way to read the VPN state and the locks, and holds the waits and
 * clean-up steps they share. The runtime state is the first source for whether a tunnel is up; the
 * platform probe is asked only when that state does not say connected. The coroutines are static
 * and take the engine by shared_ptr, so it stays alive while they are suspended.
 */
#include "core/services/server_switching/switch_engine.h"

#include "core/events/app_event_bus.h"
#include "core/services/platform_vpn/platform_vpn_service.h"
#include "core/services/server_switching/switch_server_selection.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"

namespace nelvo {

UnifiedVpnService& SwitchEngine::vpn() const noexcept { return *deps->unifiedVpnService; }

// Returns a reference into the VPN service and not a copy, so a caller that keeps it across a
// co_await can find other values afterwards.
const VpnRuntimeState& SwitchEngine::runtime() const noexcept { return vpn().runtimeState(); }

VpnConnectionState SwitchEngine::connectionState() const { return runtime().connectionState; }

VpnStage SwitchEngine::storeStage() const { return deps->connectionStateStore->snapshot().stage; }

bool SwitchEngine::held(const char* lock) const noexcept { return deps->locks->isOperationActive(lock); }

// False as well when the session has no active switch, so late events of a finished run are
// ignored.
bool SwitchEngine::isCurrent(const SwitchRunContext& run) const {
  return session->activeSwitchId && *session->activeSwitchId == run.switchId;
}

platform::Task<bool> SwitchEngine::baselineConnected(std::shared_ptr<SwitchEngine> engine) {
  if (engine->connectionState() == VpnConnectionState::connected) co_return true;
  platform::Task<bool> probe = engine->vpn().platformVpnService().isConnected();
  auto probed = co_await platform::attempt(std::move(probe));
  if (!probed) {
    AppLogger::warning("Engine probe failed: " + errorText(probed.error()), "server_switch");
    co_return false;
  }
  co_return probed.value();
}

platform::Task<bool> SwitchEngine::untilConnectedApplied(std::shared_ptr<SwitchEngine> engine,
                                                         platform::CancelToken cancel, platform::Millis limit) {
  // Nothing suspends between this test and the subscription below, so a state applied earlier
  // returns here without waiting for an event that has already passed.
  if (engine->connectionState() == VpnConnectionState::connected) co_return true;
  SwitchSignal applied;
  platform::Subscription states = engine->deps->bus->subscribeToType<VpnStateChangedEvent>(
      [applied](const VpnStateChangedEvent& e) mutable {
        // Other stages, such as connecting, leave the signal open and the wait goes on.
        if (e.newState == VpnStage::connected) applied.complete(true);
        else if (e.newState == VpnStage::error || e.newState == VpnStage::denied ||
                 e.newState == VpnStage::noConnection)
          applied.complete(false);
      });
  AppLogger::info("Switch waits for the new tunnel's connected state", "server_switch");
  std::optional<bool> outcome = co_await applied.wait(limit, cancel);
  states.cancel();
  // The answer comes from the runtime state and not from the event. A wait that timed out still
  // returns true if the state is connected by now, and a connected event returns false if the
  // state has moved on since. The warning is kept for a real timeout, because a failure stage does
  // set an outcome.
  const bool connected = engine->connectionState() == VpnConnectionState::connected;
  if (!outcome && !connected)
    AppLogger::warning("The new tunnel's connected state did not arrive; the switch goes on", "server_switch");
  co_return connected;
}

// The two steps are independent: a failed selection does not keep the row from being remembered,
// and a missing coordinator or callback just skips its step.
platform::Task<void> SwitchEngine::selectAndRemember(std::shared_ptr<SwitchEngine> engine, VpnServerRow row) {
  if (!row) co_return;
  if (engine->deps->serverCoordinator) {
    platform::Task<void> selecting = engine->deps->serverCoordinator->switchToServer(row);
    auto selected = co_await platform::attempt(std::move(selecting));
    if (!selected) AppLogger::warning("Switch selection failed: " + errorText(selected.error()), "server_switch");
  }
  if (engine->deps->saveSelectedServer) {
    platform::Task<void> saving = engine->deps->saveSelectedServer(row);
    auto saved = co_await platform::attempt(std::move(saving));
    if (!saved) AppLogger::warning("Remembering the switch target failed: " + errorText(saved.error()), "server_switch");
  }
}

// Counterpart of userCancelRequested: of a set cancel flag, exactly one of the two applies,
// depending on whether the last disconnect came from the user. A cancel the user asked for is
// therefore never wiped here.
void SwitchEngine::clearNonUserCancelFlag() const noexcept {
  const auto& r = runtime();
  if (r.connectCancelRequested && !UnifiedVpnService::isUserDisconnectOrigin(r.lastDisconnectOrigin.value_or("")))
    vpn().clearConnectCancelFlag();
}

bool SwitchEngine::userCancelRequested() const noexcept {
  const auto& r = runtime();
  return r.connectCancelRequested && UnifiedVpnService::isUserDisconnectOrigin(r.lastDisconnectOrigin.value_or(""));
}

void SwitchEngine::releaseRunLocks(const SwitchRunContext& run) const noexcept {
  // The run's own lock token is passed along, so the release is made in the name of this run and
  // not of whichever switch holds the lock now.
  deps->locks->releaseLock("switch_server", run.switchLock);
  deps->locks->releaseLock("connect_vpn");
}

}  // namespace nelvo
