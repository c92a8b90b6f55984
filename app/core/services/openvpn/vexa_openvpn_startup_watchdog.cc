/*
 * Runs one periodic timer that compares the monotonic clock with times it pulls from the caller's
 * functions. A tick first asks whether the attempt is settled, then takes the last activity or,
 * lacking that, the process start. At the limit the timer stops itself and hands the idle seconds
 * to the callback.
 */
#include "core/services/openvpn/vexa_openvpn_startup_watchdog.h"

#include <chrono>
#include <string>

#include "core/services/openvpn/vexa_openvpn_service.h"
#include "core/services/openvpn/vexa_openvpn_trace.h"

namespace nelvo {

int VexaOpenVpnStartupWatchdog::inactivityLimitSeconds() {
  return VexaOpenVpnService::dependencies().watchdogLimitSeconds.value_or(kInactivityLimitSeconds);
}

void VexaOpenVpnStartupWatchdog::start(std::function<bool()> isSettled,
                                       std::function<std::optional<platform::Millis>()> lastActivity,
                                       std::function<void(int)> onInactivity,
                                       std::function<std::optional<platform::Millis>()> processStartedAt) {
  // A second start replaces the running timer, so two never report for one watchdog.
  timer_.cancel();
  const platform::Millis tick = VexaOpenVpnService::dependencies().watchdogTick.value_or(kTick);
  timer_ = platform::Timer::periodic(tick, [this, isSettled, lastActivity, onInactivity, processStartedAt] {
    if (isSettled && isSettled()) {
      timer_.cancel();
      return;
    }
    const auto now = platform::Clock::current().monotonicNow();
    std::optional<platform::Millis> seen = lastActivity ? lastActivity() : std::nullopt;
    if (!seen && processStartedAt) seen = processStartedAt();
    // With neither time known the reference is now, so idle is 0 and nothing fires.
    const platform::Millis ref = seen.value_or(now);
    // Whole seconds, cut off: 119,999 ms gives 119 and waits for a later tick.
    const int idle = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now - ref).count());
    if (idle >= inactivityLimitSeconds()) {
      VexaOpenVpnTrace::trace("VexaOpenVpnService", "OpenVPN inactivity (" + std::to_string(idle) +
                                                        "s) after start; triggering fast-fail");
      // Cancelled before the callback, so a start() made inside it is not undone here.
      timer_.cancel();
      if (onInactivity) onInactivity(idle);
    }
  });
}

void VexaOpenVpnStartupWatchdog::cancel() { timer_.cancel(); }

}  // namespace nelvo
