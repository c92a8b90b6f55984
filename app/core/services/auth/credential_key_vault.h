#pragma once
// Where the credential file's data key lives when the desktop has a keyring.
#include <optional>
#include <string>

#include "platform/async/task.h"

namespace nelvo {

// What a key look-up found. Only `found` and `absent` are definite answers:
// a locked collection, or a keyring that does not answer, may well hold the
// key, so neither may ever lead to a new key.
enum class KeyVaultState { found, absent, locked, unavailable };

struct KeyVaultLookup {
  KeyVaultState state = KeyVaultState::unavailable;
  std::optional<std::string> secret;  // with `found`
  std::string reason;                 // why not found; never holds a secret
};

class CredentialKeyVault {
 public:
  virtual ~CredentialKeyVault() = default;
  virtual platform::Task<KeyVaultLookup> lookup(std::string scope) = 0;
  // Stores (or replaces) the secret; false when the keyring refused.
  virtual platform::Task<bool> store(std::string scope, std::string secret) = 0;
};

// The desktop's Secret Service through libsecret's asynchronous calls (the
// loop keeps running while D-Bus answers). A look-up that finds nothing asks
// whether the default collection is locked: a locked keyring whose unlock
// prompt cannot be shown, or was dismissed, answers like an empty one.
class SecretServiceKeyVault : public CredentialKeyVault {
 public:
  platform::Task<KeyVaultLookup> lookup(std::string scope) override;
  platform::Task<bool> store(std::string scope, std::string secret) override;
};

}  // namespace nelvo
