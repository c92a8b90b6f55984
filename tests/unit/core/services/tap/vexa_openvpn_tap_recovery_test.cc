/*
 * Checks what TAP adapter recovery does on Linux: which messages count as adapter errors, and what
 * the recovery reports when no TAP service is available.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/services/tap/tap_adapter_error_patterns.h"
#include "core/services/tap/vexa_openvpn_tap_recovery.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"

namespace nelvo {
namespace {

using platform::Millis;

TEST(DormantAdapterSupport, LinuxResults) {
  EXPECT_TRUE(TapAdapterErrorPatterns::matchesErrorMessage("cannot open tun/tap dev /dev/net/tun"));
  // Matching is case-sensitive against lower-case phrases, so a caller has to lower the message
  // first.
  EXPECT_FALSE(TapAdapterErrorPatterns::matchesErrorMessage("Cannot open TUN/TAP dev /dev/net/tun"));
  EXPECT_EQ(TapAdapterErrorPatterns::phrases().size(), 28u);

  platform::ScopedVirtualClock clock;
  std::vector<std::string> errors;
  bool switching = false;
  // Both callbacks capture by reference, so changing switching later affects the same recovery
  // object.
  VexaOpenVpnTapRecovery recovery([&](const std::string& t) { errors.push_back(t); }, [&] { return switching; });
  platform::runTask(recovery.handleCorruption("Cannot open TUN/TAP dev"));
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "TAP_ADAPTER_RECOVERY_FAILED: Recovery failed: TAP service not initialized"}));
  // The failed recovery took 300 ms of virtual time before it finished.
  EXPECT_EQ(clock->monotonicNow(), Millis(300));
  switching = true;
  platform::runTask(recovery.handleCorruption("x"));
  // While switching is true no second error is reported, so the count stays at one.
  EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
}  // namespace nelvo
