#pragma once
// Whether a disconnected stage in the middle of a connect or a young switch is
// believed at once, rechecked a moment later, ignored, or taken as a failed
// authentication.
#include <string>

#include "core/services/vpn/vpn_connection_state.h"

namespace nelvo {

class UnifiedLockService;
struct VpnRuntimeState;

enum class VpnDisconnectHysteresisOutcome { proceed, deferTimer, suppress, authFailure };

class VpnStateDisconnectHysteresis {
 public:
  // How long a switch may hide transient failures.
  static constexpr long long kSwitchSuppressionMs = 30'000;

  static VpnDisconnectHysteresisOutcome evaluateDisconnected(const UnifiedLockService& locks, VpnStage stage,
                                                             const std::string& origin, const VpnRuntimeState& runtime);
  // "connect_vpn" or "switch_server" is held, or a connect is under way.
  static bool hasConnectingIntent(const UnifiedLockService& locks, const VpnRuntimeState& runtime);
  // "switch_server" is held, for at most 30 s or for a time not known.
  static bool shouldSuppressSwitchTransientState(const UnifiedLockService& locks);
  // Whole seconds "switch_server" has been held; 0 when it is not held.
  static long long switchLockHeldSeconds(const UnifiedLockService& locks);
  // lastError or errorMessage names a failure no retry can fix.
  static bool hardFailureRecorded(const VpnRuntimeState& runtime);
};

}  // namespace nelvo
