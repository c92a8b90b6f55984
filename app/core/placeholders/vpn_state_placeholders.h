#pragma once
// TEMPORARY stand-in for the switch event publisher, which the connection
// state machine asks but that does not exist yet. It publishes nothing; it
// goes away when the real service is wired.
#include "core/services/vpn/vpn_state_collaborators.h"

namespace nelvo::placeholders {

class PlaceholderSwitchEventPublisher : public SwitchConnectedFallbackPublisher {
 public:
  static PlaceholderSwitchEventPublisher& instance();
  bool publishConnectedFallback(UnifiedLockService&, VpnRuntimeState&) override { return false; }
};

}  // namespace nelvo::placeholders
