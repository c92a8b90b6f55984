#pragma once
// All credentials as one map of texts in one AES-256-GCM sealed file:
//
//   <config dir>/credentials.enc   nonce(12) | ciphertext | tag(16), mode 0600
//   <config dir>/private/          mode 0700
//   <config dir>/private/store.key the data key (32 raw bytes), mode 0600 —
//                                  only when no keyring answers
//   <config dir>/.storekey         legacy key location: read, moved, deleted
//
// The data key lives in the desktop's Secret Service whenever a keyring
// answers; a key file found beside the data is then moved into the keyring.
// Every file is written to a temporary file created 0600, synced and renamed
// over the old one, so a crash leaves either the old or the new content.
// A key that exists but cannot be read is reported (CredentialKeyError) and
// never replaced by a new one: the data sealed with it would be lost.
//
// Load-change-save cycles run one at a time (a queue), so overlapping callers
// on the event loop never lose an update.
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/services/auth/credential_key_vault.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"

namespace nelvo {

class CredentialKeyError : public std::runtime_error {
 public:
  explicit CredentialKeyError(const std::string& what) : std::runtime_error(what) {}
};

class CredentialStoreIoError : public std::runtime_error {
 public:
  explicit CredentialStoreIoError(const std::string& what) : std::runtime_error(what) {}
};

class LinuxFileCredentialBackend {
 public:
  // `vault` null: no keyring is tried (the key file is used).
  LinuxFileCredentialBackend(std::string configDir, std::shared_ptr<CredentialKeyVault> vault);

  platform::Task<std::optional<std::string>> read(std::string key);
  platform::Task<void> write(std::string key, std::string value);
  platform::Task<void> remove(std::string key);  // "delete"
  // Reads the whole map (tests and diagnostics; values are secrets).
  platform::Task<nlohmann::ordered_json> readAll();

  const std::string& configDir() const { return dir_; }
  std::string dataPath() const { return dir_ + "/credentials.enc"; }
  std::string keyPath() const { return dir_ + "/private/store.key"; }
  std::string legacyKeyPath() const { return dir_ + "/.storekey"; }

  enum class KeyLocation { none, secretService, keyFile };
  // Where the key of this process came from (none until first needed).
  KeyLocation keyLocation() const { return keyLocation_; }

  // The configuration directory of the application: $XDG_CONFIG_HOME when set
  // and not empty, else $HOME/.config, then "/" + the application id.
  static std::string defaultConfigDir();

 private:
  class Turn;
  platform::Task<void> acquire();
  void release();
  void ensureDirs();
  platform::Task<nlohmann::ordered_json> loadMap();
  platform::Task<void> saveMap(nlohmann::ordered_json map);
  platform::Task<std::optional<std::string>> resolveKey(bool create);
  bool dataHasContent() const;
  void writeKeyFile(const std::string& key);
  void removeKeyFiles();
  void setAsideUnopenableData();

  std::string dir_;
  std::shared_ptr<CredentialKeyVault> vault_;
  std::optional<std::string> key_;
  KeyLocation keyLocation_ = KeyLocation::none;
  bool busy_ = false;
  std::deque<platform::Completer<void>> waiters_;
};

}  // namespace nelvo
