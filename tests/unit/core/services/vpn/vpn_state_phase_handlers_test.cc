// The connection clock across phases, the duration ticker, the error bridge
// and the phase handlers' locks, counters and events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/core/services/vpn/vpn_state_test_rig.h"

namespace nelvo::testing_vpn {
namespace {

using S = VpnConnectionState;

// These tests drive the rig's controller through stage sequences on virtual time, or call a phase
// handler directly, then read back the shared runtime state, the recorded events and the
// connection duration. Calls made with apply go through the controller's stage handling, while
// direct handler calls need the stage, flags and counters set by hand first. Table tests run their
// cases against one controller, so they reset the runtime between cases and either zero the
// counters or compare differences.
class VpnStatePhaseHandlersTest : public VpnStateRig {};

// A reconnect that goes straight from connecting to connected counts as the same connection. The 5
// s spent connecting are therefore included, giving 90 + 5 = 95 s, although the duration reads
// zero in between.
TEST_F(VpnStatePhaseHandlersTest, ReconnectThroughConnectingKeepsTheRunningSlice) {
  connectFresh();
  clock->advance(90s);
  apply(VpnStage::reconnect);
  apply(VpnStage::connecting);
  EXPECT_EQ(duration(), 0s);  // not connected: reads zero
  clock->advance(5s);
  std::vector<std::chrono::microseconds> ticks;
  // The subscription starts just before the last stage, so the list holds only what the restart
  // sends and not ticks from the first 90 s.
  auto sub = ticker.stream().listen([&](const std::chrono::microseconds& d) { ticks.push_back(d); });
  apply(VpnStage::connected);
  EXPECT_EQ(duration(), 95s);
  // Ticks reach the listener through pending work, so the list is read only after that work has
  // run.
  clock->runPending();
  ASSERT_EQ(ticks.size(), 1u);  // the immediate tick of the restart
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(ticks[0]), 95s);
}

TEST_F(VpnStatePhaseHandlersTest, ClockTable) {
  struct Case {
    const char* name;
    std::function<void(VpnStatePhaseHandlersTest&)> run;
    std::chrono::seconds expected;
  };
  const Case cases[] = {
      {"full handshake starts again from zero",
       [](VpnStatePhaseHandlersTest& t) {
         t.connectFresh();
         t.clock->advance(90s);
         // Passing through waitConnection and authenticating makes this a new connection, unlike
         // the short reconnect above: the earlier 90 s are dropped and only the 3 s after
         // connected remain.
         for (VpnStage s : {VpnStage::reconnect, VpnStage::connecting, VpnStage::waitConnection, VpnStage::authenticating, VpnStage::connected}) t.apply(s);
         t.clock->advance(3s);
       },
       3s},
      {"paused time does not count",
       [](VpnStatePhaseHandlersTest& t) {
         t.connectFresh();
         t.clock->advance(60s);
         t.apply(VpnStage::paused);
         EXPECT_EQ(t.duration(), 60s);
         t.clock->advance(30s);
         EXPECT_EQ(t.duration(), 60s);
         // Resuming adds a new slice to the saved 60 s. The 30 s pause is left out, so 60 + 10 =
         // 70 s.
         t.apply(VpnStage::connected);
         t.clock->advance(10s);
       },
       70s},
      {"a switch adds both servers and not the gap",
       [](VpnStatePhaseHandlersTest& t) {
         t.connectFresh();
         t.clock->advance(40s);
         // The held switch lock makes the disconnect part of a server switch, so the first
         // server's 40 s survive it. With the 7 s gap left out, 40 + 20 = 60 s. Compare the user
         // disconnect below, which ends at zero.
         HeldLock sw(t.locks, "switch_server");
         t.runtime.isDisconnecting = true;  // the switch's disconnect phase
         t.apply(VpnStage::disconnected);
         EXPECT_EQ(t.runtime.stage, VpnStage::disconnected);
         t.clock->advance(7s);
         for (VpnStage s : {VpnStage::connecting, VpnStage::waitConnection, VpnStage::authenticating, VpnStage::connected}) t.apply(s);
         t.clock->advance(20s);
       },
       60s},
      {"a wall-clock jump back leaves the duration on monotonic time",
       [](VpnStatePhaseHandlersTest& t) {
         t.connectFresh();
         // The start time shown to the user must also stay put. Recomputing it from the moved wall
         // clock would shift it by an hour while the duration stayed at 10 + 5 = 15 s.
         const auto shownStart = t.runtime.connectedAt;
         t.clock->advance(10s);
         t.clock->jumpWall(-std::chrono::hours(1));
         t.clock->advance(5s);
         EXPECT_EQ(t.runtime.connectedAt, shownStart);
       },
       15s},
      {"a user disconnect drops to zero",
       [](VpnStatePhaseHandlersTest& t) {
         t.connectFresh();
         t.clock->advance(30s);
         t.runtime.lastDisconnectOrigin = "user";
         t.apply(VpnStage::disconnecting);
         t.apply(VpnStage::disconnected);
         // The repeated disconnected stage must not announce the end a second time, which is why
         // exactly one completion event is expected.
         t.apply(VpnStage::disconnected);
         EXPECT_EQ(t.disconnectionEvents, 1);
         // The last metrics event has to carry zeros, so that listeners drop the old traffic and
         // time instead of keeping the final values.
         EXPECT_EQ(t.metrics.back().bytesIn, 0);
         EXPECT_EQ(t.metrics.back().duration, EventDuration(0));
       },
       0s},
      {"every error resets the clock",
       [](VpnStatePhaseHandlersTest& t) {
         t.connectFresh();
         t.clock->advance(30s);
         t.apply(VpnStage::error);
         // These are the same two stages that keep the running slice after a reconnect. After an
         // error they start from zero, so the result is 2 s and not 32 s.
         t.apply(VpnStage::connecting);
         t.apply(VpnStage::connected);
         t.clock->advance(2s);
       },
       2s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning in place keeps the same runtime object, which the controller, ticker and bridge
    // all refer to; a new object would leave them on the old one.
    runtime = VpnRuntimeState{};
    disconnectionEvents = 0;
    c.run(*this);
    EXPECT_EQ(duration(), c.expected);
  }
}

TEST_F(VpnStatePhaseHandlersTest, DisconnectedDuringAConnectIsATransientFlap) {
  HeldLock connect(locks, "connect_vpn");
  apply(VpnStage::connecting);
  runtime.bytesIn = 5;
  runtime.stage = VpnStage::connecting;
  // Called directly, so only the handler's own decision is tested. Unchanged bytes, a lock still
  // active and no completion event together show that the connect attempt goes on.
  controller->phaseHandlers().handleDisconnected();
  EXPECT_TRUE(locks.isOperationActive("connect_vpn"));
  EXPECT_EQ(runtime.bytesIn, 5);
  EXPECT_EQ(disconnectionEvents, 0);
}

TEST_F(VpnStatePhaseHandlersTest, ErrorDuringASwitchBelongsToTheSwitchUnlessHard) {
  // The first text is soft: the switch keeps its connecting flag and its 7 bytes, and no metrics
  // are sent. The second is hard: the flag and bytes are cleared and one metrics event goes out.
  for (const char* recorded : {"OpenVPN tunnel failure", "Server unreachable"}) {
    SCOPED_TRACE(recorded);
    runtime = VpnRuntimeState{};
    HeldLock sw(locks, "switch_server");
    runtime.isConnecting = true;
    runtime.bytesIn = 7;
    runtime.lastError = recorded;
    // The metrics list keeps growing across both rounds, so each round compares against its own
    // starting size.
    const auto metricsBefore = metrics.size();
    controller->phaseHandlers().handleError();
    const bool hard = std::string(recorded) == "Server unreachable";
    EXPECT_EQ(runtime.isConnecting, !hard);
    EXPECT_EQ(runtime.bytesIn, hard ? 0 : 7);
    EXPECT_EQ(metrics.size(), metricsBefore + (hard ? 1 : 0));
  }
}

TEST_F(VpnStatePhaseHandlersTest, ErrorStateBridge) {
  struct Case {
    const char* message;
    S stateBefore;
    bool handled;
  };
  // Timeout, DNS and route texts are recognised and stop the engine once. Unrecognised text does
  // not, and neither does a known text when the state is already error. The message is stored in
  // all five cases.
  const Case cases[] = {
      {"Connection timed out", S::connecting, true},
      {"DNS resolution failed for host", S::connecting, true},
      {"Route add failed", S::connecting, true},
      {"Something odd happened", S::connecting, false},
      {"Connection timed out", S::error, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    runtime = VpnRuntimeState{};
    runtime.connectionState = c.stateBefore;
    runtime.isConnecting = true;
    engine.forceKills = 0;
    bridge.updateErrorState(std::string(c.message));
    EXPECT_EQ(runtime.errorMessage, c.message);
    EXPECT_EQ(engine.forceKills, c.handled ? 1 : 0);
    // Timers due within 100 ms fire here, under the case that started them, and not after the next
    // reset.
    clock->advance(100ms);
  }
  bridge.updateErrorState(std::nullopt);
  EXPECT_EQ(runtime.lastError, std::nullopt);
}

TEST(VpnConnectionDurationTickerTest, TicksOncePerWholeSecond) {
  platform::ScopedVirtualClock clock;
  std::chrono::microseconds value{0};
  VpnConnectionDurationTicker ticker([&] { return value; });
  std::vector<long long> seconds;
  // Whole seconds are compared because the source value carries fractions: 1200 ms arrives as
  // 1,200,000 microseconds and divides down to 1.
  auto sub = ticker.stream().listen(
      [&](const std::chrono::microseconds& d) { seconds.push_back(d.count() / 1'000'000); });
  ticker.start();
  // A second timer would add extra ticks and break the exact list below, so repeated starts must
  // have no effect.
  ticker.start();  // one timer
  ticker.ensureRunning();
  EXPECT_TRUE(ticker.isActive());
  value = std::chrono::milliseconds(400);
  clock->advance(1s);  // still second 0: skipped
  value = std::chrono::milliseconds(1200);
  clock->advance(1s);
  value = std::chrono::milliseconds(2100);
  clock->advance(1s);
  clock->runPending();
  EXPECT_EQ(seconds, (std::vector<long long>{0, 1, 2}));
  ticker.restart();  // forced tick even though the second is the same
  clock->runPending();
  EXPECT_EQ(seconds.back(), 2);
  // The forced tick repeats second 2, so the full list is 0, 1, 2, 2.
  EXPECT_EQ(seconds.size(), 4u);
  ticker.stop();
  EXPECT_FALSE(ticker.isActive());
  ticker.dispose();
  // Disposal is final: a later start neither activates the ticker nor sends a tick during the next
  // 3 s.
  ticker.start();
  clock->advance(3s);
  EXPECT_EQ(seconds.size(), 4u);
  EXPECT_FALSE(ticker.isActive());
}

}  // namespace
}  // namespace nelvo::testing_vpn
