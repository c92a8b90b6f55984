#include "core/services/openvpn/vexa_openvpn_startup_watchdog.h"

#include <chrono>
#include <string>

#include "core/services/openvpn/vexa_openvpn_trace.h"

namespace nelvo {

namespace {

std::optional<platform::Millis>& testTick() {
  static std::optional<platform::Millis> tick;
  return tick;
}

std::optional<int>& testLimit() {
  static std::optional<int> limit;
  return limit;
}

}  // namespace

void VexaOpenVpnStartupWatchdog::setTimingForTesting(std::optional<platform::Millis> tick,
                                                     std::optional<int> limitSeconds) {
  testTick() = tick;
  testLimit() = limitSeconds;
}

int VexaOpenVpnStartupWatchdog::inactivityLimitSeconds() { return testLimit().value_or(kInactivityLimitSeconds); }

void VexaOpenVpnStartupWatchdog::start(std::function<bool()> isSettled,
                                       std::function<std::optional<platform::Millis>()> lastActivity,
                                       std::function<void(int)> onInactivity,
                                       std::function<std::optional<platform::Millis>()> processStartedAt) {
  timer_.cancel();
  timer_ = platform::Timer::periodic(testTick().value_or(kTick), [this, isSettled, lastActivity, onInactivity, processStartedAt] {
    if (isSettled && isSettled()) {
      timer_.cancel();
      return;
    }
    const auto now = platform::Clock::current().monotonicNow();
    std::optional<platform::Millis> ref = lastActivity ? lastActivity() : std::nullopt;
    if (!ref && processStartedAt) ref = processStartedAt();
    if (!ref) ref = now;
    const int idle = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now - *ref).count());
    if (idle >= inactivityLimitSeconds()) {
      VexaOpenVpnTrace::trace("VexaOpenVpnService", "OpenVPN inactivity (" + std::to_string(idle) +
                                                        "s) after start; triggering fast-fail");
      timer_.cancel();
      if (onInactivity) onInactivity(idle);
    }
  });
}

void VexaOpenVpnStartupWatchdog::cancel() { timer_.cancel(); }

}  // namespace nelvo
