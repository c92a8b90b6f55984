#pragma once
// What every component of one switching service shares: the resolved
// dependencies, the session, the UI coordinator and the kill-switch hook,
// with the few reads they all make of the VPN service and the locks.
#include <memory>
#include <string>

#include "core/services/server_switching/switch_types.h"
#include "core/services/server_switching/switch_ui_coordinator.h"
#include "core/services/vpn/vpn_connection_state.h"
#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"

namespace nelvo {

struct VpnRuntimeState;

struct SwitchEngine {
  SwitchEngine(std::shared_ptr<const ServerSwitchDependencies> deps, std::shared_ptr<SwitchSession> session)
      : deps(std::move(deps)), session(std::move(session)), ui(this->deps) {}

  std::shared_ptr<const ServerSwitchDependencies> deps;
  std::shared_ptr<SwitchSession> session;
  SwitchUiCoordinator ui;
  SwitchKillSwitchPhase killSwitch;

  UnifiedVpnService& vpn() const noexcept;
  UnifiedLockService& locks() const noexcept { return *deps->locks; }
  const VpnRuntimeState& runtime() const noexcept;
  VpnConnectionState connectionState() const;
  // The stage string the connection state store holds.
  VpnStage storeStage() const;
  bool held(const char* lock) const noexcept;
  // The run's switch id is the session's current one.
  bool isCurrent(const SwitchRunContext& run) const;
  // The runtime state is connected, or else the engine reports a tunnel; a
  // failing engine probe counts as no tunnel.
  static platform::Task<bool> baselineConnected(std::shared_ptr<SwitchEngine> engine);
  // How long a switch that saw the new tunnel up waits for the state machine
  // to apply it.
  static constexpr platform::Millis kAppliedWait{10000};
  // Completes once the runtime state says connected, that is once the state
  // machine has applied the new tunnel: it does so while the switch still
  // holds its lock, which keeps the connected time running across the
  // switch, and only then may the switch say it completed. The engine's own
  // word (a completion event, a probe) can come first. A failure stage ends
  // the wait early; so does `limit`. True when connected; raises
  // CancelledError once `cancel` is cancelled.
  static platform::Task<bool> untilConnectedApplied(std::shared_ptr<SwitchEngine> engine,
                                                    platform::CancelToken cancel,
                                                    platform::Millis limit = kAppliedWait);
  // Selects and remembers `row`; a failure is logged and ignored.
  static platform::Task<void> selectAndRemember(std::shared_ptr<SwitchEngine> engine, VpnServerRow row);
  // Clears the cancel flag a non-user disconnect left behind.
  void clearNonUserCancelFlag() const noexcept;
  bool userCancelRequested() const noexcept;
  // Releases "switch_server" as the run that holds it, then "connect_vpn"
  // (refused while a running connect owns it).
  void releaseRunLocks(const SwitchRunContext& run) const noexcept;
};

}  // namespace nelvo
