#include "core/services/foundation/privacy_consent_store.h"

#include <stdexcept>

#include "core/ads/analytics_service.h"
#include "core/utils/app_logger.h"
#include "platform/io/preferences.h"

namespace nelvo {

void PrivacyConsentStore::write(const char* key, bool value) {
  if (!prefs().setBool(key, value)) throw std::runtime_error(std::string("Could not store the preference ") + key);
}

bool PrivacyConsentStore::resolvedAnalyticsEnabled(const platform::Preferences& store) {
  if (!store.getBool(kNoticeShownKey).value_or(false)) return false;
  return store.getBool(kAllowAnalyticsKey).value_or(true);
}

bool PrivacyConsentStore::resolvedFileLogsEnabled(const platform::Preferences& store) {
  return store.getBool(kAllowFileLogsKey).value_or(true);
}

platform::Task<bool> PrivacyConsentStore::hasShownNotice() { co_return prefs().getBool(kNoticeShownKey).value_or(false); }
platform::Task<bool> PrivacyConsentStore::allowAnalytics() { co_return resolvedAnalyticsEnabled(prefs()); }
platform::Task<bool> PrivacyConsentStore::allowFileLogs() { co_return resolvedFileLogsEnabled(prefs()); }

platform::Task<void> PrivacyConsentStore::acceptAll() { return fullChoice(this, true, true, true); }
platform::Task<void> PrivacyConsentStore::rejectOptional() { return fullChoice(this, false, false, false); }
platform::Task<void> PrivacyConsentStore::saveCustom(bool allowAnalytics, bool allowFileLogs) {
  return fullChoice(this, allowAnalytics, allowFileLogs, true);
}

platform::Task<void> PrivacyConsentStore::fullChoice(PrivacyConsentStore* self, bool analytics, bool fileLogs,
                                                     bool accepted) {
  self->write(kNoticeShownKey, true);
  self->write(kNoticeAcceptedKey, accepted);
  self->write(kAllowAnalyticsKey, analytics);
  self->write(kAllowFileLogsKey, fileLogs);
  co_await applyFileLogs(fileLogs);
  if (analytics) {
    applyAnalytics(true);
    try {
      auto told = AnalyticsService::analyticsConsentChanged("accepted");
      co_await std::move(told);
    } catch (...) {
      // The analytics hooks are inert; the consent is already stored.
    }
  } else {
    try {
      auto rejected = AnalyticsService::logEvent("analytics_consent_rejected");
      co_await std::move(rejected);
      auto told = AnalyticsService::analyticsConsentChanged("rejected");
      co_await std::move(told);
    } catch (...) {
      // The analytics hooks are inert; the consent is already stored.
    }
    applyAnalytics(false);
  }
}

platform::Task<void> PrivacyConsentStore::setAnalyticsEnabled(bool enabled) {
  write(kAllowAnalyticsKey, enabled);
  applyAnalytics(enabled);
  co_return;
}

platform::Task<void> PrivacyConsentStore::setFileLogsEnabled(bool enabled) {
  write(kAllowFileLogsKey, enabled);
  co_await applyFileLogs(enabled);
}

platform::Task<void> PrivacyConsentStore::applyFileLogs(bool enabled) {
  try {
    if (enabled) {
      co_await AppLogger::setFileLoggingEnabled(true);
      // Switching on already opens the files; opening them again would only
      // repeat the header line.
      if (!AppLogger::fileLoggingActive()) co_await AppLogger::initializeFileLogging();
    } else {
      // Empty the open files first, then close them.
      co_await AppLogger::clearLogs();
      co_await AppLogger::setFileLoggingEnabled(false);
    }
  } catch (...) {
    // The logger never raises; its own error line reports a failed clear.
  }
  try {
    AppLogger::system(std::string("File logging preference set: ") + (enabled ? "true" : "false"));
  } catch (...) {
    // Failures while logging are swallowed; the choice is already stored.
  }
}

void PrivacyConsentStore::applyAnalytics(bool enabled) {
  try {
    AppLogger::system(std::string("Analytics collection enabled: ") + (enabled ? "true" : "false"));
  } catch (...) {
    // Failures while logging are swallowed; the choice is already stored.
  }
}

}  // namespace nelvo
