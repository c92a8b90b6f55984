#pragma once
#include <optional>

#include "core/services/auth/auth_data.h"
#include "platform/async/task.h"

namespace nelvo {

class SecureCredentialStore;

namespace platform {
class Preferences;
}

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
  // The older copy is looked for in `preferences`.
  explicit TunnelSessionStorage(platform::Preferences& preferences) : prefs_(preferences) {}

  // Never fail.
  platform::Task<void> persist(SecureCredentialStore& store, AuthData data);
  // A session from the account's session exchange, with the account id and
  // user name it names and without a VPN password, in one sealed write
  // (SecureCredentialStore::saveExchangedTunnelSession). Unlike persist, a
  // store failure reaches the caller: the exchange then fails.
  platform::Task<void> persistExchanged(SecureCredentialStore& store, AuthData data);
  platform::Task<Loaded> loadRaw(SecureCredentialStore& store);
  platform::Task<void> clear(SecureCredentialStore& store);
  // The stored form of a record.
  static nlohmann::ordered_json storedForm(const AuthData& data);

 private:
  platform::Preferences& prefs_;
};

}  // namespace nelvo
