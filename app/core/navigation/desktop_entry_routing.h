#pragma once
// Where a desktop launch lands once onboarding is done: the main screen when
// what the last run left behind (tunnel session, owner session, stored VPN
// credentials) still works, else the sign-in screen.
#include <functional>

#include "platform/async/task.h"

namespace nelvo {

class AccountAuthService;
class AuthService;
class AuthStateStore;

enum class EntryDestination { mainScreen, unifiedLoginScreen };

class DesktopEntryRouting {
 public:
  // The owner's tunnel session from the account bearer; by default
  // DesktopOwnerTunnelBootstrap.establishTunnel (tests replace it).
  using OwnerTunnelBootstrap = std::function<platform::Task<bool>(AuthService&)>;
  // VpnAuthCoordinator.authenticateWithStoredCredentialsResult: success of a
  // tunnel authentication with the stored VPN credentials. Without it wired,
  // the stored credentials go to AuthService.authenticate.
  using StoredCredentialAuth = std::function<platform::Task<bool>()>;
  struct Dependencies {
    OwnerTunnelBootstrap ownerTunnelBootstrap;
    StoredCredentialAuth storedCredentialAuth;
  };
  // Connected by the composition root.
  static const Dependencies& dependencies();

  // Failures are not caught here: the entry gate handles them.
  static platform::Task<EntryDestination> resolveDestination(AuthService* authService, AccountAuthService& account,
                                                            AuthStateStore& state);
};

}  // namespace nelvo
