#pragma once
// All credentials as one map of texts in one AES-256-GCM sealed file:
//
//   <config dir>/credentials.enc   "NLVCRED1" | key check (16) | nonce (12) | ciphertext | tag (16), mode 0600
//   <config dir>/private/          mode 0700
//   <config dir>/private/store.key the data key (32 raw bytes), mode 0600 —
//                                  only when no keyring takes the key
//   <config dir>/.storekey         legacy key location: read, moved, deleted
//
// Files written before the key check existed are a bare sealed box
// (nonce | ciphertext | tag); they still open, and the next write adds the
// header. The key check (an HMAC of a fixed label under the key) tells which
// of the keys at hand sealed the data without trying each one, and so tells a
// damaged file (the right key is here, the box does not open) from a key that
// is not available now (no key at hand matches).
//
// The data key lives in the desktop's Secret Service whenever a keyring
// takes it; a key file found beside the data is then moved into the keyring,
// but only once the data was seen to open with it, and only when the keyring
// answers unlocked (a move never shows a prompt). Key look-ups never prompt
// either: only while an unlock attempt is open (the user signs in, or the
// window asks for its first screen) is a locked keyring asked to unlock, and
// then once for the whole attempt. Rules that keep the data:
//   - while sealed data exists, a keyring that is locked, does not answer, or
//     holds no matching key means "the key is not available now": the
//     operation fails with CredentialKeyError, the data stays as it is and no
//     new key is written anywhere;
//   - a file that fails authentication under its own key is damaged: it is
//     kept aside under a new name (never overwritten) with a warning, and the
//     operation that found it fails with CredentialDataCorruptError; the
//     store starts again empty under the same key;
//   - only discardUnopenable() (sign-out, or a reset the user confirmed) sets
//     aside data that no available key opens;
//   - a key file that exists but cannot be used is reported, never replaced.
// Every file is written to a temporary file created 0600, synced and renamed
// over the old one; temporaries an interrupted write left behind are removed
// at the first operation of a process.
//
// Load-change-save cycles run one at a time (a queue), so overlapping callers
// on the event loop never lose an update; apply() changes several keys in one
// sealed write, so a reader sees either all of them or none.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/services/auth/credential_key_vault.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"

namespace nelvo {

// Every failure of the credential store.
class CredentialStoreError : public std::runtime_error {
 public:
  explicit CredentialStoreError(const std::string& what) : std::runtime_error(what) {}
};

// The key of the stored data is not available now (keyring locked or not
// answering, key file unusable), or a key file cannot be used. Nothing was
// changed.
class CredentialKeyError : public CredentialStoreError {
 public:
  explicit CredentialKeyError(const std::string& what) : CredentialStoreError(what) {}
};

// The credential file failed authentication under its own key; it was kept
// aside (asidePath) and the store is empty from now on.
class CredentialDataCorruptError : public CredentialStoreError {
 public:
  CredentialDataCorruptError(const std::string& what, std::string asidePath)
      : CredentialStoreError(what), asidePath_(std::move(asidePath)) {}
  const std::string& asidePath() const { return asidePath_; }

 private:
  std::string asidePath_;
};

class CredentialStoreIoError : public CredentialStoreError {
 public:
  explicit CredentialStoreIoError(const std::string& what) : CredentialStoreError(what) {}
};

// An open chance to ask a locked keyring to unlock. While one is held, the
// first key look-up that finds the keyring locked (or, with no key anywhere,
// no keyring yet) lets the Secret Service prompt the user, once for the whole
// attempt, however many reads and writes follow. Holders that overlap share
// one attempt.
class CredentialUnlockAttempt {
 public:
  CredentialUnlockAttempt() = default;

 private:
  friend class LinuxFileCredentialBackend;
  struct State {
    bool asked = false;
  };
  explicit CredentialUnlockAttempt(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Changes of one sealed write: a value, or none to remove the key.
using CredentialChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

class LinuxFileCredentialBackend {
 public:
  // `vault` null: no keyring is tried (the key file is used).
  LinuxFileCredentialBackend(std::string configDir, std::shared_ptr<CredentialKeyVault> vault);
  // Writes can be made to fail in tests, as a full or read-only disk fails them.
  virtual ~LinuxFileCredentialBackend() = default;

  platform::Task<std::optional<std::string>> read(std::string key);
  virtual platform::Task<void> write(std::string key, std::string value);
  platform::Task<void> remove(std::string key);  // "delete"
  // All changes in one load-change-save cycle; the file is rewritten only
  // when something changed.
  virtual platform::Task<void> apply(CredentialChanges changes);
  // The changes `decide` makes of the stored map, in the same one
  // load-change-save cycle: nothing can write between what it read and what
  // it changes.
  using CredentialDecision = std::function<CredentialChanges(const nlohmann::ordered_json& stored)>;
  platform::Task<void> update(CredentialDecision decide);
  // Reads the whole map (tests and diagnostics; values are secrets).
  platform::Task<nlohmann::ordered_json> readAll();
  // The key of the stored data is known to be gone for good (sign-out, or a
  // reset the user confirmed): data that no available key opens is kept
  // aside and the store starts empty. True when something was set aside.
  platform::Task<bool> discardUnopenable();

  const std::string& configDir() const { return dir_; }
  std::string dataPath() const { return dir_ + "/credentials.enc"; }
  std::string keyPath() const { return dir_ + "/private/store.key"; }
  std::string legacyKeyPath() const { return dir_ + "/.storekey"; }

  // See CredentialUnlockAttempt; hold the result for as long as the user's
  // action lasts.
  CredentialUnlockAttempt openUnlockAttempt();

  enum class KeyLocation { none, secretService, keyFile };
  // Where the key of this process came from (none until first needed).
  KeyLocation keyLocation() const { return keyLocation_; }

  // The configuration directory of the application: $XDG_CONFIG_HOME when set
  // and not empty, else $HOME/.config, then "/" + the application id.
  static std::string defaultConfigDir();

  // The sealed file as this store writes it (tests build files with it).
  static std::string sealWithKeyCheck(const std::string& key, const std::string& plaintext);

 private:
  class Turn;
  struct KeySources;
  platform::Task<void> acquire();
  void release();
  void ensureDirs();
  void removeLeftoverTemporaries();
  std::optional<std::string> readData() const;
  platform::Task<KeySources> gatherKeys();
  platform::Task<bool> askToUnlock(const KeySources& sources);
  void noteFileKeyFallback(const std::string& reason);
  platform::Task<nlohmann::ordered_json> loadMap();
  platform::Task<void> saveMap(nlohmann::ordered_json map);
  platform::Task<void> adoptKey(std::string key, int source, KeySources sources);
  platform::Task<std::string> keyForNewData();
  void writeKeyFile(const std::string& key);
  std::string setAside(const char* kind);
  [[noreturn]] void keyNotAvailable(const std::string& reason);

  std::string dir_;
  std::shared_ptr<CredentialKeyVault> vault_;
  std::optional<std::string> key_;
  KeyLocation keyLocation_ = KeyLocation::none;
  bool opened_ = false;
  bool unavailableLogged_ = false;
  bool fileKeyLogged_ = false;
  std::weak_ptr<CredentialUnlockAttempt::State> attempt_;
  bool busy_ = false;
  std::deque<platform::Completer<void>> waiters_;
};

}  // namespace nelvo
