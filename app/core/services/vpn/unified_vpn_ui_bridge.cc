#include "core/services/vpn/unified_vpn_ui_bridge.h"

#include <algorithm>

#include "core/services/vpn/vpn_runtime_state.h"
#include "core/utils/app_logger.h"
#include "core/utils/text_utils.h"
#include "platform/async/spawn.h"

namespace nelvo {

namespace {

platform::Task<void> runSwallowing(std::function<platform::Task<void>(std::string)> handler, std::string message) {
  try {
    co_await handler(std::move(message));
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Connection error handling failed: ") + e.what(), "vpn");
  } catch (...) {
    AppLogger::warning("Connection error handling failed", "vpn");
  }
}

}  // namespace

UnifiedVpnUiBridge::UnifiedVpnUiBridge(VpnRuntimeState& runtime,
                                       std::function<platform::Task<void>(std::string)> handleConnectionError,
                                       std::function<VpnConnectionState()> connectionState)
    : runtime_(runtime),
      handleConnectionError_(std::move(handleConnectionError)),
      connectionState_(std::move(connectionState)) {}

void UnifiedVpnUiBridge::updateAnimationState(bool animating) {
  if (runtime_.isAnimating != animating) runtime_.isAnimating = animating;
}

void UnifiedVpnUiBridge::updateErrorState(const std::optional<std::string>& message) {
  runtime_.errorMessage = message;
  runtime_.lastError = message;
  if (!message || !isCriticalErrorMessage(*message)) return;
  const VpnConnectionState state = connectionState_ ? connectionState_() : runtime_.connectionState;
  if (state == VpnConnectionState::error || !handleConnectionError_) return;
  platform::spawn(runSwallowing(handleConnectionError_, *message));
}

bool UnifiedVpnUiBridge::isCriticalErrorMessage(const std::string& message) {
  static const char* const kPhrases[] = {
      "timeout",          "timed out",         "dns resolution failed",  "authentication failed",
      "auth failure",     "permission denied", "tap adapter",            "driver",
      "tls handshake failed", "server may be unreachable", "network is unreachable", "route add failed",
      "process crashed"};
  const std::string lowered = text::lower(message);
  return std::any_of(std::begin(kPhrases), std::end(kPhrases),
                     [&lowered](const char* p) { return lowered.find(p) != std::string::npos; });
}

}  // namespace nelvo
