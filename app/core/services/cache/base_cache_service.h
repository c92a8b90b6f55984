#pragma once
// The cache layer under the three caches: preference entries, file entries in
// the service's own folder, per-entry metadata, limits, statistics and a
// periodic clean-up.
//
// Where things live:
//  - plain preference entries go to the application's shared preference store
//    (other parts read those keys);
//  - the service's metadata map goes to a preference file of the service's
//    own (UserDirs::cache()/<service name>_preferences.json, written the same
//    atomic way), so a big server list never slows down every later write of
//    the shared store;
//  - each JSON entry is a file of its own beside it
//    (UserDirs::cache()/<service name>_<key>.entry.json, the entry's JSON
//    text, written atomically with mode 0600): a preference file is held in
//    memory whole while the program runs, and an entry such as the server
//    catalogue is only read at start. Entries an older version kept in the
//    service's preference file are moved out of it when the service starts
//    (the file is written before the key is removed; an entry file that
//    already exists is the newer one and is kept);
//  - file entries go to UserDirs::cache()/<service name> (0700), one file per
//    key, named through safeFileStem so that no key can leave the folder;
//    written atomically with mode 0600 and read without following links.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error_handling/error_handler.h"
#include "core/exceptions/result.h"
#include "core/services/cache/cache_models.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/io/preferences.h"

namespace nelvo {

using CachePreferenceValue =
    std::variant<std::string, bool, std::int64_t, double, std::vector<std::string>, nlohmann::json>;

class BaseCacheService {
 public:
  virtual ~BaseCacheService();

  // Raises CacheException ("PREFS_INIT_FAILED", "CACHE_DIR_INIT_FAILED").
  platform::Task<void> initialize(CacheConfig config, std::string serviceName);
  bool isInitialized() const { return initialized_; }

  // A time to live that writes the entry without one: it never expires.
  static constexpr std::chrono::milliseconds kNeverExpires{-1};

  platform::Task<Result<void>> setPreference(std::string key, CachePreferenceValue value,
                                             std::optional<std::chrono::milliseconds> ttl = std::nullopt,
                                             std::optional<std::string> version = std::nullopt,
                                             std::optional<nlohmann::json> customData = std::nullopt);
  // T: std::string, bool, std::int64_t, double, std::vector<std::string> or nlohmann::json.
  template <typename T>
  platform::Task<Result<T>> getPreference(std::string key, std::optional<T> defaultValue = std::nullopt) {
    co_return getPreferenceNow<T>(key, defaultValue);
  }
  template <typename T>
  Result<T> getPreferenceNow(const std::string& key, const std::optional<T>& defaultValue) {
    return runValue<T>([&] { return getPreferenceSync<T>(sharedStore(), key, defaultValue); }, "cache_preference",
                       "Get Preference");
  }
  platform::Task<Result<void>> removePreference(std::string key);

  platform::Task<Result<void>> setCachedFile(std::string fileName, std::string content,
                                             std::optional<nlohmann::json> customData);
  platform::Task<Result<std::string>> getCachedFile(std::string fileName, bool allowExpired = false);
  platform::Task<Result<void>> removeCachedFile(std::string fileName);

  platform::Task<Result<void>> setCachedJson(std::string key, nlohmann::json data,
                                             std::optional<nlohmann::json> customData);
  // Succeeds without a value when nothing usable is stored; fails for a
  // stored text that is not a JSON object.
  platform::Task<Result<nlohmann::json>> getCachedJson(std::string key);

  std::optional<CacheMetadata> getMetadata(const std::string& key) const;
  const std::vector<std::pair<std::string, CacheMetadata>>& metadataEntries() const { return metadata_; }
  platform::Task<void> patchMetadataCustomData(std::string key, nlohmann::json attributes);

  platform::Task<Result<void>> clearCache();
  CacheStats getStats() const;
  virtual nlohmann::json getCustomStats() const { return nlohmann::json::object(); }

  const std::string& serviceName() const { return serviceName_; }
  const std::optional<std::string>& cacheDirectory() const { return cacheDirectory_; }
  // The file that holds the entry `key` (inside the cache folder).
  std::string filePathFor(const std::string& key) const;
  // The file that holds the JSON entry `key`.
  std::string jsonEntryPath(const std::string& key) const;

  // This service's own preference file (its JSON entries and its metadata
  // map): UserDirs::cache()/<service name>_preferences.json.
  platform::Preferences& cacheStore();

 protected:
  // Plain preferences (get/setPreference) live in `shared`.
  explicit BaseCacheService(platform::Preferences& shared);
  platform::Preferences& sharedStore() const { return shared_; }
  // A read that the subclass refuses after the layer counted it as a hit.
  void recountHitAsMiss();

 private:
  // Runs a step of the layer (all of them work synchronously) the way
  // ErrorHandler::safeExecute does: a thrown error becomes a logged failure.
  template <typename T>
  static Result<T> runValue(const std::function<std::optional<T>()>& step, const char* category,
                            const char* context) {
    try {
      return Result<T>::success(step());
    } catch (...) {
      return Result<T>::failure(converted(std::current_exception(), category, context));
    }
  }
  static Result<void> runVoid(const std::function<void()>& step, const char* category, const char* context);
  static std::shared_ptr<const AppException> converted(std::exception_ptr error, const char* category,
                                                       const char* context);
  template <typename T>
  std::optional<T> getPreferenceSync(platform::Preferences& store, const std::string& key,
                                     const std::optional<T>& defaultValue);
  void setPreferenceSync(platform::Preferences& store, const std::string& key, const CachePreferenceValue& value,
                         std::optional<std::chrono::milliseconds> ttl, std::optional<std::string> version,
                         std::optional<nlohmann::json> customData);

  void ensurePreferences();
  void putRecord(const std::string& key, CacheMetadata record);
  void dropRecord(const std::string& key);
  void loadMetadata();
  void saveMetadata();
  void updateAccessMetadata(const std::string& key);
  void removePreferenceSync(const std::string& key);
  void moveJsonEntriesOutOfStore();
  void writeJsonEntry(const std::string& key, const std::string& text);
  std::optional<std::string> getJsonEntrySync(const std::string& key);
  // A read of an entry whose lifetime is over removes it and counts a miss.
  bool removedAsExpired(const std::string& key, const std::optional<CacheMetadata>& record);
  // Counts a read as a hit (refreshing the entry's access time) or a miss;
  // returns `found`.
  bool countRead(const std::string& key, const std::optional<CacheMetadata>& record, bool found);
  void removeCachedFileSync(const std::string& key);
  void removeExpiredEntry(const std::string& key);
  void performCleanup();
  void performLruCleanup(std::int64_t totalSize);
  void requireInitialized(const char* operation) const;
  void requireDirectory() const;
  void initializeCacheDirectory();

  platform::Preferences& shared_;
  CacheConfig config_;
  std::string serviceName_;
  std::string metadataKey_;
  bool prefsOpen_ = false;
  std::optional<std::string> cacheDirectory_;
  std::vector<std::pair<std::string, CacheMetadata>> metadata_;
  platform::Timer cleanupTimer_;
  bool initialized_ = false;
  std::int64_t hits_ = 0;
  std::int64_t misses_ = 0;
  WallTime lastCleanup_;
  std::unique_ptr<platform::Preferences> ownStore_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nelvo
