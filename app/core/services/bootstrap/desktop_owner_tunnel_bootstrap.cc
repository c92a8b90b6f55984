/*
 * Brings a signed-in account to a usable tunnel session in steps that stop at the first success.
 * The account and the sign-in service are initialised, an existing valid session is kept, and
 * otherwise the account's bearer is exchanged through the connected dependency and the session is
 * checked once more. Whatever falls short of that ends in needsCredentials, and the two bool
 * methods are built on the same path.
 */
#include "core/services/bootstrap/desktop_owner_tunnel_bootstrap.h"

#include "core/services/account/owner_session_account.h"
#include "core/services/auth/auth_service.h"
#include "core/utils/app_logger.h"

namespace nelvo {

std::string toString(DesktopOwnerTunnelOutcome outcome) {
  return outcome == DesktopOwnerTunnelOutcome::ready ? "DesktopOwnerTunnelOutcome.ready"
                                                     : "DesktopOwnerTunnelOutcome.needsCredentials";
}

DesktopOwnerTunnelBootstrap::VpnBlock DesktopOwnerTunnelBootstrap::vpnBlockOf(const std::optional<VpnProfileInfo>& vpn) {
  if (!vpn) return std::nullopt;
  nlohmann::json block = nlohmann::json::object();
  // Absent parts are left out of the block rather than written as null. Without "tunnel_auth",
  // usesSanctumSession then answers true.
  if (vpn->username) block["username"] = *vpn->username;
  block["profile_ready"] = vpn->profileReady;
  block["can_connect"] = vpn->canConnect;
  block["login_available"] = vpn->loginAvailable;
  if (vpn->tunnelAuth) {
    block["tunnel_auth"] = {{"primary_method", vpn->tunnelAuth->primaryMethod},
                            {"owner_vpn_login_ui", vpn->tunnelAuth->ownerVpnLoginUi},
                            {"owner_vpn_password_exposed", vpn->tunnelAuth->ownerVpnPasswordExposed}};
  }
  return block;
}

bool DesktopOwnerTunnelBootstrap::usesSanctumSession(const VpnBlock& vpn) {
  if (!vpn || !vpn->is_object()) return true;
  auto auth = vpn->find("tunnel_auth");
  if (auth == vpn->end() || !auth->is_object()) return true;
  auto method = auth->find("primary_method");
  // A missing block, a missing or non-text method and an unknown name such as "token" all give
  // true; only "vpn_credentials" rules the exchange out.
  return !(method != auth->end() && method->is_string() && method->get<std::string>() == "vpn_credentials");
}

platform::Task<DesktopOwnerTunnelOutcome> DesktopOwnerTunnelBootstrap::bootstrap(AuthService* authService,
                                                                                 VpnBlock vpn) {
  // The account source may be unset or return none; the steps for the account are then skipped and
  // only an already valid session gives ready.
  auto account = dependencies().account ? dependencies().account() : nullptr;
  if (account) co_await account->initialize();
  co_await authService->initialize();
  const bool valid = co_await authService->hasValidTunnelSessionForOps();
  if (valid) co_return DesktopOwnerTunnelOutcome::ready;

  const bool billingAuth = account && (account->isAuthenticated() || account->hasValidOwnerSession());
  if (billingAuth && usesSanctumSession(vpn)) {
    auto exchange = dependencies().ownerExchange;
    if (!exchange) {
      AppLogger::warning("Owner tunnel exchange is not available", "auth");
      co_return DesktopOwnerTunnelOutcome::needsCredentials;
    }
    const bool exchanged = co_await exchange(vpn);
    if (exchanged) {
      // A true from the exchange is not enough for ready: the service is initialised again and its
      // session must pass the same check as before.
      co_await authService->initialize();
      const bool nowValid = co_await authService->hasValidTunnelSessionForOps();
      if (nowValid) co_return DesktopOwnerTunnelOutcome::ready;
    }
  }
  co_return DesktopOwnerTunnelOutcome::needsCredentials;
}

platform::Task<bool> DesktopOwnerTunnelBootstrap::establishTunnel(AuthService* authService, VpnBlock vpn) {
  const DesktopOwnerTunnelOutcome outcome = co_await bootstrap(authService, std::move(vpn));
  co_return outcome == DesktopOwnerTunnelOutcome::ready;
}

platform::Task<bool> DesktopOwnerTunnelBootstrap::ensureForConnect(AuthService* authService) {
  co_await authService->initialize();
  // Comes before the validity check, so that the check judges only what is left after stale owner
  // sessions are dealt with.
  co_await authService->invalidateStaleOwnerTunnelSession();
  const bool valid = co_await authService->hasValidTunnelSessionForOps();
  if (valid && authService->canFetchServerConfig()) co_return true;
  // Without a block the exchange is tried for an account with a usable sign-in, as
  // usesSanctumSession answers true for none.
  const bool established = co_await establishTunnel(authService, std::nullopt);
  co_return established;
}

}  // namespace nelvo
