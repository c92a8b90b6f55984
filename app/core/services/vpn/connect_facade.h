#pragma once
// The entry through which every connect starts: the main screen's connect
// and the connect half of a server switch. It refuses while a connect or
// switch is under way, requires a signed-in account, starts the session
// lease, announces the connect, hands over to the unified VPN service and
// turns the outcome into a result instead of failing.
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/models/nelvo_session_action_result.h"
#include "core/models/server.h"
#include "core/models/session_start_intent.h"
#include "core/services/auth/auth_data.h"
#include "core/services/cache/server_list_store.h"
#include "platform/async/task.h"

namespace nelvo {

class AccountAuthService;
class ConnectEventPublisher;
class SessionLeaseCoordinator;
class UnifiedLockService;
class UnifiedVpnService;

struct ConnectResult {
  bool success = false;
  std::exception_ptr error;
  // Not attempted: another connect or switch was already under way.
  bool suppressed = false;
  // The user disconnected or cancelled before the tunnel was up: nothing of
  // the attempt is left (no engine, no lease).
  bool cancelled = false;

  static ConnectResult succeeded() { return ConnectResult{true, nullptr, false}; }
  static ConnectResult suppressedResult() { return ConnectResult{false, nullptr, true}; }
  static ConnectResult failed(std::exception_ptr error) { return ConnectResult{false, std::move(error), false}; }
  static ConnectResult cancelledResult() { return ConnectResult{false, nullptr, false, true}; }
};

// The service refused the session lease; no connect was made.
class SessionLeaseConnectException : public std::runtime_error {
 public:
  explicit SessionLeaseConnectException(NelvoSessionActionResult result)
      : std::runtime_error("SessionLeaseConnectException(" + result.errorCode.value_or("null") + ")"),
        result_(std::move(result)) {}
  const NelvoSessionActionResult& result() const { return result_; }

 private:
  NelvoSessionActionResult result_;
};

class ConnectFacade {
 public:
  // Every connect needs a signed-in account and runs under the session lease.
  ConnectFacade(ConnectEventPublisher& publisher, AccountAuthService& account, SessionLeaseCoordinator& lease);

  // A user's connect to `row` (none: nothing selected).
  platform::Task<ConnectResult> connectStandard(UnifiedLockService& locks, VpnServerRow row,
                                                UnifiedVpnService& service);
  // The connect half of a switch or failover: the row of `targetId` in
  // `servers`, else `selected`; the lease kept through the switch's
  // disconnect is replaced, not ended.
  platform::Task<ConnectResult> connectSeamless(VpnServerRow selected, UnifiedLockService& locks,
                                                VpnServerRows servers, SessionStartIntent intent,
                                                std::optional<std::string> targetId, UnifiedVpnService& service);

  void _publishStarted(const std::string& flowType, const std::string& serverId,
                       const std::optional<std::string>& serverName);
  void _publishCompleted(std::exception_ptr error, const std::optional<std::string>& serverId,
                         std::optional<std::chrono::microseconds> duration = std::nullopt);

 private:
  // Announces the connect, runs it and turns its outcome into a result;
  // flow type "user" or "seamless_switch".
  // `cancelMark`: the disconnect count at the user's click (standard connects).
  platform::Task<ConnectResult> connectUnderLease(AuthData auth, Server server, std::string flowType,
                                                  UnifiedVpnService& service,
                                                  std::optional<std::uint64_t> cancelMark = std::nullopt);
  // Ends what a cancelled standard connect took.
  platform::Task<ConnectResult> cancelled(UnifiedVpnService& service, bool leaseTaken);
  ConnectEventPublisher& publisher_;
  AccountAuthService& account_;
  SessionLeaseCoordinator& lease_;
};

}  // namespace nelvo
