// The disconnect pipeline of the real unified VPN service: duplicates, the
// handshake guard, the lock, forced requests and the session lease rule of
// each origin, with a scripted engine and the real lock service.
#include "tests/unit/core/services/vpn/unified_vpn_service_rig.h"

#include "core/placeholders/session_lease_placeholders.h"
#include "core/services/disconnect_facade.h"
#include "core/services/vpn/vpn_disconnect_coordinator.h"

namespace nelvo::testing_vpn {
namespace {

using S = VpnConnectionState;
using LeaseCall = placeholders::PlaceholderSessionLeaseCoordinator::EndCall;

class VpnDisconnectCoordinatorTest : public UnifiedVpnServiceRig {
 protected:
  void SetUp() override {
    UnifiedVpnServiceRig::SetUp();
    start();
    engine->journal.clear();
  }
  void disconnect(bool force, std::optional<std::string> origin) {
    platform::runTask(service().disconnectVpn(force, std::move(origin)));
    advance(1s);  // the controller confirms a "disconnected" after its recheck
  }
  const std::vector<LeaseCall>& leaseCalls() { return env.services().sessionLease().callsForTesting(); }
  int stops() { return static_cast<int>(std::count(engine->journal.begin(), engine->journal.end(), "stopVpn")); }
};

TEST_F(VpnDisconnectCoordinatorTest, ANonUserRequestLeavesAHandshakeAloneButFlagsTheCancel) {
  stage("connecting");
  ASSERT_TRUE(runtime().isConnecting);
  disconnect(false, "session_expired");
  EXPECT_EQ(stops(), 0);
  EXPECT_TRUE(runtime().connectCancelRequested);
  EXPECT_EQ(runtime().lastDisconnectOrigin, "session_expired");
  EXPECT_TRUE(logged("Disconnect requested during connecting; origin=session_expired; suppressing to avoid race"));
}

TEST_F(VpnDisconnectCoordinatorTest, AUserRequestStopsAHandshakeUnderTheLock) {
  stage("connecting");
  disconnect(false, "user");
  EXPECT_EQ(stops(), 1);
  EXPECT_EQ(runtime().connectionState, S::disconnected);
  EXPECT_TRUE(logged("DISCONNECT_VPN allowConcurrent=false (SWITCH_SERVER active=false)"));
  ASSERT_EQ(leaseCalls().size(), 1u);
  EXPECT_EQ(leaseCalls()[0].reason, "user");
  EXPECT_TRUE(leaseCalls()[0].awaitRemote);
}

TEST_F(VpnDisconnectCoordinatorTest, AlreadyDisconnectedOnlyFeedsTheStage) {
  disconnect(false, "user");
  EXPECT_EQ(stops(), 0);
  EXPECT_TRUE(leaseCalls().empty());
  EXPECT_TRUE(logged("Disconnect requested but VPN is already disconnected; syncing UI state"));
}

TEST_F(VpnDisconnectCoordinatorTest, ASecondRequestWhileOneHoldsTheLockIsDropped) {
  stage("connected");
  engine->connected = true;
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
  EXPECT_EQ(stops(), 2);
  EXPECT_TRUE(logged("Platform still reports connected after forced stop"));
}

struct LeaseCase {
  std::string name;
  std::optional<std::string> origin;
  // The lease end asked for: none, or its reason and whether it is awaited.
  std::optional<LeaseCall> lease;
  std::optional<std::string> recorded;
};

void PrintTo(const LeaseCase& c, std::ostream* os) { *os << c.name; }

class LeaseRuleTest : public VpnDisconnectCoordinatorTest, public ::testing::WithParamInterface<LeaseCase> {};

TEST_P(LeaseRuleTest, EachOriginEndsOrKeepsTheLeaseByItsOwnRule) {
  const auto& c = GetParam();
  stage("connected");
  disconnect(true, c.origin);
  EXPECT_EQ(stops(), 1);
  if (c.lease) {
    ASSERT_EQ(leaseCalls().size(), 1u);
    EXPECT_EQ(leaseCalls()[0].reason, c.lease->reason);
    EXPECT_EQ(leaseCalls()[0].awaitRemote, c.lease->awaitRemote);
  } else {
    EXPECT_TRUE(leaseCalls().empty());
  }
  EXPECT_EQ(runtime().lastDisconnectOrigin, c.recorded);
}

INSTANTIATE_TEST_SUITE_P(
    Origins, LeaseRuleTest,
    ::testing::Values(LeaseCase{"User", "user", LeaseCall{"user", true}, "user"},
                      LeaseCase{"UserCancel", "user_cancel", LeaseCall{"user_cancel", true}, "user_cancel"},
                      LeaseCase{"TrayExit", "system_tray_exit", LeaseCall{"system_tray_exit", false},
                                "system_tray_exit"},
                      LeaseCase{"NoOrigin", std::nullopt, LeaseCall{"unknown", false}, "unknown"},
                      LeaseCase{"ServerSwitch", "server_switch", std::nullopt, "server_switch"},
                      LeaseCase{"AnySwitchWord", "Failover_SWITCH", std::nullopt, "Failover_SWITCH"},
                      // The clean-up before a connect records nothing and keeps the new lease.
                      LeaseCase{"PreConnect", "pre_connect", std::nullopt, std::nullopt},
                      LeaseCase{"LeaseQuota", "session_lease_quota", std::nullopt, "session_lease_quota"}),
    [](const auto& info) { return info.param.name; });

TEST_F(VpnDisconnectCoordinatorTest, TheFacadeLeavesAnEnforcedLeaseAloneAndReportsSuccess) {
  stage("connected");
  DisconnectResult result =
      platform::runTask(DisconnectFacade::instance().disconnect("session_lease_quota", service(), true));
  advance(1s);
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.error);
  EXPECT_FALSE(result.suppressed);
  EXPECT_TRUE(leaseCalls().empty());
  EXPECT_EQ(stops(), 1);
  EXPECT_EQ(runtime().connectionState, S::disconnected);
}

TEST(DisconnectOriginRules, AwaitAndSuppressTables) {
  for (const auto& [origin, awaited] : std::vector<std::pair<std::string, bool>>{
           {"user", true}, {"USER", true}, {"user_cancel", true}, {"disconnect", true}, {"force", true},
           {"pre_connect", false}, {"server_switch", false}, {"session_expired", false}, {"system_tray_exit", false}})
    EXPECT_EQ(VpnDisconnectCoordinator::shouldAwaitLeaseEnd(origin), awaited) << origin;
  EXPECT_TRUE(VpnDisconnectCoordinator::shouldSuppressMidHandshakeDisconnect(true, true, std::nullopt));
  EXPECT_TRUE(VpnDisconnectCoordinator::shouldSuppressMidHandshakeDisconnect(true, true, "session_expired"));
  EXPECT_FALSE(VpnDisconnectCoordinator::shouldSuppressMidHandshakeDisconnect(true, true, "user_cancel"));
  EXPECT_FALSE(VpnDisconnectCoordinator::shouldSuppressMidHandshakeDisconnect(true, false, "session_expired"));
}

}  // namespace
}  // namespace nelvo::testing_vpn
