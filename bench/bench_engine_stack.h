#pragma once
// What the engine benchmarks share: the app's services on a private profile
// pointed at the real openvpn, FakeNelvoService on loopback serving a given
// catalogue, the account and the session leases, and a signed-in account.
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_server_config_fetcher.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "core/services/auth/auth_service.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "platform/async/run.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/engine_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/openvpn_test_bed.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "tests/fakes/session_lease_api_fixtures.h"

namespace nelvo::bench {

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

inline test::AppTestEnv::Options withoutUserDirs() {
  test::AppTestEnv::Options options;
  options.userDirs = false;
  return options;
}

// Starts the bed's steps in order, then enters its client namespace; false
// (and a line on stderr) when one failed.
inline bool startBed(testbed::OpenVpnTestBed& bed,
                     std::initializer_list<std::string (testbed::OpenVpnTestBed::*)()> steps) {
  for (auto step : steps) {
    if (auto error = (bed.*step)(); !error.empty()) {
      std::fprintf(stderr, "test bed: %s\n", error.c_str());
      return false;
    }
  }
  if (bed.enterClientNamespace()) return true;
  std::fprintf(stderr, "cannot enter the client namespace\n");
  return false;
}

struct EngineStack {
  EngineStack() {
    app.useApi(base);
    AppServices::current().authService().setServerFetchers(std::make_shared<AuthServerConfigFetcher>(base, AppServices::current().ownerSessionAccountSource()),
                                              std::make_shared<AuthServerListFetcher>(base));
  }

  // Serves the catalogue, the account and the leases and signs in; false
  // (and a line on stderr) when the sign-in failed.
  bool signIn(const test::ServerCatalogue& catalogue) {
    catalogue.install(service);
    test::AccountApiFixtures::install(service, user);
    leases->accountToken = user->token;
    test::SessionLeaseApiFixtures::install(service, leases);
    if (platform::runTask((*AppServices::current().accountAuthService()).loginDashboard(user->email, user->password)).success)
      return true;
    std::fprintf(stderr, "sign-in failed\n");
    return false;
  }

  // Disposes the VPN service and waits for its engine's openvpn to end.
  void stop(const std::shared_ptr<UnifiedVpnService>& vpn) {
    platform::runTask(vpn->dispose());
    if (auto linuxService = std::dynamic_pointer_cast<LinuxVpnService>(app.services().platformVpnService()))
      testbed::disposeEngineAndWait(linuxService);
  }

  testbed::EngineEnv env{"/usr/sbin/openvpn"};
  test::AppTestEnv app{withoutUserDirs()};
  test::FakeNelvoService service;
  const std::string base = service.baseUrl() + "/api/v1";
  std::shared_ptr<test::FakeAccountUser> user = std::make_shared<test::FakeAccountUser>();
  std::shared_ptr<test::FakeLeases> leases = std::make_shared<test::FakeLeases>();
};

}  // namespace nelvo::bench
