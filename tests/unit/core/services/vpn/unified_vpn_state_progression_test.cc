// The progression's tests and its dormant monitor callbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/services/vpn/unified_vpn_state_progression.h"
#include "tests/unit/core/services/vpn/vpn_state_test_rig.h"

namespace nelvo::testing_vpn {
namespace {

using S = VpnConnectionState;

// Runs the progression against the rig's runtime state, locks and engine. Its hooks lead back into
// the rig's controller, so a case can check both which stage was reported and what state came of
// it.
class UnifiedVpnStateProgressionTest : public VpnStateRig {
 protected:
  static platform::Task<bool> answer(bool value) { co_return value; }

  // The hooks capture this fixture, so the progression must not outlive the test. They read its
  // members at call time, which lets a case change platformUp after the progression was built.
  UnifiedVpnStateProgression makeProgression() {
    UnifiedVpnStateProgression::Hooks hooks;
    // Records before forwarding, so an entry such as "connected/early_connection" shows that the
    // progression reported a stage, whatever the controller then makes of it.
    hooks.handleVpnStateChange = [this](VpnStage stage, std::string origin) {
      applied.push_back(vpnStageWord(stage) + "/" + origin);
      controller->handleVpnStateChange(stage, origin);
    };
    // Writes the state directly, past the controller, and leaves no entry in applied. A case can
    // therefore expect a new state beside an empty list.
    hooks.updateConnectionState = [this](S s) { runtime.connectionState = s; };
    hooks.notifyListeners = [this] { ++notified; };
    hooks.isActuallyConnected = [this] { return answer(platformUp); };
    return UnifiedVpnStateProgression(runtime, locks, engine, std::move(hooks));
  }

  bool platformUp = true;
  std::vector<std::string> applied;
};

TEST_F(UnifiedVpnStateProgressionTest, UserConnectInProgress) {
  struct Case {
    S state;
    VpnStage stage;
    bool connecting;
    bool expected;
  };
  // The isConnecting flag is enough by itself: the second row has a disconnected state and stage
  // and still counts. Without the flag, a preparing or authenticating row counts, a finished
  // connection does not.
  const Case cases[] = {
      {S::disconnected, VpnStage::reconnect, false, false},  // a reconnect stage alone does not count
      {S::disconnected, VpnStage::disconnected, true, true},
      {S::preparing, VpnStage::prepare, false, true},
      {S::authenticating, VpnStage::authenticating, false, true},
      {S::connected, VpnStage::connected, false, false},
  };
  auto progression = makeProgression();
  for (const auto& c : cases) {
    SCOPED_TRACE(vpnStageWord(c.stage));
    runtime.connectionState = c.state;
    runtime.stage = c.stage;
    runtime.isConnecting = c.connecting;
    EXPECT_EQ(progression.isUserConnectInProgress(), c.expected);
  }
  // Clears the connected values left by the last row, so the held switch lock is the one condition
  // under test.
  runtime = VpnRuntimeState{};
  HeldLock sw(locks, "switch_server");
  EXPECT_FALSE(progression.isUserConnectInProgress());
  EXPECT_TRUE(progression.shouldAllowProgressionDuringTeardown());
}

TEST_F(UnifiedVpnStateProgressionTest, MonitorCallbacks) {
  struct Case {
    const char* name;
    S state;
    // Becomes connectCancelRequested, the sign of a cancel under way.
    bool teardown;
    bool up;
    std::function<platform::Task<void>(UnifiedVpnStateProgression&)> call;
    std::vector<std::string> applied;
    S after;
  };
  const Case cases[] = {
      {"early connection while connecting", S::connecting, false, true,
       [](auto& p) { return p.handleEarlyConnectionDetected(); }, {"connected/early_connection"}, S::connected},
      {"early connection, platform down", S::connecting, false, false,
       [](auto& p) { return p.handleEarlyConnectionDetected(); }, {}, S::connecting},
      {"early connection during a cancel", S::disconnected, true, true,
       [](auto& p) { return p.handleEarlyConnectionDetected(); }, {}, S::disconnected},
      {"tap ready while preparing", S::preparing, false, true,
       [](auto& p) { return p.handleTapAdapterReady(); }, {"connected/tap_ready"}, S::connected},
      {"tap ready while disconnected", S::disconnected, false, true,
       [](auto& p) { return p.handleTapAdapterReady(); }, {}, S::connecting},
      {"tap ready during a cancel", S::disconnected, true, true,
       [](auto& p) { return p.handleTapAdapterReady(); }, {}, S::disconnected},
      {"optimized text other than a stage", S::connecting, false, true,
       [](auto& p) { return p.updateVpnStateOptimizedString("Resolving"); }, {}, S::disconnected},
      {"optimized text disconnecting", S::connected, false, true,
       [](auto& p) { return p.updateVpnStateOptimizedString("DISCONNECTING"); }, {"disconnecting/core"},
       S::disconnecting},
  };
  auto progression = makeProgression();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime = VpnRuntimeState{};
    runtime.connectionState = c.state;
    // The stage follows from the state so that the two agree at the start. Preparing has no branch
    // of its own and runs with the connecting stage.
    runtime.stage = c.state == S::connected      ? VpnStage::connected
                    : c.state == S::disconnected ? VpnStage::disconnected
                                                 : VpnStage::connecting;
    runtime.connectCancelRequested = c.teardown;
    platformUp = c.up;
    applied.clear();
    // The callback is a coroutine, so its pending steps are run before the results are compared.
    platform::spawn(c.call(progression));
    clock->runPending();
    EXPECT_EQ(applied, c.applied);
    EXPECT_EQ(runtime.connectionState, c.after);
  }
  // The counter is not reset between rows, so 1 is the sum over the whole table, although two rows
  // end in connected. A new row may change it.
  EXPECT_EQ(engine.usageRestarts, 1);
}

TEST_F(UnifiedVpnStateProgressionTest, OptimizedConnectedFallsBackWhenNothingConfirmsIt) {
  auto progression = makeProgression();
  apply(VpnStage::connecting);
  platformUp = false;
  engine.currentState = "connecting";
  // The reported stage is applied at once, before any confirmation. With the platform down and the
  // engine still naming "connecting", the later check takes the engine's word and moves back. The
  // first connecting stage is missing from applied because it went through the rig, not through
  // the hook.
  platform::spawn(progression.updateVpnStateOptimizedString("connected"));
  EXPECT_EQ(runtime.stage, VpnStage::connected);
  clock->advance(1200ms);
  EXPECT_EQ(applied, (std::vector<std::string>{"connected/core", "connecting/core"}));
  EXPECT_EQ(runtime.stage, VpnStage::connecting);
}

}  // namespace
}  // namespace nelvo::testing_vpn
