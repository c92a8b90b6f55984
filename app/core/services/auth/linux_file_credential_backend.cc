/*
 * Keeps a map of texts in one AES-GCM sealed file, which is read whole for each operation and
 * rewritten whole for each change. Every operation first waits for its turn, then loadMap finds a
 * key that opens the file: the cached one, else one from the keyring, the key file or the legacy
 * file, which adoptKey then caches and settles in its place. A new key is made only after loadMap
 * found no data. A file that no key opens is kept and reported as a key error, while a damaged one
 * is set aside and reported as corrupt.
 */
#include "core/services/auth/linux_file_credential_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/utils/app_logger.h"
#include "platform/async/clock.h"
#include "platform/io/crypto.h"
#include "platform/io/environment.h"
#include "platform/io/file_util.h"

namespace nelvo {
namespace {

// The smallest possible box, a nonce and a tag around an empty text; anything shorter cannot have
// been sealed.
constexpr std::size_t kMinBoxSize = platform::kGcmNonceSize + platform::kGcmTagSize;
constexpr char kMagic[] = "NLVCRED1";
// Leaves out the terminating zero: sizeof is 9, so the marker takes 8 bytes and the header 8 + 16
// = 24.
constexpr std::size_t kMagicSize = sizeof(kMagic) - 1;
constexpr std::size_t kCheckSize = 16;
constexpr std::size_t kHeaderSize = kMagicSize + kCheckSize;

// Names the key that sealed a file without holding the key itself, so loadMap can tell a wrong key
// from damaged data.
std::string keyCheckOf(const std::string& key) {
  return platform::hmacSha256(key, "nelvo credential key check v1").substr(0, kCheckSize);
}

// The marker is not compared, so a damaged one does not hide the check value in bytes 8 to 23. In
// a file without a header these bytes belong to the box and simply match no key.
std::optional<std::string> headerCheckOf(const std::string& data) {
  if (data.size() < kHeaderSize + kMinBoxSize) return std::nullopt;
  return data.substr(kMagicSize, kCheckSize);
}

// Opens the data under `key`: the box behind the header (also when the
// marker itself was damaged), else the whole file as written before the
// header existed.
std::optional<std::string> openData(const std::string& key, const std::string& data) {
  // A file without a header fails authentication when read from byte 24 on, and is then tried from
  // its first byte below.
  if (data.size() >= kHeaderSize + kMinBoxSize) {
    if (auto plain = platform::aesGcmOpenWithNonce(key, std::string_view(data).substr(kHeaderSize))) return plain;
  }
  if (data.size() >= kMinBoxSize) return platform::aesGcmOpenWithNonce(key, data);
  return std::nullopt;
}

// The stored JSON object as a map of texts; none when it is no object.
std::optional<nlohmann::ordered_json> parseMap(const std::string& plain) {
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(plain, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  nlohmann::ordered_json map = nlohmann::ordered_json::object();
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    const auto& v = it.value();
    // Values that are no strings become texts: null gives an empty text, 5 gives "5" and true
    // gives "true". Callers can therefore read each entry as a string.
    std::string text;
    if (v.is_string()) {
      text = v.get<std::string>();
    } else if (!v.is_null()) {
      text = v.dump();
    }
    map[it.key()] = text;
  }
  return map;
}

void makeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw CredentialStoreIoError("cannot create directory " + path + ": " + std::strerror(errno));
  }
  // EEXIST is also reported when a plain file has the name, hence the check that this is a
  // directory. One that exists with mode 0755, say, is then narrowed to 0700.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw CredentialStoreIoError("not a directory: " + path);
  }
  if ((st.st_mode & 07777) != 0700) ::chmod(path.c_str(), 0700);
}

void makeDirs(const std::string& path) {
  // Parents above the configuration directory keep their usual modes.
  std::string parent = path.substr(0, path.find_last_of('/'));
  if (!parent.empty() && !platform::ensureDir(parent, 0755)) {
    throw CredentialStoreIoError("cannot create directory " + parent);
  }
  makeDir(path);
}

void removeWithPrefix(const std::string& dir, const std::string& prefix) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind(prefix, 0) == 0) ::unlink((dir + "/" + name).c_str());
  }
  ::closedir(d);
}

// Renames without ever replacing an existing file.
bool renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL means that the file system lacks the no-replace flag and ENOSYS that the kernel lacks
  // the call; other errors are final, and errno is left for setAside to judge.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A hard link fails when the target exists, so it gives the same guarantee. The old name goes
  // only after the new one stands.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

enum Source { kCached, kKeyring, kKeyFile, kLegacyFile };

}  // namespace

// What one pass over the key sources found. The three keys are raw bytes whose length gatherKeys
// has already checked.
struct LinuxFileCredentialBackend::KeySources {
  KeyVaultLookup keyring;  // state `unavailable` when no vault is used
  std::optional<std::string> keyringKey;
  std::optional<std::string> fileKey;
  std::string fileKeyProblem;  // not empty: a key file exists and cannot be used
  std::optional<std::string> legacyKey;
};

std::string LinuxFileCredentialBackend::defaultConfigDir() {
  std::string base;
  auto xdg = platform::env("XDG_CONFIG_HOME");
  // An empty XDG_CONFIG_HOME counts as unset, and the directory then lies under ".config" in HOME.
  if (xdg && !xdg->empty()) {
    base = *xdg;
  } else {
    base = platform::env("HOME").value_or("") + "/.config";
  }
  return base + "/" + platform::kApplicationId;
}

std::string LinuxFileCredentialBackend::sealWithKeyCheck(const std::string& key, const std::string& plaintext) {
  return std::string(kMagic, kMagicSize) + keyCheckOf(key) + platform::aesGcmSealWithNonce(key, plaintext);
}

LinuxFileCredentialBackend::LinuxFileCredentialBackend(std::string configDir, std::shared_ptr<CredentialKeyVault> vault)
    : dir_(std::move(configDir)), vault_(std::move(vault)) {}

// Hands the turn on when the operation's coroutine ends, by return or by exception. It has to be
// created directly after acquire(), or a throw in between would leave the store busy for good.
class LinuxFileCredentialBackend::Turn {
 public:
  explicit Turn(LinuxFileCredentialBackend* b) : b_(b) {}
  ~Turn() { b_->release(); }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  LinuxFileCredentialBackend* b_;
};

// Operations run one at a time in order of arrival. This is not reentrant: an operation that holds
// the turn and awaits another public one would wait for itself.
platform::Task<void> LinuxFileCredentialBackend::acquire() {
  if (!busy_) {
    busy_ = true;
    co_return;
  }
  platform::Completer<void> turn;
  waiters_.push_back(turn);
  co_await turn.wait();
}

void LinuxFileCredentialBackend::release() {
  if (waiters_.empty()) {
    busy_ = false;
    return;
  }
  // `busy_` stays true while the turn passes on. If B and C wait when A ends, B is woken, and a
  // newcomer D finds the store busy and queues behind C.
  auto next = waiters_.front();
  waiters_.pop_front();
  // The next cycle starts in a later loop turn, not inside this one's unwinding.
  platform::post([next]() mutable { next.complete(); });
}

void LinuxFileCredentialBackend::ensureDirs() {
  makeDirs(dir_);
  makeDir(dir_ + "/private");
  // Done once per object, before its first write. Callers hold the turn, so no temporary of this
  // object is in use at that point.
  if (!opened_) {
    opened_ = true;
    removeLeftoverTemporaries();
  }
}

void LinuxFileCredentialBackend::removeLeftoverTemporaries() {
  // A write interrupted between creating its temporary file and the rename
  // leaves the temporary behind; one of the key file holds a raw key.
  removeWithPrefix(dir_, "." + platform::fileNameOf(dataPath()) + ".tmp-");
  removeWithPrefix(dir_ + "/private", "." + platform::fileNameOf(keyPath()) + ".tmp-");
}

std::optional<std::string> LinuxFileCredentialBackend::readData() const {
  struct stat st {};
  if (::stat(dataPath().c_str(), &st) != 0) {
    // Only a missing or empty file means that there is no data. Any other failure throws, because
    // taking it for an empty store would let the next write replace the credentials.
    if (errno == ENOENT) return std::nullopt;
    throw CredentialStoreIoError(std::string("cannot inspect the credential file: ") + std::strerror(errno));
  }
  if (st.st_size == 0) return std::nullopt;
  auto data = platform::readFile(dataPath());
  if (!data) throw CredentialStoreIoError("cannot read the credential file");
  if (data->empty()) return std::nullopt;
  return data;
}

void LinuxFileCredentialBackend::writeKeyFile(const std::string& key) {
  std::string error;
  if (!platform::writeFileAtomic(keyPath(), key, 0600, &error)) {
    throw CredentialStoreIoError("cannot write the key file: " + error);
  }
}

// Moves the file to a free name such as "<data file>.corrupt-1700000000000", with "-1", "-2" and
// so on added when that is taken. Afterwards no data file exists, so the next load starts empty.
std::string LinuxFileCredentialBackend::setAside(const char* kind) {
  std::string base = dataPath() + "." + kind + "-" + std::to_string(platform::Clock::current().wallNowMs());
  for (int n = 0; n < 1000; ++n) {
    std::string aside = n == 0 ? base : base + "-" + std::to_string(n);
    if (renameNoReplace(dataPath(), aside)) return aside;
    // Another number helps only against a name that is taken; any other error would repeat.
    if (errno != EEXIST) break;
  }
  throw CredentialStoreIoError(std::string("cannot keep the credential file aside: ") + std::strerror(errno));
}

// Always throws, which the end of loadMap relies on as it has no value to return. The warning is
// logged once per object, the exception comes each time.
void LinuxFileCredentialBackend::keyNotAvailable(const std::string& reason) {
  if (!unavailableLogged_) {
    unavailableLogged_ = true;
    AppLogger::warning("Credential storage unavailable: " + reason + "; the stored credentials are kept", "auth");
  }
  throw CredentialKeyError("the credential key is not available: " + reason);
}

platform::Task<LinuxFileCredentialBackend::KeySources> LinuxFileCredentialBackend::gatherKeys() {
  KeySources s;
  struct stat st {};
  // lstat does not follow links, so a symbolic link is reported as a problem rather than read. A
  // file that exists but is unusable is kept apart from a missing one, since keyForNewData must
  // not write a new key over it.
  if (::lstat(keyPath().c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      s.fileKeyProblem = "the credential key file is not a regular file";
    } else if (auto bytes = platform::readFile(keyPath()); !bytes) {
      s.fileKeyProblem = "the credential key file cannot be read";
    } else if (bytes->size() != platform::kAesKeySize) {
      s.fileKeyProblem = "the credential key file has an unexpected length";
    } else {
      s.fileKey = bytes;
      if ((st.st_mode & 07777) != 0600) ::chmod(keyPath().c_str(), 0600);
    }
  } else if (errno != ENOENT) {
    s.fileKeyProblem = std::string("the credential key file cannot be inspected: ") + std::strerror(errno);
  }
  if (auto legacy = platform::readFile(legacyKeyPath()); legacy && legacy->size() == platform::kAesKeySize) {
    s.legacyKey = legacy;
  }

  if (!vault_) {
    s.keyring.state = KeyVaultState::unavailable;
    s.keyring.reason = "no keyring is in use";
    co_return s;
  }
  // A look-up that throws is turned into `unavailable`, so the keys on disk can still be tried.
  try {
    s.keyring = co_await vault_->lookup(dir_);
  } catch (const std::exception& e) {
    s.keyring = KeyVaultLookup{};
    s.keyring.reason = std::string("the keyring look-up failed (") + e.what() + ")";
  }
  if (s.keyring.state == KeyVaultState::found) {
    auto decoded = s.keyring.secret ? platform::fromBase64(*s.keyring.secret) : std::nullopt;
    if (decoded && decoded->size() == platform::kAesKeySize) {
      s.keyringKey = decoded;
    } else {
      // Never replaced: the item may be another program's, or a newer form.
      s.keyring.state = KeyVaultState::unavailable;
      s.keyring.reason = "the credential key in the keyring cannot be read";
    }
  }
  // Drops the encoded text; from here on only the decoded `keyringKey` is used.
  s.keyring.secret.reset();
  co_return s;
}

// Caches a key that has opened the data, or that is to seal the first data, and settles where it
// lives. A cached key has been through this already, so its location and the copies on disk stay
// as they are.
platform::Task<void> LinuxFileCredentialBackend::adoptKey(std::string key, int source, KeySources s) {
  key_ = key;
  if (source == kCached) co_return;
  if (source == kKeyring) {
    keyLocation_ = KeyLocation::secretService;
    // Copies on disk of the key now in the keyring are leftovers of a move.
    if (s.fileKey == key) ::unlink(keyPath().c_str());
    if (s.legacyKey == key) ::unlink(legacyKeyPath().c_str());
    co_return;
  }
  // A key from disk that is known to open the data (or there is no data):
  // into the keyring when it answers and does not hold this key already.
  bool inKeyring = false;
  // A different key in the keyring is replaced, because this one has just opened the data. The
  // states locked, noKeyring and unavailable are left out, so adopting a key does not bring up a
  // prompt.
  bool keyringTakesIt = s.keyring.state == KeyVaultState::absent ||
                        (s.keyring.state == KeyVaultState::found && s.keyringKey != key);
  if (vault_ && keyringTakesIt) {
    std::string encoded = platform::toBase64(key);
    inKeyring = co_await vault_->store(dir_, encoded);
    if (inKeyring) AppLogger::info("Credential key moved into the keyring", "auth");
  }
  // The copies on disk go only after the keyring has confirmed the key; the other order could lose
  // the only copy. Each is compared first, so a file with a different key stays.
  if (inKeyring) {
    keyLocation_ = KeyLocation::secretService;
    if (s.fileKey == key) ::unlink(keyPath().c_str());
    if (s.legacyKey == key) ::unlink(legacyKeyPath().c_str());
    co_return;
  }
  keyLocation_ = KeyLocation::keyFile;
  // The new key file is written before the legacy one is removed, and a failed write throws with
  // the legacy file still in place. A key that came from the key file is already where it belongs.
  if (source == kLegacyFile) {
    writeKeyFile(key);
    ::unlink(legacyKeyPath().c_str());
  }
}

// Overlapping attempts share one state and so at most one question. `attempt_` does not own the
// state: once the last holder is gone, the next attempt may ask again.
CredentialUnlockAttempt LinuxFileCredentialBackend::openUnlockAttempt() {
  auto state = attempt_.lock();
  if (!state) {
    state = std::make_shared<CredentialUnlockAttempt::State>();
    attempt_ = state;
  }
  return CredentialUnlockAttempt(state);
}

// True means that the question was put, not that it was granted; the caller gathers the keys again
// to learn the outcome. Without an open attempt, or when the keyring is not locked, nothing is
// asked.
platform::Task<bool> LinuxFileCredentialBackend::askToUnlock(const KeySources& s) {
  auto attempt = attempt_.lock();
  if (!vault_ || !attempt || attempt->asked) co_return false;
  if (s.keyring.state != KeyVaultState::locked) co_return false;
  // Set before the wait, so a request that is declined or throws is not repeated within the
  // attempt.
  attempt->asked = true;
  AppLogger::info("Asking the keyring to unlock", "auth");
  bool unlocked = co_await vault_->unlock(dir_);
  AppLogger::info(unlocked ? "The keyring answered the unlock request" : "The keyring stays locked", "auth");
  co_return true;
}

void LinuxFileCredentialBackend::noteFileKeyFallback(const std::string& reason) {
  if (!vault_ || fileKeyLogged_) return;
  fileKeyLogged_ = true;
  AppLogger::info("Credential key kept in the key file: " + reason, "auth");
}

platform::Task<nlohmann::ordered_json> LinuxFileCredentialBackend::loadMap() {
  ensureDirs();
  auto data = readData();
  // Without data no key is needed, so neither the key files nor the keyring are touched.
  if (!data) co_return nlohmann::ordered_json::object();

  struct Candidate {
    std::string key;
    int source;
  };
  std::vector<Candidate> candidates;
  std::optional<KeySources> sources;
  if (key_) candidates.push_back({*key_, kCached});
  // The key of this process opens the data nearly always; the key sources
  // are asked only when it does not, and a locked keyring is asked to unlock
  // only when no key at hand opens the data (round 2, once per attempt).
  for (int round = 0; round < 3; ++round) {
    if (round == 2) {
      // Round 1 has always run by now, so `sources` is set.
      bool asked = co_await askToUnlock(*sources);
      if (!asked) break;
    }
    if (round >= 1) {
      sources = co_await gatherKeys();
      candidates.clear();
      // A key found twice keeps its first source. When the keyring and the key file hold the same
      // key it counts as the keyring's, and adoptKey then deletes the copy on disk.
      auto add = [&](const std::optional<std::string>& key, int source) {
        if (!key) return;
        for (const auto& c : candidates)
          if (c.key == *key) return;
        candidates.push_back({*key, source});
      };
      add(sources->keyringKey, kKeyring);
      add(sources->fileKey, kKeyFile);
      add(sources->legacyKey, kLegacyFile);
      // The cached key has already failed in round 0; it stays in the list for the damage check
      // after the rounds.
      add(key_, kCached);
      // The key whose check value the file carries goes first.
      if (auto check = headerCheckOf(*data)) {
        // Only the order changes and no key is ruled out. If the legacy key matches, the order
        // keyring, key file, legacy becomes legacy, keyring, key file.
        std::stable_partition(candidates.begin(), candidates.end(),
                              [&](const Candidate& c) { return keyCheckOf(c.key) == *check; });
      }
    }
    bool damagedUnderKey = false;
    for (const auto& c : candidates) {
      auto plain = openData(c.key, *data);
      if (!plain) continue;
      auto map = parseMap(*plain);
      if (!map) {
        damagedUnderKey = true;  // sealed under this key, but no map: damaged
        break;
      }
      // In round 0 the key is the cached one and was settled earlier; from round 1 on it may have
      // to move.
      if (round >= 1) {
        std::string key = c.key;
        int source = c.source;
        co_await adoptKey(key, source, *sources);
      }
      co_return std::move(*map);
    }
    if (damagedUnderKey) break;
  }

  // No key at hand opens the data. When one of them sealed it (its check
  // value matches) or no key could (too short), the file is damaged.
  bool damaged = data->size() < kMinBoxSize;
  // Example: one changed byte in the box makes openData fail, but the check value in the header
  // still matches a key at hand. The key is therefore right and the data is damaged.
  if (auto check = headerCheckOf(*data)) {
    for (const auto& c : candidates) damaged = damaged || keyCheckOf(c.key) == *check;
  }
  // Catches a file that opens but holds no map, also when it has no header and thus no check value
  // to compare.
  for (const auto& c : candidates) {
    if (auto plain = openData(c.key, *data); plain && !parseMap(*plain)) damaged = true;
  }
  if (damaged) {
    std::string aside = setAside("corrupt");
    AppLogger::warning("The credential file failed authentication; it is kept aside as " +
                           platform::fileNameOf(aside) + " and the store starts empty",
                       "auth");
    throw CredentialDataCorruptError("the credential file is damaged", aside);
  }
  if (!sources) sources = co_await gatherKeys();
  std::vector<std::string> why;
  if (!sources->fileKeyProblem.empty()) why.push_back(sources->fileKeyProblem);
  switch (sources->keyring.state) {
    case KeyVaultState::locked:
    case KeyVaultState::unavailable:
    case KeyVaultState::noKeyring:
      why.push_back(sources->keyring.reason);
      break;
    case KeyVaultState::absent:
      why.push_back("the keyring holds no credential key");
      break;
    case KeyVaultState::found:
      why.push_back("the keyring's key does not open the credential file");
      break;
  }
  if (sources->fileKey || sources->legacyKey) {
    why.push_back("the key file does not open the credential file");
  } else if (sources->fileKeyProblem.empty()) {
    why.push_back("no key file exists");
  }
  std::string reason;
  // Joins the parts with "; ", for example "the keyring is locked; no key file exists". The data
  // file stays in place, so a later call can succeed once the key is back.
  for (const auto& part : why) reason += (reason.empty() ? "" : "; ") + part;
  keyNotAvailable(reason);
}

// Reached from saveMap when no key is cached, which means that loadMap found no data. Existing
// keys are still preferred to a new one.
platform::Task<std::string> LinuxFileCredentialBackend::keyForNewData() {
  if (key_) co_return *key_;
  KeySources s = co_await gatherKeys();
  // The unusable file may hold a key that is still needed, so the write fails rather than
  // replacing it.
  if (!s.fileKeyProblem.empty()) keyNotAvailable(s.fileKeyProblem + "; it is left untouched");
  // A key on disk is used as it is (no prompt); it moves into the keyring
  // only when the keyring answers unlocked.
  if (!s.keyringKey && (s.fileKey || s.legacyKey)) {
    std::string key = s.fileKey ? *s.fileKey : *s.legacyKey;
    int source = s.fileKey ? kKeyFile : kLegacyFile;
    co_await adoptKey(key, source, s);
    co_return key;
  }
  // No key at hand: the user's action may unlock the keyring, which may
  // hold the key of earlier data.
  bool asked = co_await askToUnlock(s);
  // The answer to the request carries no key, so all sources are read again.
  if (asked) s = co_await gatherKeys();
  if (s.keyringKey) {
    std::string key = *s.keyringKey;
    co_await adoptKey(key, kKeyring, s);
    co_return key;
  }
  // Only a second gathering leads here: with a key on disk and none from the keyring, the first
  // one has returned above.
  if (s.fileKey || s.legacyKey) {
    std::string key = s.fileKey ? *s.fileKey : *s.legacyKey;
    int source = s.fileKey ? kKeyFile : kLegacyFile;
    co_await adoptKey(key, source, s);
    co_return key;
  }
  // No key anywhere and no data: a new one, into the keyring when it is
  // open; a desktop without a keyring yet is asked to create one only during
  // the user's own action (that is a prompt). Otherwise into the key file.
  std::string fresh = platform::secureRandomBytes(platform::kAesKeySize);
  // `absent` means that the default keyring is open, so storing there needs no unlocking.
  bool tryKeyring = s.keyring.state == KeyVaultState::absent;
  if (s.keyring.state == KeyVaultState::noKeyring) {
    auto attempt = attempt_.lock();
    // Creating a keyring uses up the same single question as unlocking one, so an attempt brings
    // up at most one of the two.
    if (attempt && !attempt->asked) {
      attempt->asked = true;
      tryKeyring = true;
    }
  }
  if (vault_ && tryKeyring) {
    std::string encoded = platform::toBase64(fresh);
    bool stored = co_await vault_->store(dir_, encoded);
    if (stored) {
      key_ = fresh;
      keyLocation_ = KeyLocation::secretService;
      co_return fresh;
    }
    s.keyring.reason = "the keyring did not take the key";
  }
  noteFileKeyFallback(s.keyring.reason);
  // Comes before the key is cached. If the write throws, `key_` stays empty and no data can be
  // sealed under a key that was never saved.
  writeKeyFile(fresh);
  key_ = fresh;
  keyLocation_ = KeyLocation::keyFile;
  co_return fresh;
}

platform::Task<void> LinuxFileCredentialBackend::saveMap(nlohmann::ordered_json map) {
  ensureDirs();
  std::string key;
  if (key_) {
    key = *key_;
  } else {
    key = co_await keyForNewData();
  }
  // Invalid UTF-8 in a value is replaced by U+FFFD instead of making dump throw, so one bad text
  // does not block saving the others.
  std::string plain = map.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string sealed = sealWithKeyCheck(key, plain);
  std::string error;
  if (!platform::writeFileAtomic(dataPath(), sealed, 0600, &error)) {
    throw CredentialStoreIoError("cannot write the credential file: " + error);
  }
}

platform::Task<std::optional<std::string>> LinuxFileCredentialBackend::read(std::string key) {
  co_await acquire();
  Turn turn(this);
  auto map = co_await loadMap();
  auto it = map.find(key);
  if (it == map.end()) co_return std::nullopt;
  co_return it->get<std::string>();
}

platform::Task<void> LinuxFileCredentialBackend::write(std::string key, std::string value) {
  CredentialChanges changes;
  changes.emplace_back(std::move(key), std::move(value));
  co_await apply(std::move(changes));
}

platform::Task<void> LinuxFileCredentialBackend::remove(std::string key) {
  CredentialChanges changes;
  changes.emplace_back(std::move(key), std::nullopt);
  co_await apply(std::move(changes));
}

platform::Task<void> LinuxFileCredentialBackend::apply(CredentialChanges changes) {
  // The changes are fixed beforehand, so the current map is ignored; write() and remove() come
  // through here too and share the single path in update().
  CredentialDecision decide = [changes = std::move(changes)](const nlohmann::ordered_json&) { return changes; };
  co_await update(std::move(decide));
}

platform::Task<void> LinuxFileCredentialBackend::update(CredentialDecision decide) {
  co_await acquire();
  Turn turn(this);
  // A load that fails throws before anything is decided or written, so data that cannot be opened
  // is not overwritten. The turn is held from here to the save, and no other operation of this
  // object can change the map in between.
  auto map = co_await loadMap();
  CredentialChanges changes = decide(map);
  bool changed = false;
  // Changes apply in order, so for a key named twice the later one wins. An entry without a value
  // removes the key.
  for (auto& [key, value] : changes) {
    if (value) {
      // A write always rewrites (a fresh nonce), as a single write always did.
      map[key] = *value;
      changed = true;
    } else if (map.erase(key) > 0) {
      changed = true;
    }
  }
  // Removing keys that are not there leaves the file as it is, and no key is created for it.
  if (!changed) co_return;
  co_await saveMap(std::move(map));
}

platform::Task<nlohmann::ordered_json> LinuxFileCredentialBackend::readAll() {
  co_await acquire();
  Turn turn(this);
  co_return co_await loadMap();
}

// Gives up data that cannot be opened, by renaming and not deleting it. True means that a file was
// set aside, by loadMap when damaged or here when its key is missing; false means that the data
// opens or there is none. I/O errors reach the caller.
platform::Task<bool> LinuxFileCredentialBackend::discardUnopenable() {
  co_await acquire();
  Turn turn(this);
  bool keyMissing = false;
  bool damaged = false;
  try {
    co_await loadMap();
  } catch (const CredentialKeyError&) {
    keyMissing = true;
  } catch (const CredentialDataCorruptError&) {
    damaged = true;  // already kept aside
  }
  if (damaged) co_return true;
  if (!keyMissing || !readData()) co_return false;
  std::string aside = setAside("unreadable");
  AppLogger::warning("Credentials whose key is gone are kept aside as " + platform::fileNameOf(aside) +
                         "; the store starts empty",
                     "auth");
  co_return true;
}

}  // namespace nelvo
