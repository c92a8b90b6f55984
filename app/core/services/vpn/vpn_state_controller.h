#pragma once
// The one place where the connection state machine moves. Every stage change
// goes through handleVpnStateChange and every failure that ends a connect
// through handleConnectionError. It also turns traffic ticks into metrics
// events and follows the server selection and switch events.
#include <exception>
#include <optional>
#include <string>

#include "core/models/vpn_status.h"
#include "core/services/vpn/vpn_runtime_state.h"
#include "core/services/vpn/vpn_state_collaborators.h"
#include "core/services/vpn/vpn_state_phase_handlers.h"
#include "platform/async/clock.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"

namespace nelvo {

class AppEvent;
class AppEventBus;
class PlatformVpnService;
class UnifiedLockService;
class VpnConnectionStateStore;
class VpnPlatformStage;

class VpnStateController {
 public:
  VpnStateController(VpnStateCallbacks callbacks, AppEventBus& bus, UnifiedLockService& locks,
                     PlatformVpnService& platformVpn, VpnRuntimeState& runtime, VpnStateCollaborators collaborators,
                     VpnConnectionStateStore& stateStore);
  ~VpnStateController();
  VpnStateController(const VpnStateController&) = delete;
  VpnStateController& operator=(const VpnStateController&) = delete;

  // Follows the engine's stage and status streams and the event bus. A caller
  // that attaches again calls disposeListeners() first.
  void setupListeners();
  void disposeListeners();

  void handleStatusUpdate(const VpnStatus& status);
  void handleVpnStateChange(VpnStage stage, std::string origin = "core");
  platform::Task<void> handleConnectionError(std::string message);
  // The root message of an error object.
  platform::Task<void> handleConnectionError(std::exception_ptr error);
  static std::string rootMessage(std::exception_ptr error);

  // Commits what the screens read of the runtime state to the store; a
  // commit that changes nothing is skipped. Called after every change of a
  // field the snapshot carries.
  void commitState();

  VpnStatePhaseHandlers& phaseHandlers() { return phaseHandlers_; }
  bool isHandlingConnectionError() const { return isHandlingConnectionError_; }

 private:
  void onStage(const VpnPlatformStage& parsed);
  // The rules of handleVpnStateChange; the stage may be dropped on the way.
  void applyStage(VpnStage stage, std::string origin);
  void onStatus(const VpnStatusUpdate& update);
  void onEvent(const AppEvent& event);
  void onDeferredDisconnectDue();
  void onErrorRecoveryDue();
  // Starts the error handling without waiting; the caller's last step.
  void startConnectionError(std::string message);
  void cancelDeferredDisconnect() { deferredDisconnectTimer_.cancel(); }
  void applyConnectionState(VpnConnectionState state);
  void callback(const std::function<void()>& f) const {
    if (f) f();
  }

  bool isServerSwitchReconnectInProgress() const;
  bool isUserConnectInProgress() const;
  bool shouldAllowProgressionDuringTeardown() const;
  bool shouldSuppressSwitchTransientState() const;

  VpnStateCallbacks callbacks_;
  AppEventBus& bus_;
  UnifiedLockService& locks_;
  PlatformVpnService& platformVpn_;
  VpnRuntimeState& runtime_;
  VpnStateCollaborators collaborators_;
  VpnConnectionStateStore& stateStore_;
  platform::Timer deferredDisconnectTimer_;
  platform::Timer errorRecoveryTimer_;
  platform::Subscription stageSubscription_;
  platform::Subscription statusSubscription_;
  platform::Subscription eventSubscription_;
  std::optional<std::string> lastStageEventKey_;
  bool isHandlingConnectionError_ = false;
  VpnStatePhaseHandlers phaseHandlers_;
};

}  // namespace nelvo
