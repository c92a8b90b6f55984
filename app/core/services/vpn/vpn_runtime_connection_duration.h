#pragma once
// The connection clock: operations on the runtime state's running connected
// slice and committed time. Slices are measured on the monotonic clock; the
// wall-time start is kept beside it for display and persistence only.
#include <chrono>

namespace nelvo {

struct VpnRuntimeState;
class UnifiedLockService;

class VpnRuntimeConnectionDuration {
 public:
  static void resetConnectionSessionTimer(VpnRuntimeState& s);
  static void commitActiveConnectionSlice(VpnRuntimeState& s);
  static void beginConnectionSession(VpnRuntimeState& s, bool preserve);
  static void endConnectionSession(VpnRuntimeState& s, bool preserve);
  static void ensureConnectedClock(VpnRuntimeState& s);
  // Paused: the committed time; connected: committed plus the running slice;
  // any other state: zero.
  static std::chrono::microseconds connectionDurationAsDuration(const VpnRuntimeState& s);
  static bool isServerSwitchInProgress(const VpnRuntimeState& s, const UnifiedLockService& locks);
  static bool shouldPreserveConnectionSessionTimer(const VpnRuntimeState& s, const UnifiedLockService& locks);
};

}  // namespace nelvo
