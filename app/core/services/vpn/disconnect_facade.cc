/*
 * Ends the session lease and then asks the VPN service to disconnect, with the origin deciding how
 * the lease is treated. disconnectForUser is the same path with the origin "user" and without
 * force. Both steps run through platform::attempt, which turns an exception into a value, so the
 * outcome reaches the caller in a DisconnectResult.
 */
#include "core/services/vpn/disconnect_facade.h"

#include "core/services/vpn/session_lease_coordinator.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_disconnect_coordinator.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"

namespace nelvo {

platform::Task<DisconnectResult> DisconnectFacade::disconnectForUser(UnifiedVpnService& service) {
  DisconnectResult result = co_await disconnect("user", service, false);
  co_return result;
}

platform::Task<DisconnectResult> DisconnectFacade::disconnect(std::string origin, UnifiedVpnService& service,
                                                              bool force) {
  // A connect still on its way (asking for its lease, say) sees the user's
  // request at once, not only once the lease below has ended.
  if (UnifiedVpnService::isUserDisconnectOrigin(origin)) service.markConnectCancelled(origin);
  std::exception_ptr failure;
  // Origins that leave the lease alone go straight to the tunnel; for the others the origin also
  // decides whether the end of the lease is awaited.
  if (!VpnDisconnectCoordinator::leavesLeaseAlone(origin)) {
    auto ended = co_await platform::attempt(lease_.endActive(
        origin, VpnDisconnectCoordinator::shouldAwaitLeaseEnd(origin)));
    if (!ended) failure = ended.error();
  }
  if (!failure) {
    // A copy, because origin is still needed for the log message below after this one has been
    // moved away.
    std::optional<std::string> named = origin;
    auto done = co_await platform::attempt(service.disconnectVpn(force, std::move(named)));
    if (!done) failure = done.error();
  }
  DisconnectResult result;
  if (failure) {
    AppLogger::error("DisconnectFacade: disconnect failed (origin=" + origin + ")", "vpn", errorText(failure));
    result.error = failure;
    co_return result;
  }
  result.success = true;
  co_return result;
}

}  // namespace nelvo
