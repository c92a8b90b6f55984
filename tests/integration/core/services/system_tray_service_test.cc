// Tray Exit while connected against the fake service: the session end
// reaches the service before the services are disposed and the process
// ends, whether the service answers at once, late or never.
#include "app_services.h"
#include "core/services/shell/system_tray_service.h"

#include <gtest/gtest.h>

#include "core/services/account/auth_logout_service.h"
#include "platform/async/io_activity.h"
#include "tests/fakes/plugins/fake_plugins.h"
#include "tests/integration/core/services/vpn/session_lease_env.h"

namespace nelvo::testing_vpn {
namespace {

using test::FakeLeases;

class TrayExitLeaseTest : public SessionLeaseEnv {
 protected:
  // A tray whose disposal and process end are recorded with the end
  // requests the service had received by then; the lease end as the
  // composition root joins it.
  std::unique_ptr<SystemTrayService> tray() {
    SystemTrayService::Dependencies deps;
    deps.windowManager = plugins.windowManager;
    deps.stateStore = &AppServices::current().connectionStateStore();
    deps.vpnService = vpn;
    deps.endSessionLease = [](std::string reason) {
      return AppServices::current().sessionLease().endAndSettle(std::move(reason));
    };
    deps.disposeServices = [this]() -> platform::Task<void> {
      endsAtDispose = ends(leaseId).size();
      co_return;
    };
    deps.exitProcess = [this](int status) { exitStatus = status; };
    return std::make_unique<SystemTrayService>(std::move(deps));
  }
  // A connected tunnel holding a fresh lease.
  void connect() {
    ASSERT_TRUE(SessionLeaseCoordinator::isStartSuccess(startLease()));
    leaseId = lease().activeLease()->id;
    tunnelUp();
    lease().onTunnelConnected();
    ASSERT_TRUE(platform::runLoopUntil([&] { return usages(leaseId).size() == 1; }));
    ASSERT_TRUE(platform::runLoopUntil([] { return platform::IoActivity::inFlight() == 0; }));
  }

  testing::FakePlugins plugins;
  std::int64_t leaseId = 0;
  std::optional<std::size_t> endsAtDispose;
  std::optional<int> exitStatus;
};

TEST_F(TrayExitLeaseTest, TheSessionEndArrivesBeforeTheServicesGoInEveryExit) {
  struct Case {
    const char* name;
    int answerDelayMs;
  } cases[] = {{"answered at once", 0}, {"answered late", 250}};
  for (const auto& c : cases) {
    for (int run = 1; run <= 10; ++run) {
      SCOPED_TRACE(std::string(c.name) + " run " + std::to_string(run));
      endsAtDispose.reset();
      exitStatus.reset();
      connect();
      leases->endDelayMs = c.answerDelayMs;
      auto exiting = tray();
      platform::runTask(exiting->exitApplication());
      ASSERT_EQ(exitStatus, 0);
      EXPECT_EQ(endsAtDispose, 1u) << "the end request reached the service before the disposal";
      EXPECT_FALSE(lease().activeLease());
      EXPECT_EQ(engine->journal.front(), "stopVpn");
      engine->journal.clear();
    }
  }
  EXPECT_EQ(leases->activeIds().size(), 0u) << "no ghost session is left on the service";
}

TEST_F(TrayExitLeaseTest, AnEndTheServiceNeverAnswersHoldsTheExitTwoSecondsAtMost) {
  connect();
  fake.stall("POST", FakeLeases::endPath(leaseId));
  auto exiting = tray();
  bool done = false;
  platform::spawn([](SystemTrayService* t, bool* flag) -> platform::Task<void> {
    co_await t->exitApplication();
    *flag = true;
  }(exiting.get(), &done));
  ASSERT_TRUE(platform::runLoopUntil([&] { return ends(leaseId).size() == 1; }));
  advance(platform::Millis(1999));
  EXPECT_FALSE(endsAtDispose) << "the services wait for the answer";
  advance(platform::Millis(1));
  ASSERT_TRUE(platform::runLoopUntil([&] { return done; }));
  EXPECT_EQ(endsAtDispose, 1u);
  EXPECT_EQ(exitStatus, 0);
  EXPECT_TRUE(logged("Session lease end timed out (reason=system_tray_exit); continuing"));
}

TEST_F(TrayExitLeaseTest, SignOutEndsTheSessionWithTheAccountTokenBeforeItGoes) {
  connect();
  leases->endDelayMs = 250;
  platform::runTask(AppServices::current().authLogoutService().performFullLogout());
  ASSERT_EQ(ends(leaseId).size(), 1u);
  EXPECT_EQ(ends(leaseId)[0].header("Authorization"), "Bearer " + user->token);
  EXPECT_FALSE(lease().activeLease());
  EXPECT_EQ(leases->activeIds().size(), 0u);
  // The answer came before the sign-out finished.
  EXPECT_TRUE(logged("Session lease ended id=" + std::to_string(leaseId) + " reason=logout"));
}

}  // namespace
}  // namespace nelvo::testing_vpn
