#pragma once
// TEMPORARY stand-ins for the services the connection state machine asks but
// that do not exist yet: the connect event publisher and the switch event
// publisher. They publish nothing; each goes away when its real service is
// wired.
#include "core/services/vpn/vpn_state_collaborators.h"

namespace nelvo::placeholders {

class PlaceholderConnectEventPublisher : public ConnectCompletionPublisher {
 public:
  static PlaceholderConnectEventPublisher& instance();
  bool publishCompleted(const ConnectCompletion&) override { return false; }
};

class PlaceholderSwitchEventPublisher : public SwitchConnectedFallbackPublisher {
 public:
  static PlaceholderSwitchEventPublisher& instance();
  bool publishConnectedFallback(UnifiedLockService&, VpnRuntimeState&) override { return false; }
};

}  // namespace nelvo::placeholders
