#pragma once
// Where the credential file's data key lives when the desktop has a keyring.
#include <optional>
#include <string>

#include "platform/async/task.h"

namespace nelvo {

// What a key look-up found. Only `found` and `absent` are definite answers:
// a locked keyring, or one that does not answer, may well hold the key, so
// neither may ever lead to a new key. `noKeyring`: the Secret Service answers
// but has no default keyring yet (storing would ask the user to create one).
enum class KeyVaultState { found, absent, locked, noKeyring, unavailable };

struct KeyVaultLookup {
  KeyVaultState state = KeyVaultState::unavailable;
  std::optional<std::string> secret;  // with `found`
  std::string reason;                 // why not found; never holds a secret
};

class CredentialKeyVault {
 public:
  virtual ~CredentialKeyVault() = default;
  // Never shows a prompt: a locked keyring answers `locked`.
  virtual platform::Task<KeyVaultLookup> lookup(std::string scope) = 0;
  // Stores (or replaces) the secret; false when the keyring refused. May
  // prompt when the keyring is locked or does not exist yet, so callers store
  // only after a look-up answered `absent` or `found`, or when the user is
  // in the middle of an action that may prompt.
  virtual platform::Task<bool> store(std::string scope, std::string secret) = 0;
  // Asks the Secret Service to unlock the keyring that holds (or would hold)
  // the key; the desktop shows its own prompt. True when it answered that it
  // unlocked something; declined, dismissed or no answer is false. The caller
  // looks up again for the definite state.
  virtual platform::Task<bool> unlock(std::string scope) = 0;
};

// The desktop's Secret Service through libsecret's asynchronous calls (the
// loop keeps running while D-Bus answers).
class SecretServiceKeyVault : public CredentialKeyVault {
 public:
  platform::Task<KeyVaultLookup> lookup(std::string scope) override;
  platform::Task<bool> store(std::string scope, std::string secret) override;
  platform::Task<bool> unlock(std::string scope) override;
};

}  // namespace nelvo
