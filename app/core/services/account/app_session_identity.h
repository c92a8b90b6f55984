#pragma once
#include "platform/async/task.h"

namespace nelvo {

// Shared tests of who is signed in on this device.
class AuthService;
class AuthStateStore;
class OwnerSessionAccount;
class SecureCredentialStore;
class UserModeStore;

class AppSessionIdentity {
 public:
  // `account` holds an account token, or a valid owner session.
  static bool hasFullAccountIdentitySync(const OwnerSessionAccount* account);
  // Non-empty "vpn_username" and "vpn_password" in the credential store.
  static platform::Task<bool> hasStoredVpnCredentials(SecureCredentialStore& store);
  static platform::Task<bool> isSharedVpnUser(UserModeStore& modes);
  // An account, an active tunnel, stored VPN credentials or a tunnel session
  // `tunnel` restores.
  static platform::Task<bool> hasAppSignedInIdentity(const OwnerSessionAccount* account, AuthService& tunnel,
                                                     AuthStateStore& state);
};

}  // namespace nelvo
