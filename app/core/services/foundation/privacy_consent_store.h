#pragma once
// The user's privacy choices in the preference store, applied at once: the
// file-log choice switches the logger's files on or off, the analytics choice
// goes to the (inert) analytics hooks. Nothing is kept in memory: every read
// goes to the preference store.
#include <string>

#include "platform/async/task.h"

namespace nelvo::platform {
class Preferences;
}

namespace nelvo {

class PrivacyConsentStore {
 public:
  static constexpr const char* kNoticeShownKey = "privacy_notice_shown";
  static constexpr const char* kNoticeAcceptedKey = "privacy_notice_accepted";
  static constexpr const char* kAllowAnalyticsKey = "privacy_allow_analytics";
  static constexpr const char* kAllowFileLogsKey = "privacy_allow_file_logs";

  // Every store over the same preferences behaves identically.
  explicit PrivacyConsentStore(platform::Preferences& preferences) : preferences_(preferences) {}

  platform::Task<bool> hasShownNotice();
  platform::Task<bool> allowAnalytics();
  platform::Task<bool> allowFileLogs();

  // Analytics: false until the notice was shown; then the stored value, true when missing.
  static bool resolvedAnalyticsEnabled(const platform::Preferences& store);
  // File logs: the stored value, true when missing.
  static bool resolvedFileLogsEnabled(const platform::Preferences& store);

  // Full choices. A preference store that cannot be written fails the call
  // and leaves the remaining writes and steps undone.
  platform::Task<void> acceptAll();
  platform::Task<void> rejectOptional();
  platform::Task<void> saveCustom(bool allowAnalytics, bool allowFileLogs);

  // Settings switches.
  platform::Task<void> setAnalyticsEnabled(bool enabled);
  platform::Task<void> setFileLogsEnabled(bool enabled);

 private:
  platform::Preferences& prefs() const { return preferences_; }
  void write(const char* key, bool value);
  static platform::Task<void> fullChoice(PrivacyConsentStore* self, bool analytics, bool fileLogs, bool accepted);
  static platform::Task<void> applyFileLogs(bool enabled);
  static void applyAnalytics(bool enabled);

  platform::Preferences& preferences_;
};

}  // namespace nelvo
