#pragma once
// One tick a second of the connected duration, for the screens. A tick whose
// whole seconds equal the last one sent is skipped (unless forced).
#include <chrono>
#include <functional>
#include <optional>

#include "platform/async/clock.h"
#include "platform/async/stream.h"

namespace nelvo {

class VpnConnectionDurationTicker {
 public:
  using Source = std::function<std::chrono::microseconds()>;
  explicit VpnConnectionDurationTicker(Source source, platform::Millis interval = platform::Millis(1000));
  ~VpnConnectionDurationTicker();

  // Sends one tick at once and starts the periodic timer; nothing when active.
  void start();
  void stop();
  void restart();
  void ensureRunning();
  bool isActive() const { return timer_.isActive(); }
  // Broadcast, no replay; the first tick of a start is delivered in a later
  // loop turn, the timer's ticks in the timer's own round.
  platform::Stream<std::chrono::microseconds> stream() const { return controller_.stream(); }
  void dispose();

 private:
  void tick(bool force);

  Source source_;
  platform::Millis interval_;
  platform::StreamController<std::chrono::microseconds> controller_;
  platform::Timer timer_;
  std::optional<std::int64_t> lastWholeSeconds_;
};

}  // namespace nelvo
