#pragma once
// Two tests the timers use (is a user connect in progress, may a stage
// progress during a teardown) and the three callbacks of the connection-flow
// monitor, which this system's monitor never calls.
#include <functional>
#include <string>

#include "core/services/vpn/vpn_connection_state.h"
#include "platform/async/task.h"

namespace nelvo {

class PlatformVpnService;
class UnifiedLockService;
struct VpnRuntimeState;

class UnifiedVpnStateProgression {
 public:
  struct Hooks {
    std::function<void(VpnStage stage, std::string origin)> handleVpnStateChange;
    std::function<void(VpnConnectionState)> updateConnectionState;
    std::function<void()> notifyListeners;
    std::function<platform::Task<bool>()> isActuallyConnected;
  };
  UnifiedVpnStateProgression(VpnRuntimeState& runtime, UnifiedLockService& locks, PlatformVpnService& platformVpn,
                             Hooks hooks);

  // "connect_vpn" held, isConnecting, or a preparing to authenticating state.
  // A reconnect stage alone does not count.
  bool isUserConnectInProgress() const;
  bool shouldAllowProgressionDuringTeardown() const;

  platform::Task<void> handleEarlyConnectionDetected();
  platform::Task<void> handleTapAdapterReady();
  // A monitor's word for the stage, in any case.
  platform::Task<void> updateVpnStateOptimizedString(std::string stageText);

 private:
  bool isServerSwitchInProgress() const;
  platform::Task<bool> actuallyConnected();
  platform::Task<void> recheckConnectedLater();

  VpnRuntimeState& runtime_;
  UnifiedLockService& locks_;
  PlatformVpnService& platformVpn_;
  Hooks hooks_;
};

}  // namespace nelvo
