#pragma once
// The side effects of each phase the controller applies: activity flags, the
// connection clock, the operation locks, the traffic counters and the
// completion events. Called only by the state controller, synchronously.
#include <functional>

#include "core/services/vpn/vpn_runtime_state.h"
#include "core/services/vpn/vpn_state_collaborators.h"
#include "platform/async/task.h"

namespace nelvo {

class AppEventBus;
class UnifiedLockService;

class VpnStatePhaseHandlers {
 public:
  VpnStatePhaseHandlers(VpnRuntimeState& runtime, UnifiedLockService& locks, AppEventBus& bus,
                        const VpnStateCallbacks& callbacks, std::function<void()> cancelDeferredDisconnect,
                        VpnStateCollaborators collaborators = {});

  void handleConnected();
  void handleConnecting();
  void handleDisconnecting();
  void handleDisconnected();
  void handlePaused();
  void handleError();
  platform::Task<void> checkAndHandleTapAdapterFailure();

 private:
  void releaseConnectionLocks();
  void resetTrafficAndPublishMetrics();
  void call(const std::function<void()>& callback) const {
    if (callback) callback();
  }

  VpnRuntimeState& runtime_;
  UnifiedLockService& locks_;
  AppEventBus& bus_;
  const VpnStateCallbacks& callbacks_;
  std::function<void()> cancelDeferredDisconnect_;
  VpnStateCollaborators collaborators_;
};

}  // namespace nelvo
