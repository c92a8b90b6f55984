#pragma once
// One pending notice of the inbox, built fresh on every load in the current
// language and never stored. The kind selects the card's action.
#include <string>

#include "platform/ui/color.h"

namespace nelvo {

enum class AppNotificationKind {
  emailVerification,
  systemNotifications,
  batteryOptimization,
  tunnelSessionExpired,
  vpnConnectionFailed,
  leakDetected,
  emailVerified,
  appUpdateAvailable,
  appUpdateReadyInstall,
};

struct AppNotificationItem {
  AppNotificationKind kind = AppNotificationKind::leakDetected;
  std::string title;
  std::string body;
  // A drawing of the kit's icon folder.
  std::string icon;
  // Tints the icon tile, the action label and the busy spinner.
  platform::Color accent;
};

// The kinds' names as tests and logs write them ("leakDetected").
const char* appNotificationKindName(AppNotificationKind kind);

}  // namespace nelvo
