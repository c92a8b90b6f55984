#pragma once
// The push platform's background entry: what a data message does when the
// application is not in front. Never registered on this desktop system (it
// has no push service); kept so that the message types stay defined in one
// place.
#include "core/models/remote_message.h"
#include "platform/async/task.h"

namespace nelvo {

class AccountAlertDedupe;
class AppEventBus;
class MarketingPushPreferencesCache;

class PushNotificationService {
 public:
  // Refresh requests go to `bus`; the access-loss window is `alerts`'; the
  // user's promotional choice is read from `optIn`.
  PushNotificationService(AppEventBus& bus, AccountAlertDedupe& alerts, const MarketingPushPreferencesCache& optIn)
      : bus_(bus), alerts_(alerts), optIn_(optIn) {}

  // "promotional": shown when allowed; "vpn_session_expired": marks the
  // access-loss cascade; "servers_updated": asks for a server list refresh;
  // any other type with a title and a body: a local notification (none here).
  platform::Task<void> handleBackgroundMessage(RemoteMessage message);

 private:
  AppEventBus& bus_;
  AccountAlertDedupe& alerts_;
  const MarketingPushPreferencesCache& optIn_;
};

}  // namespace nelvo
