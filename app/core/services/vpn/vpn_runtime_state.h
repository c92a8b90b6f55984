#pragma once
// The VPN's live state, one record shared by reference between the unified
// VPN service and every collaborator it builds, and the bundles of function
// references through which those collaborators call back into the service.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/events/app_events.h"
#include "core/models/server.h"
#include "core/models/vpn_config.h"
#include "core/models/wall_time.h"
#include "core/services/auth/auth_data.h"
#include "core/services/vpn/vpn_connection_state.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"

namespace nelvo {

// One admitted connect attempt.
struct ConnectionFlow {
  WallTime startedAt;
  // Monotonic time of admission: the attempt's age never follows a change of
  // the wall clock.
  platform::Millis startedAtMonotonic{0};
  // "serverName", "serverId", "connectionId", "preConnectionState",
  // "validationTimestamp".
  EventMap details = EventMap::object();

  // Admitted now, on the current clock.
  static ConnectionFlow startingNow(EventMap details = EventMap::object());
  std::chrono::microseconds age() const;
};

struct VpnRuntimeState {
  VpnConnectionState connectionState = VpnConnectionState::disconnected;
  VpnStage stage = VpnStage::disconnected;
  VpnStage previousStage = VpnStage::disconnected;
  std::optional<Server> connectedServer;
  std::optional<VpnConfig> lastConfig;
  std::optional<AuthData> lastAuthData;
  std::optional<ConnectionFlow> connectionFlow;
  bool isConnecting = false;
  bool isDisconnecting = false;
  bool isSwitchingServer = false;
  std::optional<std::string> switchTargetServerId;
  // Start of the running connected slice, for display and persistence only.
  std::optional<WallTime> connectedAt;
  // The same start on the monotonic clock: the duration is measured with it,
  // so a change of the wall clock never changes the shown duration.
  std::optional<platform::Millis> connectedAtMonotonic;
  std::chrono::microseconds accumulatedConnectionTime{0};
  std::optional<std::string> lastError;
  bool disconnectEventPublished = false;
  bool isInitialized = false;
  bool isInitialSyncComplete = false;
  bool isForceDisconnecting = false;
  bool connectCancelRequested = false;
  // Disconnect requests that cancel a running connect. A connect attempt
  // that sees this count change was cancelled even when the disconnection
  // already ran to its end, which clears connectCancelRequested.
  std::uint64_t disconnectRequests = 0;
  bool staleConfigRetryUsed = false;
  bool partnerAuthRetryUsed = false;
  std::optional<std::string> lastDisconnectOrigin;
  std::optional<WallTime> lastDisconnectAt;
  std::optional<std::string> errorMessage;
  bool isAnimating = false;
  std::int64_t reconnectCycles = 0;
  bool handshakeProgressed = false;
  std::int64_t bytesIn = 0;
  std::int64_t bytesOut = 0;

  // isDisconnecting, isForceDisconnecting or connectCancelRequested.
  bool teardown() const { return isDisconnecting || isForceDisconnecting || connectCancelRequested; }
};

// To the state controller.
struct VpnStateCallbacks {
  std::function<void(VpnConnectionState)> updateConnectionState;
  std::function<void(bool)> updateAnimationState;
  std::function<void(std::optional<std::string>)> updateErrorState;
  std::function<void()> notifyListeners;
  std::function<void()> persistState;
  std::function<void()> cancelConnectionTimeout;
  std::function<void()> markHasEverConnectedVpn;
  std::function<void()> restartConnectionDurationTicker;
};

// To the lifecycle timers.
struct VpnLifecycleCallbacks {
  std::function<platform::Task<bool>()> isActuallyConnected;
  std::function<bool()> isUserConnectInProgress;
  std::function<bool()> shouldAllowProgressionDuringTeardown;
  std::function<void(VpnStage stage, std::string origin)> handleVpnStateChange;
  std::function<platform::Task<void>(std::string message)> handleConnectionError;
  std::function<void(std::string type, std::string message)> addRecentError;
  std::function<platform::Task<void>()> saveMetrics;
  std::function<platform::Task<void>()> saveConnectionHistory;
  std::function<void()> ensureConnectionDurationTicker;
};

// To the connect coordinator.
struct VpnConnectCallbacks {
  std::function<bool()> canConnect;
  std::function<platform::Task<bool>()> isActuallyConnected;
  std::function<platform::Task<void>()> synchronizeWithActualState;
  std::function<void(VpnConnectionState)> updateConnectionState;
  std::function<void(VpnStage stage, std::string origin)> handleVpnStateChange;
  std::function<platform::Task<void>(std::string message)> handleConnectionError;
  std::function<platform::Task<void>(bool force, std::optional<std::string> origin)> disconnectVpn;
  std::function<void(std::string reason)> abortConnectAttempt;
  std::function<void(std::string reason)> resetConnectAttemptFlags;
  std::function<void()> startConnectionTimeout;
  // Commits the screens' part of the runtime state to the state store.
  std::function<void()> commitState;
};

// To the disconnect coordinator.
struct VpnDisconnectCallbacks {
  std::function<platform::Task<bool>()> isActuallyConnected;
  std::function<void(VpnStage stage, std::string origin)> handleVpnStateChange;
  // Commits the screens' part of the runtime state to the state store.
  std::function<void()> commitState;
};

}  // namespace nelvo
