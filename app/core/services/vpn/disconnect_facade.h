#pragma once
// The disconnect entry for callers without lease logic of their own (the
// settings screen, the lease's enforced disconnect): it ends the lease, asks
// the VPN service to disconnect and reports the outcome instead of failing.
#include <exception>
#include <string>

#include "platform/async/task.h"

namespace nelvo {

class SessionLeaseCoordinator;
class UnifiedVpnService;

struct DisconnectResult {
  bool success = false;
  std::exception_ptr error;
  bool suppressed = false;
};

class DisconnectFacade {
 public:
  explicit DisconnectFacade(SessionLeaseCoordinator& lease) : lease_(lease) {}
  platform::Task<DisconnectResult> disconnectForUser(UnifiedVpnService& service);
  // Never fails.
  platform::Task<DisconnectResult> disconnect(std::string origin, UnifiedVpnService& service, bool force = false);

 private:
  SessionLeaseCoordinator& lease_;
};

}  // namespace nelvo
