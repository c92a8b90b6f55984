// The synchronisation with the engine and the connection watchdogs of the
// real unified VPN service, with a scripted engine on the virtual clock.
#include "tests/unit/core/services/vpn/unified_vpn_service_rig.h"

#include "core/services/vpn/optimized_connection_flow_service.h"

namespace nelvo::testing_vpn {
namespace {

using S = VpnConnectionState;

class VpnLifecycleTimersTest : public UnifiedVpnServiceRig {
 protected:
  void SetUp() override {
    UnifiedVpnServiceRig::SetUp();
    start();
  }
  // The application shows a connected tunnel, as the engine reported it.
  void showConnected() {
    stage("connected");
    ASSERT_EQ(runtime().connectionState, S::connected);
  }
  UnifiedLockService& locks() { return env.services().locks(); }
  VpnLifecycleTimers& timers() { return service().lifecycleTimers(); }
};

struct SyncCase {
  std::string name;
  // A stage the engine reported before the pass (empty: none).
  std::string shown;
  std::string engineStage;
  // A lock held during the pass (empty: none).
  std::string heldLock;
  S state;
  std::string vpnState;
  std::string logLine;
};

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class SyncTableTest : public VpnLifecycleTimersTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncTableTest, OnePassDecidesByTheEngineStage) {
  const auto& c = GetParam();
  if (!c.shown.empty()) stage(c.shown);
  engine->currentState = c.engineStage;
  engine->connected = c.engineStage == "connected";
  std::unique_ptr<test::HeldLock> held;
  if (!c.heldLock.empty()) {
    held = std::make_unique<test::HeldLock>(locks(), c.heldLock);
    settle();
  }
  const auto before = counter("sync_operations");
  sync();
  // A forwarded "disconnected" is confirmed by the controller's recheck.
  advance(1s);
  EXPECT_EQ(runtime().connectionState, c.state);
  EXPECT_EQ(vpnStageWord(runtime().stage), c.vpnState);
  EXPECT_EQ(counter("sync_operations"), before + 1);
  if (!c.logLine.empty()) { EXPECT_TRUE(logged(c.logLine)); }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncTableTest,
    ::testing::Values(
        SyncCase{"A1SwitchKeepsEverything", "connected", "authenticating", "switch_server", S::connected, "connected",
                 ""},
        SyncCase{"A2RecoveringSessionIsForwarded", "connected", "reconnect", "", S::connecting, "reconnect",
                 "Platform sync: engine recovering (reconnect) — keeping session (origin=sync)"},
        SyncCase{"A2NothingShownForwardsNothing", "", "reconnect", "", S::disconnected, "disconnected",
                 "Platform sync: engine recovering (reconnect)"},
        SyncCase{"B1SwitchSkipsConnectedReconcile", "", "connected", "switch_server", S::disconnected,
                 "disconnected",
                 "Platform sync: skipping connected reconcile during server switch (disconnected / "
                 "VpnConnectionState.disconnected)"},
        SyncCase{"B3StaleScreenIsReconciled", "", "connected", "", S::connected, "connected",
                 "Platform sync: connected but UI stale (disconnected / VpnConnectionState.disconnected) — "
                 "reconciling (origin=sync)"},
        SyncCase{"CDeadTunnelIsShownDisconnected", "connected", "disconnected", "", S::disconnected, "disconnected",
                 "Platform sync: UI connected but platform disconnected — reconciling (origin=sync)"},
        SyncCase{"CUnknownTextCountsAsNoSession", "connected", "no_connection", "", S::disconnected, "disconnected",
                 ""},
        SyncCase{"CUserConnectStartingIsLeftAlone", "connected", "disconnected", "connect_vpn", S::connected,
                 "connected", ""}),
    [](const auto& param) { return param.param.name; });

TEST_F(VpnLifecycleTimersTest, SteadyConnectedUpkeepAndTheTenSecondPeriod) {
  EXPECT_EQ(timers().currentSyncInterval(), VpnLifecycleTimers::kSyncInterval);
  engine->currentState = "connected";
  engine->connected = true;
  showConnected();
  // Every change of state re-times the timer at once.
  EXPECT_EQ(timers().currentSyncInterval(), VpnLifecycleTimers::kSteadySyncInterval);
  const int queries = engine->stateQueries;
  advance(9s);
  EXPECT_EQ(engine->stateQueries, queries);
  advance(1s);
  EXPECT_EQ(engine->stateQueries, queries + 1);
  EXPECT_EQ(engine->usageRestarts, 1);
  EXPECT_EQ(engine->metricRefreshes, 1);
  // The tunnel dies unnoticed: the next pass shows it, and the period is 2 s again.
  engine->currentState = "disconnected";
  engine->connected = false;
  advance(10s);
  advance(1s);
  EXPECT_EQ(runtime().connectionState, S::disconnected);
  EXPECT_EQ(timers().currentSyncInterval(), VpnLifecycleTimers::kSyncInterval);
}

TEST_F(VpnLifecycleTimersTest, AHungEngineCountsAsDisconnectedAndNeverHasTwoPassesAtOnce) {
  showConnected();
  engine->hang = true;
  int mostOpen = 0;
  for (int step = 0; step < 300; ++step) {
    advance(100ms);
    // Passes ended so far are counted; an unanswered query beyond them is a pass still open.
    const int open = engine->unansweredQueries - static_cast<int>(counter("sync_operations"));
    mostOpen = std::max(mostOpen, open);
  }
  EXPECT_LE(mostOpen, 1);
  EXPECT_GE(engine->unansweredQueries, 5);
  EXPECT_EQ(runtime().connectionState, S::disconnected);
}

TEST_F(VpnLifecycleTimersTest, ATickDuringARunningPassDoesNothing) {
  engine->hang = true;
  // A pass of its own that holds the engine's answer past the next tick.
  auto running = std::make_shared<bool>(true);
  platform::spawn([](UnifiedVpnService& s, std::shared_ptr<bool> r) -> platform::Task<void> {
    co_await s.synchronizeWithActualState();
    *r = false;
  }(service(), running));
  settle();
  EXPECT_TRUE(timers().isSyncPassRunning());
  const int queries = engine->stateQueries;
  advance(1900ms);  // the timer ticks at 2 s after start-up, while this pass waits
  EXPECT_EQ(engine->stateQueries, queries);
  advance(100ms);
  EXPECT_FALSE(*running);
}

TEST_F(VpnLifecycleTimersTest, HandshakeWatchdogFailsAnAttemptWithoutProgressAsUnreachable) {
  stage("connecting");
  ASSERT_TRUE(runtime().isConnecting);
  timers().startConnectionTimeout();
  advance(17s);
  EXPECT_EQ(runtime().connectionState, S::connecting);
  advance(1s);
  EXPECT_EQ(runtime().lastError, "Server unreachable");
  EXPECT_TRUE(logged("Handshake progress timeout (18s) — no wait_connection/authenticating; failing as unreachable"));
}

TEST_F(VpnLifecycleTimersTest, AfterHandshakeProgressOnlyTheConnectionWatchdogFires) {
  stage("connecting");
  timers().startConnectionTimeout();
  stage("wait_connection");
  advance(18s);
  EXPECT_FALSE(runtime().lastError.has_value());
  advance(27s);
  EXPECT_EQ(runtime().lastError, "Connection timeout");
  EXPECT_TRUE(logged("Connection watchdog timeout (45s)  escalating to timeout handler"));
  EXPECT_TRUE(logged("Connection timeout (last_disconnect_origin=none, last_disconnect_age=-1s)"));
}

TEST_F(VpnLifecycleTimersTest, ConnectionWatchdogTakesUpAConnectedEngineBehindAStuckScreen) {
  stage("connecting");
  stage("wait_connection");
  timers().startConnectionTimeout();
  engine->connected = true;
  advance(45s);
  EXPECT_EQ(runtime().connectionState, S::connected);
  EXPECT_FALSE(runtime().lastError.has_value());
  EXPECT_TRUE(logged("Connection watchdog: platform connected but UI stuck"));
}

TEST_F(VpnLifecycleTimersTest, ConnectionWatchdogWithoutAnAttemptOnlyLogs) {
  timers().startConnectionTimeout();
  advance(45s);
  EXPECT_EQ(runtime().connectionState, S::disconnected);
  EXPECT_FALSE(runtime().lastError.has_value());
  EXPECT_TRUE(logged("Connection watchdog fired but state=VpnConnectionState.disconnected; ignoring"));
}

TEST_F(VpnLifecycleTimersTest, ReArmingKeepsOnlyTheSecondPair) {
  stage("connecting");
  timers().startConnectionTimeout();
  advance(10s);
  timers().startConnectionTimeout();
  advance(17s);  // 27 s after the first arming, 17 s after the second
  EXPECT_FALSE(runtime().lastError.has_value());
  advance(1s);
  EXPECT_EQ(runtime().lastError, "Server unreachable");
}

TEST_F(VpnLifecycleTimersTest, WatchdogsStepAsideDuringASwitch) {
  stage("connecting");
  stage("wait_connection");
  timers().startConnectionTimeout();
  test::HeldLock held(locks(), "switch_server");
  settle();
  advance(45s);
  EXPECT_FALSE(runtime().lastError.has_value());
  EXPECT_TRUE(logged("Connection watchdog fired during server switch; suppressing timeout handling"));
}

// The adapter probe finds nothing on this platform, so monitoring a
// connection must not wake the program every two seconds to ask.
TEST(OptimizedConnectionFlowTest, MonitoringAConnectionArmsNoTimer) {
  platform::ScopedVirtualClock clock;
  OptimizedConnectionFlowService flow;
  flow.startConnectionMonitoring();
  EXPECT_TRUE(flow.isMonitoring());
  EXPECT_EQ(flow.status(), VpnStage::connecting);
  EXPECT_EQ(clock->pendingCount(), 0u);
  clock->advance(platform::Millis(60000));
  EXPECT_FALSE(flow.adapterReady());
  flow.stopConnectionMonitoring();
  EXPECT_FALSE(flow.isMonitoring());
}

}  // namespace
}  // namespace nelvo::testing_vpn
