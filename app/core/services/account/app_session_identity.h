#pragma once
#include "platform/async/task.h"

namespace nelvo {

// Shared tests of who is signed in on this device.
class AppSessionIdentity {
 public:
  // Account token held, or a valid owner session.
  static bool hasFullAccountIdentitySync();
  static platform::Task<bool> hasFullAccountIdentity();
  // Non-empty "vpn_username" and "vpn_password" in the credential store.
  static platform::Task<bool> hasStoredVpnCredentials();
  static platform::Task<bool> isSharedVpnUser();
  static platform::Task<bool> hasAppSignedInIdentity();
};

}  // namespace nelvo
