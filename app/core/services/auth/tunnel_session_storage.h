#pragma once
#include <optional>

#include "core/services/auth/auth_data.h"
#include "platform/async/task.h"

namespace nelvo {

class SecureCredentialStore;

// The tunnel session in the credential store: the record without the user's
// e-mail under "tunnel_session_json", its user name and VPN password under
// "vpn_username" and "vpn_password", all three in one sealed write. An older
// copy in the preference store ("nelvo_session") is moved over when found.
class TunnelSessionStorage {
 public:
  struct Loaded {
    bool hadLegacyPassword = false;
    std::optional<AuthData> session;
  };
  // Never fail.
  static platform::Task<void> persist(SecureCredentialStore& store, AuthData data);
  static platform::Task<Loaded> loadRaw(SecureCredentialStore& store);
  static platform::Task<void> clear(SecureCredentialStore& store);
  // The stored form of a record.
  static nlohmann::ordered_json storedForm(const AuthData& data);
};

}  // namespace nelvo
