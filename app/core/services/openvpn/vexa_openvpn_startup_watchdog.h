#pragma once
// Ends an attempt that makes no progress: every 5 s it looks at the time since
// the last step forward (the engine decides what counts: a state that moves
// the connection on, never a mere line); at 120 s or more it reports the
// inactivity once.
#include <functional>
#include <optional>

#include "platform/async/clock.h"

namespace nelvo {

class VexaOpenVpnStartupWatchdog {
 public:
  static constexpr platform::Millis kTick{5000};
  static constexpr int kInactivityLimitSeconds = 120;

  // The engine's watchdogLimitSeconds when given, else kInactivityLimitSeconds.
  static int inactivityLimitSeconds();

  // `lastActivity` / `processStartedAt`: monotonic times, or none.
  void start(std::function<bool()> isSettled, std::function<std::optional<platform::Millis>()> lastActivity,
             std::function<void(int idleSeconds)> onInactivity,
             std::function<std::optional<platform::Millis>()> processStartedAt);
  void cancel();
  bool isActive() const { return timer_.isActive(); }

 private:
  platform::Timer timer_;
};

}  // namespace nelvo
