#pragma once
// The user preferences kept in the app cache: the chosen language and two
// settings switches, plus two kill-switch values nothing in the system writes.
#include <optional>
#include <string>

#include "core/exceptions/result.h"
#include "platform/async/task.h"

namespace nelvo {

class AppCacheService;

class AppCacheUserPrefs {
 public:
  explicit AppCacheUserPrefs(AppCacheService& cache);

  platform::Task<Result<void>> setUserLanguage(std::string languageCode);
  platform::Task<Result<std::string>> getUserLanguage();
  platform::Task<Result<bool>> isLanguageManuallySelected();
  // A stored language without the flag counts as the user's own choice.
  platform::Task<void> migrateLanguageManualFlagIfNeeded();

  platform::Task<Result<void>> setSmartCacheEnabled(bool enabled);
  platform::Task<Result<bool>> getSmartCacheEnabled();
  platform::Task<Result<void>> setBackgroundOptimization(bool enabled);
  platform::Task<Result<bool>> getBackgroundOptimization();
  platform::Task<Result<bool>> getKillSwitchEnabled();
  platform::Task<Result<bool>> getAlwaysEnableKillSwitchOnSwitch();

 private:
  platform::Task<Result<void>> setSwitch(std::string key, bool value);
  platform::Task<Result<bool>> getSwitch(std::string key, bool defaultValue);
  AppCacheService& cache_;
};

}  // namespace nelvo
