#include "core/services/auth/linux_file_credential_backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/utils/app_logger.h"
#include "platform/async/clock.h"
#include "platform/io/crypto.h"
#include "platform/io/environment.h"
#include "platform/io/file_util.h"

namespace nelvo {
namespace {

constexpr std::size_t kMinBoxSize = platform::kGcmNonceSize + platform::kGcmTagSize;

void makeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw CredentialStoreIoError("cannot create directory " + path + ": " + std::strerror(errno));
  }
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

// Reads a file that must be readable when it exists. Absent when missing.
std::optional<std::string> readExisting(const std::string& path, const char* what) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw CredentialKeyError(std::string("cannot inspect the ") + what + ": " + std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) throw CredentialKeyError(std::string("the ") + what + " is not a regular file");
  auto bytes = platform::readFile(path);
  if (!bytes) throw CredentialKeyError(std::string("cannot read the ") + what);
  return bytes;
}

}  // namespace

std::string LinuxFileCredentialBackend::defaultConfigDir() {
  std::string base;
  auto xdg = platform::env("XDG_CONFIG_HOME");
  if (xdg && !xdg->empty()) {
    base = *xdg;
  } else {
    base = platform::env("HOME").value_or("") + "/.config";
  }
  return base + "/" + platform::kApplicationId;
}

LinuxFileCredentialBackend::LinuxFileCredentialBackend(std::string configDir, std::shared_ptr<CredentialKeyVault> vault)
    : dir_(std::move(configDir)), vault_(std::move(vault)) {}

class LinuxFileCredentialBackend::Turn {
 public:
  explicit Turn(LinuxFileCredentialBackend* b) : b_(b) {}
  ~Turn() { b_->release(); }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  LinuxFileCredentialBackend* b_;
};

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
  auto next = waiters_.front();
  waiters_.pop_front();
  // The next cycle starts in a later loop turn, not inside this one's unwinding.
  platform::post([next]() mutable { next.complete(); });
}

void LinuxFileCredentialBackend::ensureDirs() {
  makeDirs(dir_);
  makeDir(dir_ + "/private");
}

bool LinuxFileCredentialBackend::dataHasContent() const {
  struct stat st {};
  return ::stat(dataPath().c_str(), &st) == 0 && st.st_size > 0;
}

void LinuxFileCredentialBackend::writeKeyFile(const std::string& key) {
  std::string error;
  if (!platform::writeFileAtomic(keyPath(), key, 0600, &error)) {
    throw CredentialStoreIoError("cannot write the key file: " + error);
  }
}

void LinuxFileCredentialBackend::removeKeyFiles() {
  ::unlink(keyPath().c_str());
  ::unlink(legacyKeyPath().c_str());
}

void LinuxFileCredentialBackend::setAsideUnopenableData() {
  std::string aside = dataPath() + ".unreadable-" + std::to_string(platform::Clock::current().wallNowMs());
  if (::rename(dataPath().c_str(), aside.c_str()) == 0) {
    AppLogger::warning("Credential key missing from the keyring; sealed credentials kept aside as " + aside,
                       "auth");
  }
}

platform::Task<std::optional<std::string>> LinuxFileCredentialBackend::resolveKey(bool create) {
  if (key_) co_return key_;
  ensureDirs();

  // Candidates on disk. A key file that exists but is not exactly one key is
  // reported, not overwritten.
  std::optional<std::string> fileKey = readExisting(keyPath(), "credential key file");
  if (fileKey && fileKey->size() != platform::kAesKeySize) {
    throw CredentialKeyError("the credential key file has an unexpected length; it is left untouched");
  }
  if (fileKey) {
    struct stat st {};
    if (::stat(keyPath().c_str(), &st) == 0 && (st.st_mode & 07777) != 0600) ::chmod(keyPath().c_str(), 0600);
  }
  std::optional<std::string> legacyKey;
  if (!fileKey) {
    auto legacy = platform::readFile(legacyKeyPath());
    if (legacy && legacy->size() == platform::kAesKeySize) legacyKey = legacy;
  }
  std::optional<std::string> diskKey = fileKey ? fileKey : legacyKey;

  bool keyringAnswered = false;
  std::optional<std::string> keyringKey;
  if (vault_) {
    try {
      auto stored = co_await vault_->lookup(dir_);
      keyringAnswered = true;
      if (stored) {
        auto decoded = platform::fromBase64(*stored);
        if (!decoded || decoded->size() != platform::kAesKeySize) {
          throw CredentialKeyError("the credential key in the keyring cannot be read; it is left untouched");
        }
        keyringKey = decoded;
      }
    } catch (const KeyVaultUnavailableError&) {
      keyringAnswered = false;
    }
  }

  if (keyringAnswered) {
    if (diskKey) {
      // A key on disk was written while no keyring answered (or is a leftover
      // of a move): it seals the current data. Move it into the keyring.
      bool inKeyring = diskKey == keyringKey;
      if (!inKeyring) {
        std::string encoded = platform::toBase64(*diskKey);
        inKeyring = co_await vault_->store(dir_, encoded);
      }
      if (inKeyring) {
        removeKeyFiles();
        key_ = diskKey;
        keyLocation_ = KeyLocation::secretService;
        co_return key_;
      }
      if (!fileKey) {
        writeKeyFile(*diskKey);
        ::unlink(legacyKeyPath().c_str());
      }
      key_ = diskKey;
      keyLocation_ = KeyLocation::keyFile;
      co_return key_;
    }
    if (keyringKey) {
      key_ = keyringKey;
      keyLocation_ = KeyLocation::secretService;
      co_return key_;
    }
    // The keyring answered and holds no key, and none is on disk: whatever
    // is sealed in the data file can never be opened again. Keep it aside
    // rather than overwrite it.
    if (dataHasContent()) setAsideUnopenableData();
    if (!create) co_return std::nullopt;
    std::string fresh = platform::secureRandomBytes(platform::kAesKeySize);
    std::string encoded = platform::toBase64(fresh);
    bool stored = co_await vault_->store(dir_, encoded);
    if (stored) {
      key_ = fresh;
      keyLocation_ = KeyLocation::secretService;
      co_return key_;
    }
    writeKeyFile(fresh);
    key_ = fresh;
    keyLocation_ = KeyLocation::keyFile;
    co_return key_;
  }

  // No keyring: the key file is the fallback.
  if (diskKey) {
    if (!fileKey) {
      writeKeyFile(*diskKey);
      ::unlink(legacyKeyPath().c_str());
    }
    key_ = diskKey;
    keyLocation_ = KeyLocation::keyFile;
    co_return key_;
  }
  if (dataHasContent()) {
    // The key most likely lives in a keyring that does not answer right now;
    // a new key would destroy the stored credentials.
    throw CredentialKeyError("the credential key is not available (no keyring answers and no key file exists)");
  }
  if (!create) co_return std::nullopt;
  std::string fresh = platform::secureRandomBytes(platform::kAesKeySize);
  writeKeyFile(fresh);
  key_ = fresh;
  keyLocation_ = KeyLocation::keyFile;
  co_return key_;
}

platform::Task<nlohmann::ordered_json> LinuxFileCredentialBackend::loadMap() {
  ensureDirs();
  nlohmann::ordered_json map = nlohmann::ordered_json::object();
  if (!dataHasContent()) co_return map;
  auto key = co_await resolveKey(true);
  if (!key) co_return map;
  auto box = platform::readFile(dataPath());
  if (!box || box->size() < kMinBoxSize) co_return map;
  auto plain = platform::aesGcmOpenWithNonce(*key, *box);
  if (!plain) co_return map;
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(*plain, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) co_return map;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    const auto& v = it.value();
    std::string text;
    if (v.is_string()) {
      text = v.get<std::string>();
    } else if (!v.is_null()) {
      text = v.dump();
    }
    map[it.key()] = text;
  }
  co_return map;
}

platform::Task<void> LinuxFileCredentialBackend::saveMap(nlohmann::ordered_json map) {
  ensureDirs();
  auto key = co_await resolveKey(true);
  std::string plain = map.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string box = platform::aesGcmSealWithNonce(*key, plain);
  std::string error;
  if (!platform::writeFileAtomic(dataPath(), box, 0600, &error)) {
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
  co_await acquire();
  Turn turn(this);
  auto map = co_await loadMap();
  map[key] = value;
  co_await saveMap(std::move(map));
}

platform::Task<void> LinuxFileCredentialBackend::remove(std::string key) {
  co_await acquire();
  Turn turn(this);
  auto map = co_await loadMap();
  if (map.erase(key) == 0) co_return;
  co_await saveMap(std::move(map));
}

platform::Task<nlohmann::ordered_json> LinuxFileCredentialBackend::readAll() {
  co_await acquire();
  Turn turn(this);
  co_return co_await loadMap();
}

}  // namespace nelvo
