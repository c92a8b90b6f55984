#pragma once
// Every connect ends here: the preconditions, the admission under the lock
// "connect_vpn", the pipeline (reconcile with the engine, "prepare", the
// configuration and credentials, the engine start) and the wait for the
// state machine to show the outcome. The engine's stages decide the state;
// this coordinator only watches the shared runtime record.
//
// A failed run gets at most one retry with freshly issued partner
// credentials and one with a freshly downloaded configuration. Both run
// inside the same locked operation, so no other connect can slip in between
// the failed run and its retry.
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/models/server.h"
#include "core/services/auth/auth_data.h"
#include "core/services/vpn/vpn_connect_config_loader.h"
#include "core/services/vpn/vpn_runtime_state.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"

namespace nelvo {

class AuthService;
class OptimizedConnectionFlowService;
class PlatformVpnService;
class StandardizedConfigCacheService;
class UnifiedLockService;
class VpnConnectionStateStore;

class VpnConnectCoordinator {
 public:
  static constexpr platform::Millis kWaitRound{150};
  static constexpr platform::Millis kWaitLimit{50000};
  static constexpr platform::Millis kPreparePause{150};
  static constexpr platform::Millis kSwitchPause{150};
  static constexpr platform::Millis kAfterCleanupPause{500};

  // `stateStore`: the store whose commits wake the wait at once (the wait
  // still looks every 150 ms without one).
  VpnConnectCoordinator(VpnConnectCallbacks callbacks, StandardizedConfigCacheService& configCacheService,
                        UnifiedLockService& actionLockingService, OptimizedConnectionFlowService& optimizedConnectionFlow,
                        PlatformVpnService& platformVpnService, VpnRuntimeState& runtime,
                        VpnConnectionStateStore* stateStore, AuthService& authService);

  // Completes when the server is connected, when an equivalent connection
  // exists or is under way, or when the attempt was cancelled; fails with
  // the attempt's first error otherwise. `cancelMark`: the count of
  // disconnect requests when the user asked for this connect; a disconnect
  // after it cancels the attempt at every step, also one that came before
  // this call. Without it the attempt counts from its locked start.
  platform::Task<void> connect(AuthData authData, Server server,
                               std::optional<std::uint64_t> cancelMark = std::nullopt);

  platform::Task<bool> maybeRetryPartnerAuthFailed(std::exception_ptr error, std::string connectionId);
  platform::Task<bool> maybeRetryWithFreshConfig(std::exception_ptr error, std::string connectionId);
  platform::Task<void> _executeConnectPipeline(std::string connectionId);
  platform::Task<void> _waitForConnectAttemptResolution();
  bool _isConnectAttemptTerminal() const;

  VpnConnectConfigLoader& configLoader() { return configLoader_; }

 private:
  platform::Task<void> lockedOperation(std::string connectionId, std::shared_ptr<bool> entered,
                                       std::optional<std::uint64_t> cancelMark);
  platform::Task<void> startAndRun(std::string connectionId);
  // Retries, then the error state; fails with `error` unless a retry connected.
  platform::Task<void> failurePath(std::exception_ptr error, std::string connectionId);
  // Throws when `serving` is known, differs from `target` and no switch runs.
  void refuseIfServingAnother(const std::optional<Server>& serving, const Server& target,
                              const std::string& connectionId) const;
  // A disconnect was requested since the attempt's mark.
  bool cancelRequested() const;

  VpnRuntimeState& runtime_;
  UnifiedLockService& actionLockingService_;
  PlatformVpnService& platformVpnService_;
  StandardizedConfigCacheService& configCacheService_;
  OptimizedConnectionFlowService& optimizedConnectionFlow_;
  VpnConnectCallbacks callbacks_;
  VpnConnectionStateStore* stateStore_;
  VpnConnectConfigLoader configLoader_;
  std::uint64_t cancelMark_ = 0;
};

}  // namespace nelvo
