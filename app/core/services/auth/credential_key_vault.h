#pragma once
// Where the credential file's data key lives when the desktop has a keyring.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/async/task.h"

namespace nelvo {

// No keyring answered (no session bus, no Secret Service, locked and no prompt).
class KeyVaultUnavailableError : public std::runtime_error {
 public:
  explicit KeyVaultUnavailableError(const std::string& what) : std::runtime_error(what) {}
};

class CredentialKeyVault {
 public:
  virtual ~CredentialKeyVault() = default;
  // The stored secret for `scope`; none when the keyring answered and holds
  // none. Throws KeyVaultUnavailableError when no keyring answers.
  virtual platform::Task<std::optional<std::string>> lookup(std::string scope) = 0;
  // Stores (or replaces) the secret; false when the keyring refused.
  virtual platform::Task<bool> store(std::string scope, std::string secret) = 0;
};

// The desktop's Secret Service through libsecret's asynchronous calls (the
// loop keeps running while D-Bus answers).
class SecretServiceKeyVault : public CredentialKeyVault {
 public:
  platform::Task<std::optional<std::string>> lookup(std::string scope) override;
  platform::Task<bool> store(std::string scope, std::string secret) override;
};

}  // namespace nelvo
