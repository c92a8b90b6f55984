#pragma once
// The inbox's list: the pending notices in the given language, in a fixed
// order (VPN connection failed, leak detected, e-mail verified), followed by
// the missing-permission notices, of which this desktop system has none.
// The main screen's bell shows their number.
#include <vector>

#include "core/models/app_notification_item.h"
#include "platform/async/task.h"

namespace nelvo {

class AppLocalizations;
class AppNotificationCoordinator;

// The stored notices are read from `notices`.
class AppNotificationsService {
 public:
  static platform::Task<std::vector<AppNotificationItem>> loadPending(AppNotificationCoordinator& notices,
                                                                      const AppLocalizations& l);
  static platform::Task<int> pendingCount(AppNotificationCoordinator& notices, const AppLocalizations& l);

  // The stored notices alone, without the permission notices.
  static std::vector<AppNotificationItem> _transientNotices(AppNotificationCoordinator& notices,
                                                            const AppLocalizations& l);
};

}  // namespace nelvo
