#pragma once
#include <optional>

#include "core/services/auth/auth_data.h"
#include "platform/async/task.h"

namespace nelvo {

class SecureCredentialStore;

// Whether a tunnel session still belongs to the account whose id and VPN
// user name the credential store holds.
class TunnelSessionOwnerValidation {
 public:
  static platform::Task<bool> hasValidTunnelSessionForOps(SecureCredentialStore& store, std::optional<AuthData> data);
  static platform::Task<bool> hasValidOwnerTunnelSession(SecureCredentialStore& store, std::optional<AuthData> data);
  static platform::Task<bool> sessionUsernameMatchesStored(SecureCredentialStore& store, std::optional<AuthData> data);
  static platform::Task<bool> isAccountIdMismatch(SecureCredentialStore& store, std::optional<AuthData> data);
};

}  // namespace nelvo
