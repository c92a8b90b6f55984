/*
 * Takes a disconnect request from its first check to the stopped engine. disconnect wraps run to
 * record a failure; run marks the request in the shared runtime state, filters it and calls
 * performDisconnection, directly when forced and under a lock otherwise. performDisconnection
 * announces the stages, ends the session lease and stops the platform VPN. The origin text travels
 * along as a parameter and selects the rule at each step.
 */
#include "core/services/vpn/vpn_disconnect_coordinator.h"

#include <functional>

#include "core/models/wall_time.h"
#include "core/services/vpn/session_lease_coordinator.h"
#include "core/services/vpn/optimized_connection_flow_service.h"
#include "core/services/platform_vpn/platform_vpn_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/disconnect_origin.h"
#include "core/utils/app_logger.h"
#include "core/utils/text_utils.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"
#include "platform/async/spawn.h"

namespace nelvo {

namespace {
constexpr const char* kVpnDisconnectCoordinatorCategory = "vpn";
}  // namespace

VpnDisconnectCoordinator::VpnDisconnectCoordinator(VpnRuntimeState& runtime, UnifiedLockService& locks,
                                                   PlatformVpnService& platformVpn,
                                                   OptimizedConnectionFlowService& flow,
                                                   SessionLeaseCoordinator& lease, VpnDisconnectCallbacks callbacks)
    : runtime_(runtime),
      locks_(locks),
      platformVpn_(platformVpn),
      flow_(flow),
      lease_(lease),
      callbacks_(std::move(callbacks)) {}

// Tells whether the tunnel stop waits for the lease end. Case is ignored here, so "USER" waits
// like "user", while an origin such as "unknown" does not.
bool VpnDisconnectCoordinator::shouldAwaitLeaseEnd(const std::string& origin) {
  if (DisconnectOrigin::keepsSessionLease(origin)) return false;
  const std::string o = text::lower(origin);
  if (o == "pre_connect") return false;
  return o == "user" || o == "user_cancel" || o == "disconnect" || o == "force";
}

// Holds a request back only while a connect runs and the platform is not connected. A request
// without an origin is held back too; the two user origins pass, so a person can cancel a
// handshake.
bool VpnDisconnectCoordinator::shouldSuppressMidHandshakeDisconnect(bool isConnecting, bool notActuallyConnected,
                                                                   const std::optional<std::string>& origin) {
  if (!isConnecting || !notActuallyConnected) return false;
  return !(origin && (*origin == "user" || *origin == "user_cancel"));
}

bool VpnDisconnectCoordinator::isInternalConnectCleanup(const UnifiedLockService& locks,
                                                        const std::optional<std::string>& origin) {
  if (!origin) return false;
  if (*origin == "pre_connect") return true;
  // "force" counts as internal only while the connect lock is held; at other times it is an
  // ordinary disconnect request.
  return *origin == "force" && locks.isOperationActive("connect_vpn");
}

bool VpnDisconnectCoordinator::leavesLeaseAlone(const std::string& origin) {
  return origin == "session_lease_expired" || origin == "session_lease_quota" || origin == "pre_connect" ||
         DisconnectOrigin::keepsSessionLease(origin);
}

platform::Task<void> VpnDisconnectCoordinator::disconnect(bool force, std::optional<std::string> origin) {
  // The exception is caught as a value so that its text can be kept in lastError; the caller still
  // receives the exception itself.
  auto handled = co_await platform::attempt(run(force, std::move(origin)));
  if (!handled) {
    runtime_.lastError = errorText(handled.error());
    std::rethrow_exception(handled.error());
  }
}

platform::Task<void> VpnDisconnectCoordinator::run(bool force, std::optional<std::string> origin) {
  const std::string named = origin.value_or("unknown");
  AppLogger::vpn(std::string("Disconnecting VPN (force: ") + text::trueFalse(force) + ", origin: " + named + ")");
  // A clean-up made by a running connect leaves these marks alone, otherwise it would flag that
  // very connect as cancelled. For other requests they are set before the checks below, so even a
  // request that is then dropped leaves its cancel mark and its origin.
  if (!isInternalConnectCleanup(locks_, origin)) {
    runtime_.connectCancelRequested = true;
    ++runtime_.disconnectRequests;
    runtime_.lastDisconnectOrigin = named;
    runtime_.lastDisconnectAt = WallTimes::now();
    if (callbacks_.commitState) callbacks_.commitState();
  }
  if (!force && runtime_.isConnecting) {
    const bool connected = co_await callbacks_.isActuallyConnected();
    if (shouldSuppressMidHandshakeDisconnect(true, !connected, origin)) {
      AppLogger::info("Disconnect requested during connecting; origin=" + named + "; suppressing to avoid race",
                      kVpnDisconnectCoordinatorCategory);
      co_return;
    }
  }
  if (!force) {
    // Asked afresh, because the connection may have changed while the check above was waiting.
    const bool connected = co_await callbacks_.isActuallyConnected();
    // Both sides must agree. If the platform is down but the state still says connected, the full
    // disconnection runs and brings the state down as well.
    if (!connected && runtime_.connectionState == VpnConnectionState::disconnected) {
      AppLogger::info("Disconnect requested but VPN is already disconnected; syncing UI state", kVpnDisconnectCoordinatorCategory);
      callbacks_.handleVpnStateChange(VpnStage::disconnected, "core");
      co_return;
    }
    if (runtime_.isDisconnecting) {
      AppLogger::info("Already disconnecting; skipping duplicate request", kVpnDisconnectCoordinatorCategory);
      co_return;
    }
    if (locks_.isOperationActive("disconnect_vpn")) {
      AppLogger::info("Disconnection already in progress; skipping duplicate request", kVpnDisconnectCoordinatorCategory);
      co_return;
    }
  }
  if (force) {
    co_await performDisconnection(true, named);
    co_return;
  }
  // While a server switch holds its lock, the disconnection is allowed to run beside it instead of
  // being kept out by that operation.
  const bool switching = locks_.isOperationActive("switch_server");
  AppLogger::info(std::string("DISCONNECT_VPN allowConcurrent=") + text::trueFalse(switching) +
                      " (SWITCH_SERVER active=" + text::trueFalse(switching) + ")",
                  kVpnDisconnectCoordinatorCategory);
  // Built in locals: a function object made inside the awaited expression
  // would be destroyed twice by this compiler.
  std::function<platform::Task<void>()> action = [this, named] { return performDisconnection(false, named); };
  platform::Task<void> locked = locks_.executeOperation<void>("disconnect_vpn", std::move(action), switching);
  co_await std::move(locked);
}

platform::Task<void> VpnDisconnectCoordinator::performDisconnection(bool force, std::string origin) {
  // Failures are kept here rather than handled in a catch block, where co_await is not allowed.
  // Once one is set, the remaining steps are skipped up to the report below.
  std::exception_ptr failure;
  try {
    callbacks_.handleVpnStateChange(VpnStage::disconnecting, "core");
    flow_.stopConnectionMonitoring();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure && !leavesLeaseAlone(origin)) {
    auto& lease = lease_;
    if (shouldAwaitLeaseEnd(origin)) {
      auto ended = co_await platform::attempt(lease.endActive(origin, true));
      (void)ended;  // an unconfirmed lease end never keeps the tunnel up
    } else {
      // Not awaited, so a slow lease end does not delay the engine stop for origins that need no
      // confirmation.
      platform::spawn(lease.endActive(origin, false));
    }
  }
  if (!failure) {
    auto stopped = co_await platform::attempt(platformVpn_.stopVpn());
    if (!stopped) failure = stopped.error();
  }
  // "disconnected" is announced only after the engine stop has succeeded.
  if (!failure) {
    try {
      callbacks_.handleVpnStateChange(VpnStage::disconnected, "core");
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    AppLogger::error("Disconnection failed: " + errorText(failure), kVpnDisconnectCoordinatorCategory);
    // When called through disconnect, this ends up in lastError and then at the caller.
    std::rethrow_exception(failure);
  }
  if (!force) co_return;
  // A forced stop is verified and repeated at most once. A check that fails counts as not
  // connected and ends the work here.
  auto connected = co_await platform::attempt(callbacks_.isActuallyConnected());
  if (!connected || !connected.value()) co_return;
  auto again = co_await platform::attempt(platformVpn_.stopVpn());
  (void)again;
  // The last check serves the log alone; a platform still connected raises no error.
  auto still = co_await platform::attempt(callbacks_.isActuallyConnected());
  if (still && still.value()) AppLogger::info("Platform still reports connected after forced stop", kVpnDisconnectCoordinatorCategory);
}

}  // namespace nelvo
