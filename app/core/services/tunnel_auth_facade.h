#pragma once
// The tunnel-session step every connect awaits. Connects of a signed-in
// account are authorised by the account's bearer on the session lease, so
// the step has nothing to do in this system.
#include "platform/async/task.h"

namespace nelvo {

class TunnelAuthFacade {
 public:
  static TunnelAuthFacade& instance() {
    static TunnelAuthFacade facade;
    return facade;
  }
  platform::Task<void> ensureTunnelSession() { co_return; }
};

}  // namespace nelvo
