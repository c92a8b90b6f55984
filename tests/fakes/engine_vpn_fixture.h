#pragma once
// A test fixture for end-to-end VPN tests on the engine test bed: the
// network namespaces with the bed's certificate server (and optionally its
// second-address server), the engine pointed at the real openvpn, the app's
// services, and FakeNelvoService serving the catalogue and configurations
// whose profiles are the bed's. The unified VPN service is bootstrapped on
// first use and disposed, engine included, when the test ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_services.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_server_config_fetcher.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "core/services/auth/auth_service.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "core/services/vpn/catalog_feedback_api_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "platform/async/run.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/engine_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/openvpn_test_bed.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "tests/fakes/session_lease_api_fixtures.h"

namespace nelvo::testbed {

class EngineVpnFixture : public ::testing::Test {
 protected:
  struct Options {
    std::size_t partnerCount = 3;
    std::size_t catalogueCount = 3;
    // Also start the bed's server on its second address (profile
    // secondAddressProfile()).
    bool secondAddressServer = false;
  };

  // Skips the test where the bed cannot run; the caller's SetUp returns
  // when IsSkipped() or HasFatalFailure() is true afterwards.
  void startBed(Options options) {
    if (auto why = unavailableReason()) GTEST_SKIP() << *why;
    bed_ = std::make_unique<OpenVpnTestBed>();
    ASSERT_EQ(bed_->setUp(), "");
    ASSERT_EQ(bed_->startCertificateServer(), "");
    if (options.secondAddressServer) {
      ASSERT_EQ(bed_->startSecondAddressServer(), "");
    }
    ASSERT_TRUE(bed_->enterClientNamespace());
    env_ = std::make_unique<EngineEnv>("/usr/sbin/openvpn");
    test::AppTestEnv::Options appOptions;
    appOptions.userDirs = false;
    app_ = std::make_unique<test::AppTestEnv>(std::move(appOptions));
    CatalogFeedbackApiService::resetForTesting();
    service_ = std::make_unique<test::FakeNelvoService>();
    const std::string base = service_->baseUrl() + "/api/v1";
    app_->useApi(base);
    AppServices::current().authService().setServerFetchers(std::make_shared<AuthServerConfigFetcher>(base, AppServices::current().ownerSessionAccountSource()),
                                              std::make_shared<AuthServerListFetcher>(base));
    catalogue_ = test::ServerCatalogue(options.partnerCount);
    catalogue_.catalogueCount = options.catalogueCount;
    catalogue_.catalogueOvpn = bed_->certificateProfile();
    catalogue_.ovpn = bed_->clientProfile();
    catalogue_.username = OpenVpnTestBed::kUser;
    catalogue_.password = OpenVpnTestBed::kPassword;
  }

  // Serves the account and session lease answers and signs the account in.
  void signIn() {
    test::AccountApiFixtures::install(*service_, user_);
    leases_->accountToken = user_->token;
    test::SessionLeaseApiFixtures::install(*service_, leases_);
    ASSERT_TRUE(platform::runTask((*AppServices::current().accountAuthService()).loginDashboard(user_->email, user_->password)).success);
  }

  // Disposes the VPN service and waits for its engine's openvpn to end;
  // a second call does nothing.
  void stopVpn() {
    if (!vpn_) return;
    platform::runTask(vpn_->dispose());
    if (auto linuxService = std::dynamic_pointer_cast<LinuxVpnService>(app_->services().platformVpnService()))
      disposeEngineAndWait(linuxService);
    vpn_.reset();
  }

  void TearDown() override {
    stopVpn();
    CatalogFeedbackApiService::resetForTesting();
    app_.reset();
    service_.reset();
    env_.reset();
    bed_.reset();
  }

  UnifiedVpnService& service() {
    if (!vpn_) {
      catalogue_.install(*service_);
      vpn_ = UnifiedVpnService::bootstrap();
      platform::runTask(vpn_->initialize(), platform::Millis(30000));
    }
    return *vpn_;
  }

  bool waitFor(VpnConnectionState state, platform::Millis limit = platform::Millis(15000)) {
    return platform::runLoopUntil([&] { return service().runtimeState().connectionState == state; }, limit);
  }

  std::unique_ptr<OpenVpnTestBed> bed_;
  std::unique_ptr<EngineEnv> env_;
  std::unique_ptr<test::AppTestEnv> app_;
  std::unique_ptr<test::FakeNelvoService> service_;
  test::ServerCatalogue catalogue_{3};
  std::shared_ptr<test::FakeAccountUser> user_ = std::make_shared<test::FakeAccountUser>();
  std::shared_ptr<test::FakeLeases> leases_ = std::make_shared<test::FakeLeases>();
  std::shared_ptr<UnifiedVpnService> vpn_;
};

}  // namespace nelvo::testbed
