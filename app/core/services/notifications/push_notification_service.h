#pragma once
// The push platform's background entry: what a data message does when the
// application is not in front. Never registered on this desktop system (it
// has no push service); kept so that the message types stay defined in one
// place.
#include "core/models/remote_message.h"
#include "platform/async/task.h"

namespace nelvo {

class AppEventBus;

class PushNotificationService {
 public:
  // "promotional": shown when allowed; "vpn_session_expired": marks the
  // access-loss cascade; "servers_updated": asks for a server list refresh;
  // any other type with a title and a body: a local notification (none here).
  // The refresh request is published on `bus`.
  static platform::Task<void> handleBackgroundMessage(AppEventBus& bus, RemoteMessage message);
};

}  // namespace nelvo
