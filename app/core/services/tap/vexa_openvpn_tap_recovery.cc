/*
 * Answers an adapter failure with a short wait and then a fixed failure text for the error sink. A
 * server switch or a recovery already running makes it skip the report, which is not queued for
 * later.
 */
#include "core/services/tap/vexa_openvpn_tap_recovery.h"

#include "core/services/openvpn/vexa_openvpn_trace.h"
#include "platform/async/delay.h"

namespace nelvo {

namespace {
void traceTapRecovery(const std::string& m) { VexaOpenVpnTrace::trace("VexaOpenVpnTapRecovery", m); }
}  // namespace

std::string TapRecoveryResult::toString() const {
  return "TapRecoveryResult(success: " + std::string(success ? "true" : "false") + ", action: " + action +
         ", message: " + message + ")";
}

VexaOpenVpnTapRecovery::VexaOpenVpnTapRecovery(std::function<void(const std::string&)> errorSink,
                                               std::function<bool()> switchInProgress)
    : errorSink_(std::move(errorSink)), switchInProgress_(std::move(switchInProgress)) {}

TapRecoveryResult VexaOpenVpnTapRecovery::linuxRecoveryResult() {
  // The values follow the struct's field order: success, message, action, requiresElevation.
  return TapRecoveryResult{false, std::string("Recovery failed: ") + kNotInitializedMessage, "recovery_failed", false};
}

platform::Task<void> VexaOpenVpnTapRecovery::handleCorruption(std::string) {
  if ((switchInProgress_ && switchInProgress_()) || recovering_) {
    traceTapRecovery("Adapter recovery skipped (server switch or recovery in progress)");
    co_return;
  }
  // Held across both pauses, so a burst of failure lines within them produces one report.
  recovering_ = true;
  // The adapter check and its settling pauses take about 300 ms.
  co_await platform::delay(platform::Millis(100));
  co_await platform::delay(platform::Millis(200));
  recovering_ = false;
  const TapRecoveryResult result = linuxRecoveryResult();
  traceTapRecovery(result.toString());
  if (result.success) co_return;
  if (!errorSink_) co_return;
  // The Linux result needs no elevation, so the sink receives "TAP_ADAPTER_RECOVERY_FAILED:
  // Recovery failed: TAP service not initialized".
  if (result.requiresElevation) errorSink_(kElevationText);
  else errorSink_(kRecoveryFailedPrefix + result.message);
}

}  // namespace nelvo
