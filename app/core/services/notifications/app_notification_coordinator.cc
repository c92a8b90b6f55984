#include "core/services/notifications/app_notification_coordinator.h"

#include "platform/async/clock.h"
#include "platform/io/preferences.h"

namespace nelvo {

bool AppNotificationCoordinator::noticeFlag(const char* key) {
  try {
    return prefs_.getBool(key).value_or(false);
  } catch (...) {
    // An unreadable store means nothing is pending.
    return false;
  }
}

void AppNotificationCoordinator::setNoticeFlag(const char* key) {
  try {
    prefs_.setBool(key, true);
  } catch (...) {
    // The notice is lost; the caller goes on as if it had been stored.
  }
}

void AppNotificationCoordinator::removeNoticeKey(const char* key) {
  try {
    prefs_.remove(key);
  } catch (...) {
    // A flag that stays is cleared by the next action on it.
  }
}

AppNotificationCoordinator::VpnConnectFailed AppNotificationCoordinator::readVpnConnectFailed() {
  try {
    auto& prefs = prefs_;
    VpnConnectFailed out;
    out.pending = prefs.getBool(kVpnConnectFailedPendingKey).value_or(false);
    out.body = prefs.getString(kVpnConnectFailedBodyKey);
    return out;
  } catch (...) {
    return {};
  }
}

void AppNotificationCoordinator::clearVpnConnectFailed() {
  removeNoticeKey(kVpnConnectFailedPendingKey);
  removeNoticeKey(kVpnConnectFailedBodyKey);
}

bool AppNotificationCoordinator::readLeakDetectedPending() { return noticeFlag(kLeakDetectedPendingKey); }
void AppNotificationCoordinator::persistLeakDetected() { setNoticeFlag(kLeakDetectedPendingKey); }
void AppNotificationCoordinator::clearLeakDetected() { removeNoticeKey(kLeakDetectedPendingKey); }
bool AppNotificationCoordinator::readEmailVerifiedPending() { return noticeFlag(kEmailVerifiedPendingKey); }
void AppNotificationCoordinator::persistEmailVerified() { setNoticeFlag(kEmailVerifiedPendingKey); }
void AppNotificationCoordinator::clearEmailVerified() { removeNoticeKey(kEmailVerifiedPendingKey); }

bool AppNotificationCoordinator::shouldNotifyEmailVerified() {
  try {
    auto& prefs = prefs_;
    const std::int64_t now = platform::Clock::current().wallNowMs();
    if (auto last = prefs.getInt(kEmailVerifiedLastNotifyKey); last && now - *last < kEmailVerifiedQuietMs && now >= *last)
      return false;
    prefs.setInt(kEmailVerifiedLastNotifyKey, now);
    return true;
  } catch (...) {
    return true;
  }
}

bool AppNotificationCoordinator::shouldNotifyEmailVerificationRequired() {
  try {
    auto& prefs = prefs_;
    if (prefs.getBool(kEmailVerificationRequiredKey).value_or(false)) return false;
    prefs.setBool(kEmailVerificationRequiredKey, true);
    return true;
  } catch (...) {
    return true;
  }
}

void AppNotificationCoordinator::clearEmailVerificationRequiredDedup() {
  removeNoticeKey(kEmailVerificationRequiredKey);
}

}  // namespace nelvo
