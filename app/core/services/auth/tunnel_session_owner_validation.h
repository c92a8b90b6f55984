#pragma once
#include <optional>

#include "core/services/auth/auth_data.h"
#include "platform/async/task.h"

namespace nelvo {

// Whether a tunnel session still belongs to the signed-in account.
class TunnelSessionOwnerValidation {
 public:
  static platform::Task<bool> hasValidTunnelSessionForOps(std::optional<AuthData> data);
  static platform::Task<bool> hasValidOwnerTunnelSession(std::optional<AuthData> data);
  static platform::Task<bool> sessionUsernameMatchesStored(std::optional<AuthData> data);
  static platform::Task<bool> isAccountIdMismatch(std::optional<AuthData> data);
};

}  // namespace nelvo
