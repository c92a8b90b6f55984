/*
 * Stamps an admitted connect attempt with wall and monotonic time, and works out its age from the
 * monotonic stamp alone, read against the current clock at each call.
 */
#include "core/services/vpn/vpn_runtime_state.h"

namespace nelvo {

ConnectionFlow ConnectionFlow::startingNow(EventMap details) {
  ConnectionFlow flow;
  flow.startedAt = WallTimes::now();
  flow.startedAtMonotonic = platform::Clock::current().monotonicNow();
  flow.details = std::move(details);
  return flow;
}

std::chrono::microseconds ConnectionFlow::age() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(platform::Clock::current().monotonicNow() -
                                                                startedAtMonotonic);
}

}  // namespace nelvo
