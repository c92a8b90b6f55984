#pragma once
// Taps on promotional notifications and the display of promotional pushes.
// A tap that comes before the window has a navigator waits in one slot (a
// newer tap replaces it) until flushPendingNavigation(), which the shell
// calls after its first frame. No push service or notification reaches this
// desktop system; the pieces are here so that the link format stays whole.
#include <optional>
#include <string>

#include "core/models/remote_message.h"

namespace nelvo {

class MarketingPushPreferencesCache;

class PromotionalPushHandler {
 public:
  static void handleNotificationTap(const std::string& payload);
  static void flushPendingNavigation();
  // A promotional push: shown when the user did not opt out in `optIn` (the
  // display does nothing here), otherwise one log line.
  static void displayIfAllowed(const RemoteMessage& message, const MarketingPushPreferencesCache& optIn);

  static const std::optional<std::string>& pendingPayload();
  static void resetForTesting();

 private:
  static void _dispatchTap(const std::string& payload);
};

}  // namespace nelvo
