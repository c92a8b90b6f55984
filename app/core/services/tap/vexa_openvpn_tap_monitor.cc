/*
 * Runs a periodic timer whose ticks start checkHealth. A tick leaves a trace line only while the
 * state reads "connected", a name is set and no switch is in progress.
 */
#include "core/services/tap/vexa_openvpn_tap_monitor.h"

#include "core/services/openvpn/vexa_openvpn_trace.h"
#include "core/services/tap/vexa_openvpn_tap_recovery.h"
#include "platform/async/spawn.h"

namespace nelvo {

namespace {
void traceTapMonitor(const std::string& m) { VexaOpenVpnTrace::trace("VexaOpenVpnTapMonitor", m); }
}  // namespace

VexaOpenVpnTapMonitor::VexaOpenVpnTapMonitor(std::function<std::string()> stateGetter,
                                             std::function<bool()> switchInProgress)
    : stateGetter_(std::move(stateGetter)), switchInProgress_(std::move(switchInProgress)) {}

void VexaOpenVpnTapMonitor::startHealthMonitoring() {
  name_ = VexaOpenVpnTapRecovery::kAdapterName;
  // A second start replaces the running timer, so checks never run at double rate.
  timer_.cancel();
  timer_ = platform::Timer::periodic(kInterval, [this] { platform::spawn(checkHealth()); });
}

platform::Task<void> VexaOpenVpnTapMonitor::checkHealth() {
  if (!stateGetter_ || stateGetter_() != "connected" || !name_) co_return;
  if (switchInProgress_ && switchInProgress_()) co_return;
  traceTapMonitor("Adapter health check skipped: the adapter tools do not exist on Linux");
}

void VexaOpenVpnTapMonitor::stopHealthMonitoring() {
  timer_.cancel();
  // Without a name checkHealth returns at once, even when it is called directly.
  name_.reset();
}

}  // namespace nelvo
