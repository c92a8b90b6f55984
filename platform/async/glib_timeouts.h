#pragma once
// What a GLibClock asks of GLib, for tests that check the real clock's
// arithmetic: GLib takes a timer's delay as 32-bit milliseconds (49.7 days
// at most), so a longer delay is armed in steps of at most kGLibLongestStep,
// each measured again on the monotonic clock.
#include <cstdint>
#include <functional>

#include "platform/async/clock.h"

namespace nelvo::platform {

inline constexpr Millis kGLibLongestStep{0x7FFFFFFF};  // about 24.8 days

struct GLibTimeouts {
  // Arms `fire(data)` after `ms`; returns the source id.
  std::function<unsigned(std::uint32_t ms, int (*fire)(void*), void* data)> add;
  std::function<void(unsigned source)> remove;
  std::function<Millis()> monotonicNow;
};

// Sends what `clock` asks of GLib to `timeouts` instead (nullptr: to GLib
// again). `timeouts` must outlive the clock or the next call.
void setGLibTimeoutsForTesting(GLibClock& clock, const GLibTimeouts* timeouts);

}  // namespace nelvo::platform
