#pragma once
// The one VPN service of the process. Screens and other services ask it for
// the connection state, the connected server and the connection duration,
// and ask it to connect, disconnect or force a disconnect. It owns the one
// record of the VPN's live state and builds, once, the collaborators that
// work on it: the state controller, the lifecycle timers, the persistence,
// the duration ticker and the connect and disconnect pipelines.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/models/server.h"
#include "core/models/vpn_state_data.h"
#include "core/services/auth/auth_data.h"
#include "core/services/foundation/managed_service.h"
#include "core/services/vpn/vpn_metrics_store.h"
#include "core/services/vpn/vpn_persistence_adapter.h"
#include "core/services/vpn/vpn_runtime_state.h"
#include "core/services/vpn/vpn_state_collaborators.h"
#include "core/utils/safe_notify_change_notifier.h"
#include "platform/async/completer.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"

namespace nelvo {

class AppEventBus;
class AuthService;
class OptimizedConnectionFlowService;
class PlatformVpnService;
class SessionLeaseCoordinator;
class StandardizedConfigCacheService;
class UnifiedLockService;
class UnifiedVpnConnectAttemptController;
class UnifiedVpnStateProgression;
class UnifiedVpnUiBridge;
class VpnConnectCoordinator;
class VpnConnectionDurationTicker;
class VpnConnectionStateStore;
class VpnDisconnectCoordinator;
class VpnLifecycleTimers;
class VpnStateController;

class UnifiedVpnService : public SafeNotifyChangeNotifier, public ManagedService {
 public:
  static constexpr platform::Millis kInitialSyncLimit{5000};

  // The one instance. The first call builds it with the given collaborators
  // (each one not given: its process-wide instance); later calls return it
  // and ignore their arguments.
  static std::shared_ptr<UnifiedVpnService> bootstrap(UnifiedLockService* actionLockingService = nullptr,
                                                      StandardizedConfigCacheService* configCacheService = nullptr,
                                                      AppEventBus* eventBus = nullptr);

  static bool isUserDisconnectOrigin(const std::string& origin);
  static bool shouldSuppressReconnectAfterDisconnect(const std::optional<std::string>& origin);

  // What the service is built with; every member is needed
  // (AppServices::unifiedVpnDependencies() gives its own set's).
  struct Dependencies {
    UnifiedLockService* locks = nullptr;
    StandardizedConfigCacheService* configCache = nullptr;
    AppEventBus* bus = nullptr;
    std::shared_ptr<PlatformVpnService> platformVpn;
    VpnConnectionStateStore* stateStore = nullptr;
    // The tunnel session the connect pipeline asks for.
    AuthService* auth = nullptr;
    // Ended by the disconnect pipeline.
    SessionLeaseCoordinator* lease = nullptr;
    // Keeps the state, metrics and history across restarts.
    platform::Preferences* preferences = nullptr;
    VpnStateCollaborators collaborators;
  };
  explicit UnifiedVpnService(Dependencies dependencies);
  ~UnifiedVpnService() override;

  // ManagedService.
  ServiceMetadata& metadata() override;
  // Never fails. The first call loads the stored state, ends a tunnel left
  // by an earlier run of this program, starts the timers and synchronises
  // once; a call that comes while that pass runs waits for it; later calls
  // re-attach the listeners and synchronise once.
  platform::Task<void> initialize() override;
  platform::Task<void> dispose() override;
  platform::Task<ServiceHealth> checkHealth() override;

  platform::Task<void> reconcileWithPlatformAfterForeground();
  // `cancelMark`: see VpnConnectCoordinator::connect.
  platform::Task<void> connectVpn(AuthData authData, Server server,
                                  std::optional<std::uint64_t> cancelMark = std::nullopt);
  // A user's disconnect or cancel: every connect begun before it is
  // cancelled from now on, before the disconnect itself has run.
  void markConnectCancelled(const std::string& origin);
  platform::Task<void> disconnectVpn(bool force = false, std::optional<std::string> origin = std::nullopt);
  platform::Task<void> forceDisconnect();
  VpnStateData currentState() const;
  bool canConnect() const;
  platform::Task<bool> isActuallyConnected();
  platform::Task<void> synchronizeWithActualState();
  void clearSelectedServerIfId(const std::string& serverId);
  // Broadcast durations, one a second while connected (no replay; delivered
  // in a later loop turn).
  platform::Stream<std::chrono::microseconds> connectionDurationStream() const;
  std::chrono::microseconds getConnectionDurationAsDuration() const;
  platform::Task<void> refreshConnectionMetrics();
  void clearConnectCancelFlag();
  bool hasEverConnectedVpn() const { return hasEverConnectedVpn_; }
  const VpnRuntimeState& runtimeState() const { return runtime_; }

  // Read-only views for the pipelines and tests.
  VpnLifecycleTimers& lifecycleTimers() { return *lifecycleTimers_; }
  const VpnMetricsStore& metricsStore() const { return metrics_; }
  PlatformVpnService& platformVpnService() { return *platformVpn_; }
  bool isDisposed() const { return disposed_; }

 private:
  void _handleVpnStateChange(VpnStage stage, std::string origin = "core");
  platform::Task<void> _handleConnectionError(std::string message);
  void _updateConnectionState(VpnConnectionState state);
  void _persistState();
  void _markHasEverConnectedVpn();
  void _restartConnectionDurationTicker();
  void _ensureConnectionDurationTicker();
  void _addRecentError(const std::string& type, const std::string& message);
  platform::Task<void> _saveMetrics();
  platform::Task<void> _saveConnectionHistory();

  static platform::Task<void> firstPass(UnifiedVpnService* self, platform::AliveToken alive);
  static platform::Task<void> initialSync(UnifiedVpnService* self, platform::AliveToken alive);
  static platform::Task<void> endLeftover(UnifiedVpnService* self);
  void commitStore();

  VpnRuntimeState runtime_;
  VpnPersistenceAdapter persistence_;
  VpnMetricsStore metrics_;
  bool hasEverConnectedVpn_ = false;
  std::shared_ptr<PlatformVpnService> platformVpn_;
  StandardizedConfigCacheService& configCache_;
  UnifiedLockService& locks_;
  AppEventBus& bus_;
  VpnConnectionStateStore& stateStore_;
  AuthService& auth_;
  SessionLeaseCoordinator& lease_;
  std::unique_ptr<UnifiedVpnUiBridge> uiBridge_;
  std::unique_ptr<UnifiedVpnStateProgression> stateProgression_;
  std::unique_ptr<VpnLifecycleTimers> lifecycleTimers_;
  std::unique_ptr<UnifiedVpnConnectAttemptController> connectAttempt_;
  std::unique_ptr<VpnConnectionDurationTicker> durationTicker_;
  std::unique_ptr<VpnStateController> stateController_;
  std::unique_ptr<OptimizedConnectionFlowService> optimizedConnectionFlow_;
  std::unique_ptr<VpnConnectCoordinator> connectCoordinator_;
  std::unique_ptr<VpnDisconnectCoordinator> disconnectCoordinator_;
  std::optional<ServiceMetadata> metadata_;
  // Set while the first pass of initialize() runs: later callers wait on it.
  std::shared_ptr<platform::Completer<void>> firstPassDone_;
  bool disposed_ = false;
  platform::AliveScope alive_;
};

}  // namespace nelvo
