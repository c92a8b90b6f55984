/*
 * SetUp joins three things that the tests then drive: the fake HTTP service, the scripted engine,
 * and the lease coordinator holding a pointer to the running VPN service. A test calls startLease,
 * which blocks until the coordinator has answered, and moves the tunnel with tunnelUp. It then
 * reads the outcome from two places: the POSTs recorded by the fake and the engine's journal of
 * calls.
 */
#pragma once
// The real unified VPN service on the virtual clock with a scripted engine,
// the account signed in against FakeNelvoService, and the session-lease and
// catalogue-feedback routes on the same fake.
#include <memory>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/stable_device_id.h"
#include "core/services/vpn/session_lease_coordinator.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/session_lease_api_fixtures.h"
#include "tests/unit/core/services/vpn/unified_vpn_service_rig.h"

namespace nelvo::testing_vpn {

class SessionLeaseEnv : public UnifiedVpnServiceRig {
 protected:
  void SetUp() override {
    UnifiedVpnServiceRig::SetUp();
    env.useApi(fake.baseUrl() + "/api/v1");
    test::AccountApiFixtures::install(fake, user);
    leases->accountToken = user->token;
    test::SessionLeaseApiFixtures::install(fake, leases);
    // A fatal assertion here ends SetUp at once and the test body is not run, so no test meets a
    // service that was started without an account.
    ASSERT_TRUE(platform::runTask((*AppServices::current().accountAuthService()).loginDashboard(user->email, user->password)).success);
    engine->stopEndsTunnel = true;
    start();
    lease().setUnifiedVpnService(&service());
    // The login above was itself a request; dropping the log lets tests count from zero.
    fake.clearRequests();
  }

  static SessionLeaseCoordinator& lease() { return AppServices::current().sessionLease(); }
  static Server server(std::string id = "42") {
    Server s;
    s.id = std::move(id);
    s.name = "Frankfurt 1";
    s.country = "Germany";
    s.city = "Frankfurt";
    s.alias = "de-fra-01";
    s.hostname = "Fra1.Example.NET";
    s.ipAddress = "203.0.113.7";
    return s;
  }
  NelvoSessionActionResult startLease(Server s = server(), SessionStartIntent intent = SessionStartIntent::connect) {
    return platform::runTask(lease().startForConnect(std::move(s), intent));
  }
  std::vector<test::FakeRequest> starts() { return fake.requests("POST", test::SessionLeaseApiFixtures::kStartPath); }
  std::vector<test::FakeRequest> usages(std::int64_t id) { return fake.requests("POST", test::FakeLeases::usagePath(id)); }
  std::vector<test::FakeRequest> ends(std::int64_t id) { return fake.requests("POST", test::FakeLeases::endPath(id)); }
  std::string deviceId() { return platform::runTask(AppServices::current().stableDeviceId().resolve()); }
  // The engine reports the tunnel up, and keeps saying so to every query.
  void tunnelUp() {
    // Both fields change before the stage event goes out, so a listener that queries the engine
    // while handling the event already finds it connected.
    engine->connected = true;
    engine->currentState = "connected";
    stage("connected");
  }
  int stops() { return static_cast<int>(std::count(engine->journal.begin(), engine->journal.end(), "stopVpn")); }

  test::FakeNelvoService fake;
  std::shared_ptr<test::FakeAccountUser> user = std::make_shared<test::FakeAccountUser>();
  std::shared_ptr<test::FakeLeases> leases = std::make_shared<test::FakeLeases>();
};

}  // namespace nelvo::testing_vpn
