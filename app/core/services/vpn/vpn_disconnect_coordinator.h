#pragma once
// Every disconnect request ends here: duplicates are dropped, a handshake is
// left alone when a non-user origin asks, the disconnection runs under the
// lock "disconnect_vpn" (a forced request skips the lock and the duplicate
// checks), the session lease is ended by the origin's rule, and the engine
// is stopped while the state moves through "disconnecting" to
// "disconnected".
#include <optional>
#include <string>

#include "core/services/vpn/vpn_runtime_state.h"
#include "platform/async/task.h"

namespace nelvo {

class OptimizedConnectionFlowService;
class PlatformVpnService;
class SessionLeaseCoordinator;
class UnifiedLockService;

class VpnDisconnectCoordinator {
 public:
  VpnDisconnectCoordinator(VpnRuntimeState& runtime, UnifiedLockService& locks, PlatformVpnService& platformVpn,
                           OptimizedConnectionFlowService& flow, SessionLeaseCoordinator& lease,
                           VpnDisconnectCallbacks callbacks);

  platform::Task<void> disconnect(bool force, std::optional<std::string> origin);
  // The request's own origin decides the lease rule, so a concurrent
  // request can never change another one's rule.
  platform::Task<void> performDisconnection(bool force, std::string origin);

  static bool shouldAwaitLeaseEnd(const std::string& origin);
  static bool shouldSuppressMidHandshakeDisconnect(bool isConnecting, bool notActuallyConnected,
                                                   const std::optional<std::string>& origin);
  static bool isInternalConnectCleanup(const UnifiedLockService& locks, const std::optional<std::string>& origin);
  // Whether the disconnection leaves the session lease alone: a switch keeps
  // it, the lease coordinator ended it itself, and the pre-connect clean-up
  // keeps the lease just started for the connect in progress.
  static bool leavesLeaseAlone(const std::string& origin);

 private:
  platform::Task<void> run(bool force, std::optional<std::string> origin);

  VpnRuntimeState& runtime_;
  UnifiedLockService& locks_;
  PlatformVpnService& platformVpn_;
  OptimizedConnectionFlowService& flow_;
  SessionLeaseCoordinator& lease_;
  VpnDisconnectCallbacks callbacks_;
};

}  // namespace nelvo
