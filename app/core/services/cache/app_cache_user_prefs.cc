/*
 * Reads and writes a handful of user settings through the cache service's preference calls,
 * passing its Result on to the caller. The language is stored together with a flag that marks it
 * as the user's own choice, and the on/off settings share one pair of helpers that add logging.
 * Each getter for a switch carries its own default, which is what a user sees who has never
 * changed it.
 */
#include "core/services/cache/app_cache_user_prefs.h"

#include <chrono>

#include "core/services/favorites/app_cache_service.h"
#include "core/utils/app_logger.h"

namespace nelvo {

namespace {

using namespace std::chrono_literals;

// The language stays for ten years.
constexpr std::chrono::milliseconds kLanguageTtl = 24h * 3650;
constexpr const char* kLanguageKey = "selected_language";
constexpr const char* kManualFlagKey = "language_manually_selected";
constexpr const char* kAppCacheUserPrefsCategory = "cache_preference";
const std::optional<std::string> kVersion = std::string("1.0");

}  // namespace

AppCacheUserPrefs::AppCacheUserPrefs(AppCacheService& cache) : cache_(cache) {}

platform::Task<Result<void>> AppCacheUserPrefs::setUserLanguage(std::string languageCode) {
  Result<void> language =
      co_await cache_.setPreference(kLanguageKey, CachePreferenceValue(languageCode), kLanguageTtl, kVersion);
  // The flag is written only after the language is stored, so a failed first write does not mark a
  // choice that was not saved. If only the flag fails, the language stays stored and the caller
  // gets the flag's error.
  if (!language.isSuccess()) co_return language;
  Result<void> flag =
      co_await cache_.setPreference(kManualFlagKey, CachePreferenceValue(true), kLanguageTtl, kVersion);
  co_return flag;
}

platform::Task<Result<std::string>> AppCacheUserPrefs::getUserLanguage() {
  Result<std::string> read = co_await cache_.getPreference<std::string>(kLanguageKey);
  co_return read;
}

platform::Task<Result<bool>> AppCacheUserPrefs::isLanguageManuallySelected() {
  Result<bool> read = co_await cache_.getPreference<bool>(kManualFlagKey, false);
  if (!read.isSuccess()) co_return read;
  // A success may still carry no value; that reads as not chosen by hand, so callers get a
  // definite true or false.
  co_return Result<bool>::success(read.data().value_or(false));
}

// Sets the flag for a language stored without it. A flag that is already true ends it at once,
// which makes repeated calls harmless.
platform::Task<void> AppCacheUserPrefs::migrateLanguageManualFlagIfNeeded() {
  Result<bool> flag = co_await isLanguageManuallySelected();
  // A flag that cannot be read is treated like an unset one, so the check goes on to the language.
  if (flag.isSuccess() && flag.data().value_or(false)) co_return;
  Result<std::string> language = co_await getUserLanguage();
  // With no readable, non-empty language there is no choice to mark.
  if (!language.isSuccess() || !language.data() || language.data()->empty()) co_return;
  // The outcome is not reported: if the write fails the flag stays unset and the next call tries
  // again.
  Result<void> written =
      co_await cache_.setPreference(kManualFlagKey, CachePreferenceValue(true), kLanguageTtl, kVersion);
  (void)written;
}

// The two switches are the user's settings: they are kept until changed, not
// for a week only (they used to read as on again seven days after being
// turned off).
platform::Task<Result<void>> AppCacheUserPrefs::setSwitch(std::string key, bool value) {
  AppLogger::info("Setting " + key + " to " + (value ? "true" : "false"), kAppCacheUserPrefsCategory);
  // The lifetime is given explicitly because leaving it out would apply the cache's default
  // lifetime, after which the switch would fall back to its default.
  Result<void> written =
      co_await cache_.setPreference(key, CachePreferenceValue(value), BaseCacheService::kNeverExpires, kVersion);
  if (written.isSuccess()) {
    AppLogger::info("Saved " + key, kAppCacheUserPrefsCategory);
  } else {
    AppLogger::error("Saving " + key + " failed", kAppCacheUserPrefsCategory);
  }
  co_return written;
}

platform::Task<Result<bool>> AppCacheUserPrefs::getSwitch(std::string key, bool defaultValue) {
  AppLogger::info("Reading " + key, kAppCacheUserPrefsCategory);
  // The default comes back when the key is absent or its entry has expired; a read error stays a
  // failure and is not replaced by the default.
  Result<bool> read = co_await cache_.getPreference<bool>(key, defaultValue);
  AppLogger::info(read.isSuccess() ? "Read " + key + ": " + (read.data().value_or(defaultValue) ? "true" : "false")
                                   : "Reading " + key + " failed",
                  kAppCacheUserPrefsCategory);
  co_return read;
}

platform::Task<Result<void>> AppCacheUserPrefs::setSmartCacheEnabled(bool enabled) {
  Result<void> r = co_await setSwitch("smart_cache_enabled", enabled);
  co_return r;
}

platform::Task<Result<bool>> AppCacheUserPrefs::getSmartCacheEnabled() {
  // Reads as on until the user turns it off, while the two kill-switch getters below read as off
  // without a stored value.
  Result<bool> r = co_await getSwitch("smart_cache_enabled", true);
  co_return r;
}

platform::Task<Result<void>> AppCacheUserPrefs::setBackgroundOptimization(bool enabled) {
  Result<void> r = co_await setSwitch("background_optimization_enabled", enabled);
  co_return r;
}

platform::Task<Result<bool>> AppCacheUserPrefs::getBackgroundOptimization() {
  Result<bool> r = co_await getSwitch("background_optimization_enabled", true);
  co_return r;
}

platform::Task<Result<bool>> AppCacheUserPrefs::getKillSwitchEnabled() {
  Result<bool> r = co_await getSwitch("kill_switch_enabled", false);
  co_return r;
}

platform::Task<Result<bool>> AppCacheUserPrefs::getAlwaysEnableKillSwitchOnSwitch() {
  Result<bool> r = co_await getSwitch("always_enable_kill_switch_on_switch", false);
  co_return r;
}

}  // namespace nelvo
