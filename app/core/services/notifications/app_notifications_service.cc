/*
 * Turns the stored notice flags into the items the inbox displays, with titles and texts built
 * afresh from the localizations passed in. The count is the size of that same list, so the bell
 * and the inbox agree on what is pending. Nothing here clears a flag: a notice comes back on each
 * load until the coordinator removes it.
 */
#include "core/services/notifications/app_notifications_service.h"

#include "core/error_handling/user_facing_errors.h"
#include "core/services/notifications/app_notification_coordinator.h"
#include "core/themes/premium_ui_tokens.h"
#include "l10n/app_localizations.h"

namespace nelvo {

namespace {

// Light enough to read as text on the dark inbox cards.
constexpr platform::Color kNoticeErrorTone{0xFFFF6B6Bu};
constexpr platform::Color kNoticeSuccessTone = PremiumUiTokens::kSuccessGreen;

// Missing permissions (notifications, battery optimisation): a desktop
// session asks for neither, so there is never such a notice here.
std::vector<AppNotificationItem> missingPermissionNotices() { return {}; }

}  // namespace

std::vector<AppNotificationItem> AppNotificationsService::_transientNotices(AppNotificationCoordinator& notices,
                                                                          const AppLocalizations& l) {
  std::vector<AppNotificationItem> items;
  const auto failed = notices.readVpnConnectFailed();
  // The flag alone decides whether the notice appears. A body stored without it adds no item, and
  // a flag without a body still adds one, with the absent body handed to UserFacingErrors::vpn.
  if (failed.pending)
    items.push_back({AppNotificationKind::vpnConnectionFailed, l.notificationVpnConnectionFailedTitle(),
                     UserFacingErrors::vpn(l, nullptr, failed.body), "wifi_off", kNoticeErrorTone});
  if (notices.readLeakDetectedPending())
    items.push_back({AppNotificationKind::leakDetected, l.notificationLeakDetectedTitle(),
                     l.leakTestLeaksDetectedMessage(), "warning", kNoticeErrorTone});
  if (notices.readEmailVerifiedPending())
    items.push_back({AppNotificationKind::emailVerified, l.notificationEmailVerifiedTitle(), l.emailVerified(),
                     "mark_email_read", kNoticeSuccessTone});
  return items;
}

// The coroutine keeps both parameters as references, so the coordinator and the localizations must
// outlive the returned task.
platform::Task<std::vector<AppNotificationItem>> AppNotificationsService::loadPending(
    AppNotificationCoordinator& notices, const AppLocalizations& l) {
  std::vector<AppNotificationItem> items = _transientNotices(notices, l);
  for (auto& notice : missingPermissionNotices()) items.push_back(std::move(notice));
  co_return items;
}

platform::Task<int> AppNotificationsService::pendingCount(AppNotificationCoordinator& notices,
                                                         const AppLocalizations& l) {
  // Builds the full list, texts included, to count it: a failed connection and a verified e-mail
  // pending give 2.
  std::vector<AppNotificationItem> items = co_await loadPending(notices, l);
  co_return static_cast<int>(items.size());
}

}  // namespace nelvo
