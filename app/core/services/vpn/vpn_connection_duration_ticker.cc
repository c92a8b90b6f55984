#include "core/services/vpn/vpn_connection_duration_ticker.h"

namespace nelvo {

VpnConnectionDurationTicker::VpnConnectionDurationTicker(Source source, platform::Millis interval)
    : source_(std::move(source)), interval_(interval) {}

VpnConnectionDurationTicker::~VpnConnectionDurationTicker() { timer_.cancel(); }

void VpnConnectionDurationTicker::start() {
  if (isActive() || controller_.isClosed()) return;
  tick(true);
  timer_ = platform::Timer::periodic(interval_, [this] { tick(false); });
}

void VpnConnectionDurationTicker::stop() {
  timer_.cancel();
  lastWholeSeconds_.reset();
}

void VpnConnectionDurationTicker::restart() {
  stop();
  start();
}

void VpnConnectionDurationTicker::ensureRunning() {
  if (!isActive()) start();
}

void VpnConnectionDurationTicker::dispose() {
  stop();
  controller_.close();
}

void VpnConnectionDurationTicker::tick(bool force) {
  if (controller_.isClosed()) return;
  const auto duration = source_ ? source_() : std::chrono::microseconds(0);
  const std::int64_t whole = duration.count() / 1'000'000;
  if (!force && lastWholeSeconds_ && *lastWholeSeconds_ == whole) return;
  lastWholeSeconds_ = whole;
  // The timer's own tick reaches the clock on screen in the same loop round;
  // the first, sent from inside a state change, waits for a later one.
  if (force) controller_.add(duration);
  else controller_.addPromptly(duration);
}

}  // namespace nelvo
