#pragma once
// Makes sure the signed-in account holds a tunnel session before the user
// connects: keeps a valid one, or exchanges the account (or owner-session)
// bearer for one. Errors of the initialisations and of the exchange pass to
// the caller.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/models/account_profile.h"
#include "core/services/account/owner_session_account.h"
#include "platform/async/task.h"

namespace nelvo {

class AuthService;

enum class DesktopOwnerTunnelOutcome { ready, needsCredentials };

// "DesktopOwnerTunnelOutcome.ready", "DesktopOwnerTunnelOutcome.needsCredentials".
std::string toString(DesktopOwnerTunnelOutcome outcome);

class DesktopOwnerTunnelBootstrap {
 public:
  // The account's VPN profile block as the service sends it ("tunnel_auth"
  // holds the routing hints), or none.
  using VpnBlock = std::optional<nlohmann::json>;
  // The owner-session exchange of the connection layer: trades the account
  // bearer for a tunnel session; true on success.
  using OwnerExchange = std::function<platform::Task<bool>(VpnBlock vpn)>;
  struct Dependencies {
    OwnerExchange ownerExchange;
    // The account whose owner session may open the tunnel.
    OwnerSessionAccountSource account;
  };
  // Connected by the composition root.
  static const Dependencies& dependencies();

  static platform::Task<DesktopOwnerTunnelOutcome> bootstrap(AuthService* authService, VpnBlock vpn);
  static platform::Task<bool> establishTunnel(AuthService* authService, VpnBlock vpn);
  static platform::Task<bool> ensureForConnect(AuthService* authService);

  // The block as the service sends it, rebuilt from the parsed profile
  // information of a sign-in answer (the parts the bootstrap reads).
  static VpnBlock vpnBlockOf(const std::optional<VpnProfileInfo>& vpn);

  // False only when the block's tunnel authentication names "vpn_credentials"
  // (exactly) as its primary method.
  static bool usesSanctumSession(const VpnBlock& vpn);
};

}  // namespace nelvo
