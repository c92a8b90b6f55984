#pragma once
// TEMPORARY stand-in for the session lease coordinator, which the disconnect
// pipeline asks to end the active lease. It never holds a lease, so ending
// does nothing, as the real one does without a lease; the calls are kept in
// memory so tests can see what was asked. It goes away when the session
// lease lands.
#include <string>
#include <vector>

#include "platform/async/task.h"

namespace nelvo::placeholders {

class PlaceholderSessionLeaseCoordinator {
 public:
  struct EndCall {
    std::string reason;
    bool awaitRemote = false;
  };
  static PlaceholderSessionLeaseCoordinator& instance();
  platform::Task<void> endActive(std::string reason, bool awaitRemote) {
    calls_.push_back({std::move(reason), awaitRemote});
    co_return;
  }
  const std::vector<EndCall>& callsForTesting() const { return calls_; }

 private:
  std::vector<EndCall> calls_;
};

}  // namespace nelvo::placeholders
