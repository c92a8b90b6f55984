/*
 * Keeps notice flags in the preference store under keys that scope_ derives for the current
 * account, so that a notice can wait until it is read and cleared. The persist, read and clear
 * methods share three small helpers; the two shouldNotify methods decide and record in one step. A
 * store failure never reaches the caller: reads then report nothing pending, while shouldNotify
 * answers yes.
 */
#include "core/services/notifications/app_notification_coordinator.h"

#include "core/services/account/account_data_scope.h"
#include "platform/async/clock.h"
#include "platform/io/preferences.h"

namespace nelvo {

bool AppNotificationCoordinator::noticeFlag(const char* key) {
  try {
    const std::optional<std::string> scoped = scope_.key(key);
    if (!scoped) return false;
    return scope_.store().getBool(*scoped).value_or(false);
  } catch (...) {
    // An unreadable store means nothing is pending.
    return false;
  }
}

void AppNotificationCoordinator::setNoticeFlag(const char* key) {
  try {
    const std::optional<std::string> scoped = scope_.key(key);
    // No account to keep it for: the notice is dropped.
    if (scoped) scope_.store().setBool(*scoped, true);
  } catch (...) {
    // The notice is lost; the caller goes on as if it had been stored.
  }
}

void AppNotificationCoordinator::removeNoticeKey(const char* key) {
  try {
    const std::optional<std::string> scoped = scope_.key(key);
    if (scoped) scope_.store().remove(*scoped);
  } catch (...) {
    // A flag that stays is cleared by the next action on it.
  }
}

AppNotificationCoordinator::VpnConnectFailed AppNotificationCoordinator::readVpnConnectFailed() {
  try {
    // One owner is read for both keys, so that the flag and the body come from the same account
    // even if it changes in between.
    const AccountDataScope::Owner owner = scope_.owner();
    const std::optional<std::string> pendingKey = AccountDataScope::keyOf(owner, kVpnConnectFailedPendingKey);
    const std::optional<std::string> bodyKey = AccountDataScope::keyOf(owner, kVpnConnectFailedBodyKey);
    if (!pendingKey || !bodyKey) return {};
    auto& prefs = scope_.store();
    VpnConnectFailed out;
    out.pending = prefs.getBool(*pendingKey).value_or(false);
    out.body = prefs.getString(*bodyKey);
    return out;
  } catch (...) {
    return {};
  }
}

void AppNotificationCoordinator::clearVpnConnectFailed() {
  removeNoticeKey(kVpnConnectFailedPendingKey);
  removeNoticeKey(kVpnConnectFailedBodyKey);
}

// Reading does not consume the flag; it stays set until the matching clear method runs.
bool AppNotificationCoordinator::readLeakDetectedPending() { return noticeFlag(kLeakDetectedPendingKey); }
void AppNotificationCoordinator::persistLeakDetected() { setNoticeFlag(kLeakDetectedPendingKey); }
void AppNotificationCoordinator::clearLeakDetected() { removeNoticeKey(kLeakDetectedPendingKey); }
bool AppNotificationCoordinator::readEmailVerifiedPending() { return noticeFlag(kEmailVerifiedPendingKey); }
void AppNotificationCoordinator::persistEmailVerified() { setNoticeFlag(kEmailVerifiedPendingKey); }
void AppNotificationCoordinator::clearEmailVerified() { removeNoticeKey(kEmailVerifiedPendingKey); }

bool AppNotificationCoordinator::shouldNotifyEmailVerified() {
  try {
    const std::optional<std::string> key = scope_.key(kEmailVerifiedLastNotifyKey);
    if (!key) return true;
    auto& prefs = scope_.store();
    const std::int64_t now = platform::Clock::current().wallNowMs();
    // Inside the quiet period the stored time is left alone, so the period runs from the last yes.
    // A stored time ahead of the clock does not silence: with last 5000 and now 4000 the answer is
    // yes and 4000 is stored.
    if (auto last = prefs.getInt(*key); last && now - *last < kEmailVerifiedQuietMs && now >= *last) return false;
    prefs.setInt(*key, now);
    return true;
  } catch (...) {
    return true;
  }
}

bool AppNotificationCoordinator::shouldNotifyEmailVerificationRequired() {
  try {
    const std::optional<std::string> key = scope_.key(kEmailVerificationRequiredKey);
    if (!key) return true;
    auto& prefs = scope_.store();
    // Answers yes once, then no until clearEmailVerificationRequiredDedup removes the flag;
    // without an account nothing is stored and each call says yes.
    if (prefs.getBool(*key).value_or(false)) return false;
    prefs.setBool(*key, true);
    return true;
  } catch (...) {
    return true;
  }
}

void AppNotificationCoordinator::clearEmailVerificationRequiredDedup() {
  removeNoticeKey(kEmailVerificationRequiredKey);
}

}  // namespace nelvo
