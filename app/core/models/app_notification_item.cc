/*
 * Maps each notification kind to a fixed literal, which the caller must not free. The switch has
 * no default, so a compiler that warns about unhandled enumerators can point out a kind added
 * without a name.
 */
#include "core/models/app_notification_item.h"

namespace nelvo {

const char* appNotificationKindName(AppNotificationKind kind) {
  switch (kind) {
    case AppNotificationKind::emailVerification:
      return "emailVerification";
    case AppNotificationKind::systemNotifications:
      return "systemNotifications";
    case AppNotificationKind::batteryOptimization:
      return "batteryOptimization";
    case AppNotificationKind::tunnelSessionExpired:
      return "tunnelSessionExpired";
    case AppNotificationKind::vpnConnectionFailed:
      return "vpnConnectionFailed";
    case AppNotificationKind::leakDetected:
      return "leakDetected";
    case AppNotificationKind::emailVerified:
      return "emailVerified";
    case AppNotificationKind::appUpdateAvailable:
      return "appUpdateAvailable";
    case AppNotificationKind::appUpdateReadyInstall:
      return "appUpdateReadyInstall";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

}  // namespace nelvo
