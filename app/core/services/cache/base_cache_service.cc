/*
 * Keeps preferences, JSON entries and text files, each described by a record with its times, size
 * and lifetime. The records live in an in-memory list that is saved as one JSON text in the
 * service's own preference store. Initialisation prepares the folder, loads the records and starts
 * a periodic cleanup. Writes store the value before its record; reads check the expiry first, then
 * fetch the value and count a hit or a miss. The set, remove and clear operations run synchronous
 * steps and hand exceptions back as a failed Result.
 */
#include "core/services/cache/base_cache_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "core/error_handling/error_utils.h"
#include "core/utils/dev_trace.h"
#include "core/utils/safe_file_name.h"
#include "platform/io/file_util.h"
#include "platform/io/user_dirs.h"

namespace nelvo {

namespace {

// Files live for 30 days and JSON entries for 6 hours, whatever the configured default lifetime
// is; that default applies to preferences written without a lifetime of their own.
constexpr std::chrono::milliseconds kFileTtl = std::chrono::hours(24 * 30);
constexpr std::chrono::milliseconds kJsonTtl = std::chrono::hours(6);

// The error number is a parameter because errno may already have been changed by a later call,
// such as a close.
std::string errnoText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// The whole text of a regular file, never through a symbolic link; absent
// when there is no such file.
std::optional<std::string> readRegularFile(const std::string& path) {
  // With O_NOFOLLOW a symbolic link as the last path component fails with ELOOP, which is then
  // read as absent, just like a missing file. Other failures, such as missing permission, throw.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return std::nullopt;
    throw std::runtime_error(errnoText("Failed to read cache file", errno));
  }
  struct stat st {};
  // Checks the opened descriptor and not the path, so the file that is checked is the file that is
  // read. A directory can be opened for reading and is turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is simply repeated. For other errors the number is saved
      // before the close, which may overwrite errno.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw std::runtime_error(errnoText("Failed to read cache file", err));
    }
    // Zero bytes mean the end of the file, while a short read only means another round. An empty
    // file therefore gives an empty text, not an absent one.
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

void unlinkIfPresent(const std::string& path) {
  // A file that is already gone counts as deleted, so a removal that stopped halfway can be run
  // again.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    throw std::runtime_error(errnoText("Failed to delete cache file", errno));
}

// The size used for the cache limits, taken from the length of the value's text and not from the
// space on disk. The list {"ab", "c"} counts 3, the number 120 counts 3, true counts 4 and false
// 5.
std::int64_t measure(const CachePreferenceValue& value) {
  if (auto* text = std::get_if<std::string>(&value)) return utf16Length(*text);
  if (auto* list = std::get_if<std::vector<std::string>>(&value)) {
    std::int64_t total = 0;
    for (const auto& item : *list) total += utf16Length(item);
    return total;
  }
  if (auto* flag = std::get_if<bool>(&value)) return *flag ? 4 : 5;
  if (auto* i = std::get_if<std::int64_t>(&value)) return utf16Length(nlohmann::json(*i).dump());
  if (auto* d = std::get_if<double>(&value)) return utf16Length(nlohmann::json(*d).dump());
  return utf16Length(std::get<nlohmann::json>(value).dump());
}

}  // namespace

BaseCacheService::BaseCacheService(platform::Preferences& shared) : shared_(shared), lastCleanup_(WallTimes::now()) {}

// The cleanup timer's callback looks at this flag before it touches the object.
BaseCacheService::~BaseCacheService() { *alive_ = false; }

// Only sets the flag that loadMetadata and saveMetadata ask for; while it is unset they start
// empty and write nothing. The store itself is opened by cacheStore.
void BaseCacheService::ensurePreferences() {
  if (prefsOpen_) return;
  prefsOpen_ = true;
}

// The path is worked out on each call, because the service name is set only by initialize: before
// it the stem comes from "cache_preferences", and after it, for a service "images", from
// "images_preferences". When the path changes the store object is replaced, so a reference from an
// earlier call must not be kept across initialize.
platform::Preferences& BaseCacheService::cacheStore() {
  const std::string name = serviceName_.empty() ? std::string("cache") : serviceName_;
  const std::string path = platform::UserDirs::cache() + "/" + safeFileStem(name + "_preferences") + ".json";
  if (!ownStore_ || ownStore_->path() != path) ownStore_ = std::make_unique<platform::Preferences>(path);
  return *ownStore_;
}

platform::Task<void> BaseCacheService::initialize(CacheConfig config, std::string serviceName) {
  // A second call changes nothing: the first configuration and name stay in force.
  if (initialized_) {
    devTrace("Cache service " + serviceName_ + " already initialized", serviceName_);
    co_return;
  }
  config_ = config;
  serviceName_ = std::move(serviceName);
  // Name and key are set before the steps below, as the store's path, the folder and the saved
  // records are all found through them.
  metadataKey_ = serviceName_ + "_cache_metadata";
  try {
    ensurePreferences();
    (void)cacheStore();
  } catch (...) {
    throw CacheException("Failed to initialize preference store", std::string("initialize"),
                         AppErrorInfo(std::string("PREFS_INIT_FAILED"), std::current_exception()));
  }
  initializeCacheDirectory();
  loadMetadata();
  moveJsonEntriesOutOfStore();
  // The timer holds only a weak reference to the flag. A callback that runs after the destructor
  // finds the flag gone or false and does nothing.
  std::weak_ptr<bool> alive = alive_;
  cleanupTimer_ = platform::Timer::periodic(config_.cleanupInterval, [this, alive] {
    if (auto a = alive.lock(); a && *a) performCleanup();
  });
  // Set last, so an exception in an earlier step leaves the service uninitialised and initialize
  // can be called again.
  initialized_ = true;
  co_return;
}

// Runs the checks as one chain in which the first failure leaves its reason for the single throw
// at the end. The folder member is set only when all of them pass, so other methods can take its
// presence as proof of a checked folder.
void BaseCacheService::initializeCacheDirectory() {
  std::string reason;
  try {
    const std::string dir = platform::UserDirs::cache() + "/" + serviceName_;
    struct stat st {};
    if (!platform::ensureDir(dir, 0700)) {
      reason = "cannot create " + dir;
    } else if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      // A link (or anything else) in place of the folder is never followed.
      reason = "not a private folder: " + dir;
    } else if (st.st_uid != ::geteuid()) {
      reason = "folder owned by someone else: " + dir;
    } else if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
      // Reached only when the mode is wrong and cannot be corrected. A folder with mode 0755 is
      // narrowed to 0700 by the condition itself and goes on to the access check.
      reason = errnoText("cannot restrict " + dir, errno);
    } else if (::access(dir.c_str(), W_OK | X_OK) != 0) {
      reason = errnoText("cannot write " + dir, errno);
    } else {
      cacheDirectory_ = dir;
      return;
    }
  } catch (const std::exception& e) {
    reason = e.what();
  }
  throw CacheException("Failed to initialize cache directory", std::string("initialize"),
                       AppErrorInfo(std::string("CACHE_DIR_INIT_FAILED"),
                                    std::make_exception_ptr(std::runtime_error(reason))));
}

// Maps a key to a path directly inside the service folder. The check is on the text of the path
// alone: a stem of ".." or one with a separator in it would give a different parent and throws
// instead of reaching outside the folder.
std::string BaseCacheService::filePathFor(const std::string& key) const {
  requireDirectory();
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(*cacheDirectory_).lexically_normal();
  const fs::path path = (dir / safeFileStem(key)).lexically_normal();
  if (path.parent_path() != dir) throw std::runtime_error("Cache file path escapes the cache folder");
  return path.string();
}

// These files lie beside the service folder, not in it, so clearing the folder does not reach them
// and they are unlinked one by one. The service name is part of the stem: the key "servers" in a
// service "api" uses the stem of "api_servers", which keeps services with equal keys apart.
std::string BaseCacheService::jsonEntryPath(const std::string& key) const {
  const std::string name = serviceName_.empty() ? std::string("cache") : serviceName_;
  return platform::UserDirs::cache() + "/" + safeFileStem(name + "_" + key) + ".entry.json";
}

void BaseCacheService::writeJsonEntry(const std::string& key, const std::string& text) {
  const std::string path = jsonEntryPath(key);
  std::string error;
  // The path and the system's reason go to the trace only; the exception names just the key.
  if (!platform::ensureDir(platform::parentDirOf(path), 0700) || !platform::writeFileAtomic(path, text, 0600, &error)) {
    if (!error.empty()) devTrace("Writing " + path + " failed: " + error, serviceName_);
    throw std::runtime_error("Failed to write preference " + key);
  }
}

// Entries an older version kept in the service's preference file.
void BaseCacheService::moveJsonEntriesOutOfStore() {
  platform::Preferences& store = cacheStore();
  for (const std::string& key : store.keys()) {
    // The saved records are a text in this same store and must stay there, since loadMetadata
    // looks for them under this key.
    if (key == metadataKey_) continue;
    const std::optional<std::string> text = store.getString(key);
    if (!text) continue;
    try {
      struct stat st {};
      // An entry file that already exists wins over the copy in the store, because setCachedJson
      // writes to the file; the copy is then only removed. Only ENOENT means the place is free,
      // and any other error leaves the entry where it is.
      if (::lstat(jsonEntryPath(key).c_str(), &st) != 0) {
        if (errno != ENOENT) throw std::runtime_error(errnoText("Cannot look for " + jsonEntryPath(key), errno));
        writeJsonEntry(key, *text);
      }
    } catch (const std::exception& e) {
      // Still readable where it is; the next start tries again.
      devTrace("Entry " + key + " stays in the preference file: " + e.what(), serviceName_);
      continue;
    }
    // Removed only after the file is in place, so a stop in between leaves two copies rather than
    // none, and the next start drops this one.
    if (!store.remove(key)) devTrace("Entry " + key + " moved but not removed from the preference file", serviceName_);
  }
}

// Guards reading and writing of cached files. The preference and JSON operations call
// ensurePreferences instead and so do not insist on initialize.
void BaseCacheService::requireInitialized(const char* operation) const {
  if (!initialized_)
    throw CacheException("Cache service not initialized. Call initialize() first.", std::string(operation),
                         AppErrorInfo(std::string("SERVICE_NOT_INITIALIZED")));
}

void BaseCacheService::requireDirectory() const {
  if (!cacheDirectory_) throw std::runtime_error("Cache directory not initialized");
}


// Returns a copy, so the caller can go on using the record after the entry has been dropped from
// the list.
std::optional<CacheMetadata> BaseCacheService::getMetadata(const std::string& key) const {
  for (const auto& [k, record] : metadata_)
    if (k == key) return record;
  return std::nullopt;
}

// Replaces the record of a known key in place, which keeps each key in the list once; getMetadata
// and the access update stop at the first match and rely on that.
void BaseCacheService::putRecord(const std::string& key, CacheMetadata record) {
  for (auto& [k, existing] : metadata_) {
    if (k == key) {
      existing = std::move(record);
      return;
    }
  }
  metadata_.emplace_back(key, std::move(record));
}

void BaseCacheService::dropRecord(const std::string& key) {
  std::erase_if(metadata_, [&](const auto& pair) { return pair.first == key; });
}

void BaseCacheService::loadMetadata() {
  metadata_.clear();
  if (!prefsOpen_) {
    devTrace("Preference store not open; starting with no cache metadata", serviceName_);
    return;
  }
  try {
    auto text = cacheStore().getString(metadataKey_);
    if (!text) return;
    const auto parsed = nlohmann::json::parse(*text);
    if (!parsed.is_object()) throw std::invalid_argument("metadata map is not an object");
    std::vector<std::pair<std::string, CacheMetadata>> loaded;
    // The records are collected aside and taken over together: one that cannot be read throws and
    // the service starts with none. The stored values stay, and a value without a record is still
    // readable because there is no expiry to check.
    for (auto it = parsed.begin(); it != parsed.end(); ++it) loaded.emplace_back(it.key(), CacheMetadata::fromJson(*it));
    metadata_ = std::move(loaded);
  } catch (const std::exception& e) {
    metadata_.clear();
    devTrace(std::string("Cache metadata unreadable, starting empty: ") + e.what(), serviceName_);
  }
}

// Failures are only traced and not raised: the value is already stored by then, and the operation
// that led here still succeeds.
void BaseCacheService::saveMetadata() {
  if (!prefsOpen_) {
    devTrace("Preference store not open; cache metadata not saved", serviceName_);
    return;
  }
  try {
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    for (const auto& [key, record] : metadata_) map[key] = record.toJson();
    if (!cacheStore().setString(metadataKey_, map.dump())) devTrace("Saving cache metadata failed", serviceName_);
  } catch (const std::exception& e) {
    devTrace(std::string("Saving cache metadata failed: ") + e.what(), serviceName_);
  }
}

void BaseCacheService::updateAccessMetadata(const std::string& key) {
  for (auto& [k, record] : metadata_) {
    if (k != key) continue;
    const std::int64_t before = record.accessCount;
    record = record.copyWith(WallTimes::now(), before + 1);
    // Saves on the 1st, 11th, 21st read and so on, when the earlier count is 0, 10 or 20, to avoid
    // a store write for each read. Counts in between stay in memory until something else saves the
    // list.
    if (before % 10 == 0) saveMetadata();
    return;
  }
}

// Moves one read from the hits to the misses: 3 hits and 1 miss become 2 and 2. With no hits to
// take back, the miss is still added.
void BaseCacheService::recountHitAsMiss() {
  if (hits_ > 0) --hits_;
  ++misses_;
}

void BaseCacheService::setPreferenceSync(platform::Preferences& store, const std::string& key,
                                         const CachePreferenceValue& value,
                                         std::optional<std::chrono::milliseconds> ttl,
                                         std::optional<std::string> version,
                                         std::optional<nlohmann::json> customData) {
  ErrorUtils::validateNotEmpty(key, "preference key");
  ensurePreferences();
  bool written = false;
  if (auto* text = std::get_if<std::string>(&value)) written = store.setString(key, *text);
  else if (auto* flag = std::get_if<bool>(&value)) written = store.setBool(key, *flag);
  else if (auto* list = std::get_if<std::vector<std::string>>(&value)) written = store.setStringList(key, *list);
  else if (auto* i = std::get_if<std::int64_t>(&value)) written = store.setString(key, nlohmann::json(*i).dump());
  else if (auto* d = std::get_if<double>(&value)) written = store.setString(key, nlohmann::json(*d).dump());
  else written = store.setString(key, std::get<nlohmann::json>(value).dump());
  // Thrown before the record is touched, so a failed write leaves the old record in place and does
  // not describe a value that was not stored.
  if (!written) throw std::runtime_error("Failed to write preference " + key);
  const WallTime now = WallTimes::now();
  // No lifetime given means the configured default. The kNeverExpires marker, from either source,
  // is turned into no lifetime at all, so the record itself has none to run out.
  std::optional<std::chrono::milliseconds> lifetime = ttl.value_or(config_.defaultTtl);
  if (lifetime == kNeverExpires) lifetime.reset();
  // Writing again starts a fresh record: both times are now and the access count is back at 0.
  putRecord(key, CacheMetadata(now, now, lifetime, 0, measure(value), std::move(version), std::move(customData)));
  saveMetadata();
}

// The expiry check comes before the read, so an outdated value is not returned. Expired and absent
// entries both count as a miss and give the caller's default, which may itself be none.
template <typename T>
std::optional<T> BaseCacheService::getPreferenceSync(platform::Preferences& store, const std::string& key,
                                                     const std::optional<T>& defaultValue) {
  ErrorUtils::validateNotEmpty(key, "preference key");
  ensurePreferences();
  const auto record = getMetadata(key);
  if (removedAsExpired(key, record)) return defaultValue;
  std::optional<T> value;
  if constexpr (std::is_same_v<T, std::string>) value = store.getString(key);
  else if constexpr (std::is_same_v<T, bool>) value = store.getBool(key);
  else if constexpr (std::is_same_v<T, std::int64_t>) value = store.getInt(key);
  else if constexpr (std::is_same_v<T, double>) value = store.getDouble(key);
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) value = store.getStringList(key);
  else {
    static_assert(std::is_same_v<T, nlohmann::json>);
    // Text that is not valid JSON throws here, before the read is counted, and the caller sees an
    // error rather than the default.
    if (auto text = store.getString(key)) value = nlohmann::json::parse(*text);
  }
  if (!countRead(key, record, value.has_value())) return defaultValue;
  return value;
}

// The template's body is in this source file, so other files can link only against the types
// listed here. A new value type needs both a branch above and a line below.
template std::optional<std::string> BaseCacheService::getPreferenceSync<std::string>(
    platform::Preferences&, const std::string&, const std::optional<std::string>&);
template std::optional<bool> BaseCacheService::getPreferenceSync<bool>(platform::Preferences&, const std::string&,
                                                                       const std::optional<bool>&);
template std::optional<std::int64_t> BaseCacheService::getPreferenceSync<std::int64_t>(
    platform::Preferences&, const std::string&, const std::optional<std::int64_t>&);
template std::optional<double> BaseCacheService::getPreferenceSync<double>(platform::Preferences&, const std::string&,
                                                                           const std::optional<double>&);
template std::optional<std::vector<std::string>> BaseCacheService::getPreferenceSync<std::vector<std::string>>(
    platform::Preferences&, const std::string&, const std::optional<std::vector<std::string>>&);
template std::optional<nlohmann::json> BaseCacheService::getPreferenceSync<nlohmann::json>(
    platform::Preferences&, const std::string&, const std::optional<nlohmann::json>&);

// Catches everything, including exceptions not derived from std::exception, so that a failing step
// reaches the caller as a Result.
Result<void> BaseCacheService::runVoid(const std::function<void()>& step, const char* category, const char* context) {
  try {
    step();
    return Result<void>::success();
  } catch (...) {
    return Result<void>::failure(converted(std::current_exception(), category, context));
  }
}

std::shared_ptr<const AppException> BaseCacheService::converted(std::exception_ptr error, const char* category,
                                                                const char* context) {
  auto out = ErrorHandler::convertToAppException(std::move(error), std::nullopt, context);
  try {
    out->log(category);
  } catch (...) {
    // The converted error is the answer; a failing log line must not replace it.
  }
  return out;
}

platform::Task<Result<void>> BaseCacheService::setPreference(std::string key, CachePreferenceValue value,
                                                             std::optional<std::chrono::milliseconds> ttl,
                                                             std::optional<std::string> version,
                                                             std::optional<nlohmann::json> customData) {
  // The step captures by reference, which holds because it runs to its end inside this call, with
  // no suspension, while the coroutine's parameters are alive.
  co_return runVoid([&] { setPreferenceSync(sharedStore(), key, value, ttl, version, customData); },
                    "cache_preference", "Set Preference");
}

// The key may belong to a preference or to a JSON entry, so both stores and the entry file are
// cleared; places without it do no harm. The record goes last: if the unlink throws, the record
// remains and the removal can be tried again.
void BaseCacheService::removePreferenceSync(const std::string& key) {
  ensurePreferences();
  sharedStore().remove(key);
  cacheStore().remove(key);
  unlinkIfPresent(jsonEntryPath(key));
  dropRecord(key);
  saveMetadata();
}

platform::Task<Result<void>> BaseCacheService::removePreference(std::string key) {
  co_return runVoid([&] { removePreferenceSync(key); }, "cache_preference", "Remove Preference");
}

platform::Task<Result<void>> BaseCacheService::setCachedFile(std::string fileName, std::string content,
                                                             std::optional<nlohmann::json> customData) {
  co_return runVoid(
      [&] {
          requireInitialized("setCachedFile");
          ErrorUtils::validateNotEmpty(fileName, "file name");
          ErrorUtils::validateNotEmpty(content, "file content");
          std::string error;
          // The file is written before its record, so a failed write does not leave a record for
          // content that is not there.
          if (!platform::writeFileAtomic(filePathFor(fileName), content, 0600, &error))
            throw std::runtime_error("Failed to write cache file: " + error);
          const WallTime now = WallTimes::now();
          // Files, preferences and JSON entries share one list of records, so the same name used
          // for two kinds has a single record, the one written last.
          putRecord(fileName, CacheMetadata(now, now, kFileTtl, 0, utf16Length(content), std::string("2.0"),
                                            customData));
          saveMetadata();
      },
      "cache_file", "Set Cached File");
}

platform::Task<Result<std::string>> BaseCacheService::getCachedFile(std::string fileName, bool allowExpired) {
  co_return runValue<std::string>(
      [&]() -> std::optional<std::string> {
          requireInitialized("getCachedFile");
          ErrorUtils::validateNotEmpty(fileName, "file name");
          auto record = getMetadata(fileName);
          // With allowExpired the caller accepts outdated content: the file is neither removed nor
          // refused. A file without a record has no known expiry and is read as current.
          if (record && record->isExpired() && !allowExpired) {
            try {
              removeCachedFileSync(fileName);
            } catch (...) {
              // The entry is expired either way; a failed removal is retried on the next read.
            }
            ++misses_;
            return std::nullopt;
          }
          auto content = readRegularFile(filePathFor(fileName));
          if (!content) {
            ++misses_;
            return std::nullopt;
          }
          if (record) updateAccessMetadata(fileName);
          ++hits_;
          return content;
      },
      "cache_file", "Get Cached File");
}

// Unlinks before dropping the record, so a failure keeps the record and a later read or cleanup
// finds the entry again. Removing a name that does not exist succeeds.
void BaseCacheService::removeCachedFileSync(const std::string& fileName) {
  requireDirectory();
  unlinkIfPresent(filePathFor(fileName));
  dropRecord(fileName);
  saveMetadata();
}

platform::Task<Result<void>> BaseCacheService::removeCachedFile(std::string fileName) {
  co_return runVoid([&] { removeCachedFileSync(fileName); }, "cache_file", "Remove Cached File");
}

platform::Task<Result<void>> BaseCacheService::setCachedJson(std::string key, nlohmann::json data,
                                                             std::optional<nlohmann::json> customData) {
  co_return runVoid(
      [&] {
          // Standard exceptions leave this block as a runtime_error with the same message, or with
          // a general one if it was empty; this includes the error dump raises for text that is
          // not valid UTF-8.
          try {
            ErrorUtils::validateNotEmpty(key, "preference key");
            ensurePreferences();
            const std::string text = data.dump();
            writeJsonEntry(key, text);
            // A copy an older version left in the preference file would
            // otherwise outlive this entry.
            cacheStore().remove(key);
            const WallTime now = WallTimes::now();
            putRecord(key, CacheMetadata(now, now, kJsonTtl, 0, utf16Length(text), std::string("2.1"),
                                         std::move(customData)));
            saveMetadata();
          } catch (const std::exception& e) {
            const std::string message = e.what();
            throw std::runtime_error(message.empty() ? std::string("Failed to set preference") : message);
          }
      },
      "cache_json", "Set Cached JSON");
}

platform::Task<Result<nlohmann::json>> BaseCacheService::getCachedJson(std::string key) {
  co_return runValue<nlohmann::json>(
      [&]() -> std::optional<nlohmann::json> {
          std::optional<std::string> text;
          try {
            text = getJsonEntrySync(key);
          } catch (...) {
            return std::nullopt;  // a failed read is not passed on
          }
          if (!text) return std::nullopt;
          // Invalid text and valid JSON that is not an object, such as [1, 2], throw. That differs
          // from a failed read, which gives none as if nothing were cached.
          auto parsed = nlohmann::json::parse(*text);
          if (!parsed.is_object()) throw std::invalid_argument("Cached JSON is not an object: " + key);
          return parsed;
      },
      "cache_json", "Get Cached JSON");
}

std::optional<std::string> BaseCacheService::getJsonEntrySync(const std::string& key) {
  ErrorUtils::validateNotEmpty(key, "preference key");
  ensurePreferences();
  const auto record = getMetadata(key);
  // Checked before the file is opened; the removal also clears the copy in the preference file, so
  // the fallback below cannot bring an expired entry back.
  if (removedAsExpired(key, record)) return std::nullopt;
  std::optional<std::string> value = readRegularFile(jsonEntryPath(key));
  // Left in the preference file by an older version and not moved yet.
  if (!value) value = cacheStore().getString(key);
  if (!countRead(key, record, value.has_value())) return std::nullopt;
  return value;
}

// True tells the caller to stop and treat the entry as absent; the miss is already counted, so the
// caller must not count the read again through countRead. An entry without a record does not
// expire here.
bool BaseCacheService::removedAsExpired(const std::string& key, const std::optional<CacheMetadata>& record) {
  if (!record || !record->isExpired()) return false;
  try {
    removePreferenceSync(key);
  } catch (...) {
    // The entry is expired either way; a failed removal is retried on the next read.
  }
  ++misses_;
  return true;
}

// Counts a finished read once and returns whether a value was found. The access time and count
// change only for entries that have a record.
bool BaseCacheService::countRead(const std::string& key, const std::optional<CacheMetadata>& record, bool found) {
  if (!found) {
    ++misses_;
    return false;
  }
  if (record) updateAccessMetadata(key);
  ++hits_;
  return true;
}

// Merges into the record's custom data: {"a":1,"b":2} patched with {"b":3} gives {"a":1,"b":3}.
// Custom data that is missing or not an object starts as an empty object, and an unknown key
// changes nothing.
platform::Task<void> BaseCacheService::patchMetadataCustomData(std::string key, nlohmann::json attributes) {
  for (auto& [k, record] : metadata_) {
    if (k != key) continue;
    nlohmann::json custom =
        record.customData && record.customData->is_object() ? *record.customData : nlohmann::json::object();
    if (attributes.is_object())
      for (auto it = attributes.begin(); it != attributes.end(); ++it) custom[it.key()] = *it;
    record = record.copyWith(std::nullopt, std::nullopt, custom);
    saveMetadata();
    break;
  }
  co_return;
}

platform::Task<Result<void>> BaseCacheService::clearCache() {
  co_return runVoid(
      [&] {
          requireDirectory();
          ensurePreferences();
          // Only keys with a record are removed, because the shared store may also hold
          // preferences that this cache did not write.
          for (const auto& [key, record] : metadata_) {
            sharedStore().remove(key);
            cacheStore().remove(key);
            unlinkIfPresent(jsonEntryPath(key));
          }
          namespace fs = std::filesystem;
          std::error_code ec;
          // Takes the whole folder, including files without a record, and the folder is made again
          // at once because its path stays in use for later writes.
          fs::remove_all(*cacheDirectory_, ec);
          if (ec) throw std::runtime_error("Failed to clear cache folder: " + ec.message());
          if (!platform::ensureDir(*cacheDirectory_, 0700)) throw std::runtime_error("Failed to recreate cache folder");
          // The records go only after the removals have succeeded. After a failure they are still
          // in memory, so another call knows which keys to remove.
          metadata_.clear();
          cacheStore().remove(metadataKey_);
          hits_ = 0;
          misses_ = 0;
          lastCleanup_ = WallTimes::now();
      },
      "cache_management", "Clear Cache");
}

// Counts without removing anything, so expired entries still add to the entry count and the total
// size until a cleanup takes them.
CacheStats BaseCacheService::getStats() const {
  CacheStats stats;
  for (const auto& [key, record] : metadata_) {
    if (record.isExpired()) ++stats.expiredEntries;
    else ++stats.validEntries;
    stats.totalSizeBytes += record.sizeBytes;
  }
  stats.entryCount = static_cast<std::int64_t>(metadata_.size());
  const std::int64_t reads = hits_ + misses_;
  // 3 hits and 1 miss give rates of 0.75 and 0.25. Before the first read both are 0, which avoids
  // a division by zero.
  stats.hitRate = reads > 0 ? static_cast<double>(hits_) / static_cast<double>(reads) : 0.0;
  stats.missRate = reads > 0 ? static_cast<double>(misses_) / static_cast<double>(reads) : 0.0;
  stats.lastCleanup = lastCleanup_;
  stats.customStats = getCustomStats();
  return stats;
}

// A record does not say which kind of entry it describes, so each possible place is cleared. Only
// the list in memory changes here; the saved text follows with the next saveMetadata.
void BaseCacheService::removeExpiredEntry(const std::string& key) {
  sharedStore().remove(key);
  cacheStore().remove(key);
  unlinkIfPresent(jsonEntryPath(key));
  if (cacheDirectory_) unlinkIfPresent(filePathFor(key));
  dropRecord(key);
}

// Works in two passes: expired entries go first, and only if the rest is still over a limit are
// the least recently used ones trimmed. It runs from the timer and traces standard exceptions
// instead of passing them on.
void BaseCacheService::performCleanup() {
  try {
    const WallTime start = WallTimes::now();
    std::vector<std::string> expired;
    std::int64_t total = 0;
    std::int64_t expiredRemovedSize = 0;
    for (const auto& [key, record] : metadata_) {
      // The keys are gathered first because removing an entry erases from the list this loop walks
      // through.
      if (record.isExpired()) expired.push_back(key);
      total += record.sizeBytes;
    }
    std::size_t removedCount = 0;
    for (const auto& key : expired) {
      // Each removal has its own handler, so one entry that cannot be deleted does not keep the
      // others from being removed; its size still counts as present.
      try {
        const auto record = getMetadata(key);
        removeExpiredEntry(key);
        if (record) expiredRemovedSize += record->sizeBytes;
        ++removedCount;
      } catch (const std::exception& e) {
        devTrace("Removing expired cache entry " + key + " failed: " + e.what(), serviceName_);
      }
    }
    // What the expiry pass removed no longer counts against the limits.
    const std::int64_t remaining = total - expiredRemovedSize;
    // With a limit of 1000, a total of 1300 and 400 of it expired and removed, 900 remain and no
    // trimming follows on account of size. Going over the entry limit alone is enough to start it.
    if (remaining > config_.maxSizeBytes || static_cast<std::int64_t>(metadata_.size()) > config_.maxEntries)
      performLruCleanup(remaining);
    lastCleanup_ = start;
    devTrace("Cache cleanup removed " + std::to_string(removedCount) + " expired entries", serviceName_);
  } catch (const std::exception& e) {
    devTrace(std::string("Cache cleanup failed: ") + e.what(), serviceName_);
  }
}

void BaseCacheService::performLruCleanup(std::int64_t totalSize) {
  // Sorts a copy by last access, oldest first, since the removals below change the list itself.
  // Entries with equal times keep their order.
  auto snapshot = metadata_;
  std::stable_sort(snapshot.begin(), snapshot.end(),
                   [](const auto& a, const auto& b) { return a.second.lastAccessedAt < b.second.lastAccessedAt; });
  // Trimming goes down to 80 percent of each limit, so that the next few writes do not exceed it
  // again at once: limits of 1000 and 50 entries give targets of 800 and 40.
  const auto byteTarget = static_cast<std::int64_t>(std::llround(static_cast<double>(config_.maxSizeBytes) * 0.8));
  const auto entryTarget = static_cast<std::int64_t>(std::llround(static_cast<double>(config_.maxEntries) * 0.8));
  std::int64_t removedSize = 0;
  std::size_t removedCount = 0;
  for (const auto& [key, record] : snapshot) {
    // Both targets must be met before it stops. With a total of 1100, a target of 800 and entries
    // of 100 each, the three oldest go, provided the entry count is then low enough too.
    if (totalSize - removedSize <= byteTarget && static_cast<std::int64_t>(metadata_.size()) <= entryTarget) break;
    try {
      removeExpiredEntry(key);
      // Reached only when the removal worked; a failed entry is not counted as freed space, and
      // the loop goes on to the next oldest.
      removedSize += record.sizeBytes;
      ++removedCount;
    } catch (const std::exception& e) {
      devTrace("Trimming cache entry " + key + " failed: " + e.what(), serviceName_);
    }
  }
  char kb[32];
  std::snprintf(kb, sizeof kb, "%.1f", static_cast<double>(removedSize) / 1024.0);
  devTrace("Cache trimming removed " + std::to_string(removedCount) + " entries (" + kb + " KB)", serviceName_);
}

}  // namespace nelvo
