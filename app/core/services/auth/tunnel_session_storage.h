#pragma once
#include <optional>

#include "core/services/auth/auth_data.h"
#include "platform/async/task.h"

namespace nelvo {

// The tunnel session in the credential store: the record without the user's
// e-mail under "tunnel_session_json", the VPN password apart under
// "vpn_password". An older copy in the preference store ("nelvo_session") is
// moved over when found.
class TunnelSessionStorage {
 public:
  struct Loaded {
    bool hadLegacyPassword = false;
    std::optional<AuthData> session;
  };
  // Never fails.
  static platform::Task<void> persist(AuthData data);
  static platform::Task<Loaded> loadRaw();
  static platform::Task<void> clear();
  // The stored form of a record.
  static nlohmann::ordered_json storedForm(const AuthData& data);
};

}  // namespace nelvo
