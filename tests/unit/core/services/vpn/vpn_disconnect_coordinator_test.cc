// The disconnect pipeline of the real unified VPN service: duplicates, the
// handshake guard, the lock and forced requests, with a scripted engine and
// the real lock service. The session lease rule of each origin is checked
// against the real lease on the fake service (integration label).
#include "app_services.h"
#include "tests/unit/core/services/vpn/unified_vpn_service_rig.h"

#include "core/services/vpn/disconnect_facade.h"
#include "core/services/vpn/vpn_disconnect_coordinator.h"

namespace nelvo::testing_vpn {
namespace {

using S = VpnConnectionState;

// Every test begins with a started service and an empty engine journal, so stops() counts the stop
// calls made since then and nothing from start-up.
class VpnDisconnectCoordinatorTest : public UnifiedVpnServiceRig {
 protected:
  void SetUp() override {
    UnifiedVpnServiceRig::SetUp();
    start();
    engine->journal.clear();
  }
  // Drives the request to its end and then moves the clock on, so a test can check the final state
  // straight after this call. A null origin is passed on as it is, because the service has its own
  // word for it.
  void disconnect(bool force, std::optional<std::string> origin) {
    platform::runTask(service().disconnectVpn(force, std::move(origin)));
    advance(1s);  // the controller confirms a "disconnected" after its recheck
  }
  int stops() { return static_cast<int>(std::count(engine->journal.begin(), engine->journal.end(), "stopVpn")); }
};

// With force off and an origin that is not the user's, the guard keeps the engine untouched while
// isConnecting is set. The request still leaves two traces in the runtime: the cancel flag and the
// recorded origin.
TEST_F(VpnDisconnectCoordinatorTest, ANonUserRequestLeavesAHandshakeAloneButFlagsTheCancel) {
  stage("connecting");
  ASSERT_TRUE(runtime().isConnecting);
  disconnect(false, "session_expired");
  EXPECT_EQ(stops(), 0);
  EXPECT_TRUE(runtime().connectCancelRequested);
  EXPECT_EQ(runtime().lastDisconnectOrigin, "session_expired");
  EXPECT_TRUE(logged("Disconnect requested during connecting; origin=session_expired; suppressing to avoid race"));
}

// Same handshake and same force=false as the test before; the origin "user" alone gets it past the
// guard. The log line shows that the run did not ask to go beside another one.
TEST_F(VpnDisconnectCoordinatorTest, AUserRequestStopsAHandshakeUnderTheLock) {
  stage("connecting");
  disconnect(false, "user");
  EXPECT_EQ(stops(), 1);
  EXPECT_EQ(runtime().connectionState, S::disconnected);
  EXPECT_TRUE(logged("DISCONNECT_VPN allowConcurrent=false (SWITCH_SERVER active=false)"));
}

// No stage is played first, so the runtime is still disconnected and the engine must not be asked
// to stop.
TEST_F(VpnDisconnectCoordinatorTest, AlreadyDisconnectedOnlyFeedsTheStage) {
  disconnect(false, "user");
  EXPECT_EQ(stops(), 0);
  EXPECT_TRUE(logged("Disconnect requested but VPN is already disconnected; syncing UI state"));
}

TEST_F(VpnDisconnectCoordinatorTest, ASecondRequestWhileOneHoldsTheLockIsDropped) {
  stage("connected");
  engine->connected = true;
  // Takes the lock under the name the disconnect pipeline uses, so the request below finds it
  // busy. settle() lets the hold take effect first.
  test::HeldLock held(env.services().locks(), "disconnect_vpn");
  settle();
  disconnect(false, "user");
  EXPECT_EQ(stops(), 0);
  EXPECT_EQ(runtime().connectionState, S::connected);
  EXPECT_TRUE(logged("Disconnection already in progress; skipping duplicate request"));
}

TEST_F(VpnDisconnectCoordinatorTest, AForcedRequestRunsBesideTheLockAndStopsAgainWhileConnected) {
  stage("connected");
  engine->connected = true;  // the engine keeps saying connected
  test::HeldLock held(env.services().locks(), "disconnect_vpn");
  settle();
  disconnect(true, "user_cancel");
  // The first stop is followed by a look at the engine; as it still says connected, one more stop
  // is sent and the state is logged.
  EXPECT_EQ(stops(), 2);
  EXPECT_TRUE(logged("Platform still reports connected after forced stop"));
}

TEST_F(VpnDisconnectCoordinatorTest, EachOriginIsRecordedAsTheLastDisconnectOrigin) {
  struct Case {
    std::optional<std::string> origin;
    std::optional<std::string> recorded;
  } cases[] = {// The clean-up before a connect records nothing.
               {"pre_connect", std::nullopt},
               {"user", "user"},
               {"system_tray_exit", "system_tray_exit"},
               {std::nullopt, "unknown"},
               {"Failover_SWITCH", "Failover_SWITCH"}};
  // The rows share one service and the recorded origin is not reset between them. The
  // "pre_connect" row expects an empty value, so it has to stay first: after "user" it would find
  // that word still there.
  for (const auto& c : cases) {
    stage("connected");
    engine->journal.clear();
    disconnect(true, c.origin);
    EXPECT_EQ(stops(), 1) << c.origin.value_or("none");
    EXPECT_EQ(runtime().lastDisconnectOrigin, c.recorded) << c.origin.value_or("none");
  }
}

// Success, error and suppression are separate fields of the result, so each is checked, and the
// stop count shows that the engine really was asked.
TEST_F(VpnDisconnectCoordinatorTest, TheFacadeLeavesAnEnforcedLeaseAloneAndReportsSuccess) {
  stage("connected");
  DisconnectResult result =
      platform::runTask(AppServices::current().disconnectFacade().disconnect("session_lease_quota", service(), true));
  advance(1s);
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.error);
  EXPECT_FALSE(result.suppressed);
  EXPECT_EQ(stops(), 1);
  EXPECT_EQ(runtime().connectionState, S::disconnected);
}

// Both rules are static functions, so no service is started. The "USER" row shows that case does
// not matter for awaiting the lease.
TEST(DisconnectOriginRules, AwaitAndSuppressTables) {
  for (const auto& [origin, awaited] : std::vector<std::pair<std::string, bool>>{
           {"user", true}, {"USER", true}, {"user_cancel", true}, {"disconnect", true}, {"force", true},
           {"pre_connect", false}, {"server_switch", false}, {"session_expired", false}, {"system_tray_exit", false}})
    EXPECT_EQ(VpnDisconnectCoordinator::shouldAwaitLeaseEnd(origin), awaited) << origin;
  // A missing origin is treated like one that is not the user's. With the same flags "user_cancel"
  // gets through, and a false second flag lifts the suppression even for "session_expired".
  EXPECT_TRUE(VpnDisconnectCoordinator::shouldSuppressMidHandshakeDisconnect(true, true, std::nullopt));
  EXPECT_TRUE(VpnDisconnectCoordinator::shouldSuppressMidHandshakeDisconnect(true, true, "session_expired"));
  EXPECT_FALSE(VpnDisconnectCoordinator::shouldSuppressMidHandshakeDisconnect(true, true, "user_cancel"));
  EXPECT_FALSE(VpnDisconnectCoordinator::shouldSuppressMidHandshakeDisconnect(true, false, "session_expired"));
}

}  // namespace
}  // namespace nelvo::testing_vpn
