// The connect and disconnect pipelines of the unified VPN service end to end:
// the server list and configurations from FakeNelvoService, the real
// configuration cache and Linux VPN service, and the real openvpn servers of
// the engine test bed (network namespaces this test makes). A catalogue row
// connects with its certificate profile and no credentials; a partner row
// connects with the credentials of its configuration answer, and a wrong
// partner password gets one credential refresh and one more run.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/events/app_event_bus.h"
#include "core/exceptions/vpn_exception.h"
#include "core/services/account/owner_session_account.h"
#include "core/services/auth/auth_server_config_fetcher.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "core/services/auth/auth_service.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"
#include "platform/async/run.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/engine_env.h"
#include "tests/fakes/engine_vpn_fixture.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/openvpn_test_bed.h"
#include "tests/fakes/server_catalogue_fixtures.h"

namespace nelvo {
namespace {

using platform::Millis;
using testbed::OpenVpnTestBed;
using S = VpnConnectionState;

// The signed-in account whose bearer partner configuration requests carry.
class BearerAccount : public OwnerSessionAccount {
 public:
  platform::Task<void> initialize() override { co_return; }
  bool isAuthenticated() const override { return true; }
  bool hasValidOwnerSession() const override { return true; }
  bool isUsingOwnerSessionBearer() const override { return false; }
  std::optional<std::string> billingBearerToken() const override { return std::string("acct-bearer-engine"); }
  platform::Task<void> applyOwnerSessionSlideFromHeaders(platform::HttpHeaders) override { co_return; }
  platform::Task<bool> refreshOwnerSessionViaVpnAuth() override { co_return false; }
};

Server firstCatalogueServer() { return test::ServerCatalogue::catalogueServer(1); }
Server partnerServer() { return test::ServerCatalogue::server(2); }

class VpnConnectEngineTest : public testbed::EngineVpnFixture {
 protected:
  void SetUp() override {
    startBed(Options{});
    if (IsSkipped() || HasFatalFailure()) return;
    app_->services().useOwnerSessionAccount(std::make_shared<BearerAccount>());
  }

  std::exception_ptr connect(const Server& server) {
    auto ran = platform::runTask(platform::attempt(service().connectVpn(AuthData::nelvoGuest(), server)),
                                 Millis(90000));
    return ran ? nullptr : ran.error();
  }
  void disconnectForUser() {
    std::optional<std::string> origin = "user";
    platform::runTask(service().disconnectVpn(false, origin), Millis(30000));
  }
  std::string openvpnLog() {
    auto linuxService = std::dynamic_pointer_cast<LinuxVpnService>(app_->services().platformVpnService());
    if (!linuxService || !linuxService->engine()) return "";
    return testbed::readAll(linuxService->engine()->profileDir() + "/openvpn.log");
  }
  std::vector<test::FakeRequest> configRequests(const std::string& id) {
    return service_->requests("GET", "/api/v1/vpn/servers/" + id + "/config");
  }
};

TEST_F(VpnConnectEngineTest, ACatalogueRowConnectsWithItsCachedCertificateProfileAndDisconnectsClean) {
  auto& store = app_->services().connectionStateStore();
  int completions = 0;
  auto completed = AppServices::current().eventBus().subscribeToVpnDisconnectionCompleted(
      [&](const VpnDisconnectionCompletedEvent&) { ++completions; });

  auto failure = connect(firstCatalogueServer());
  ASSERT_FALSE(failure) << errorText(failure) << "\n" << openvpnLog();
  EXPECT_EQ(store.snapshot().connectionState, S::connected);
  EXPECT_EQ(store.snapshot().stage, VpnStage::connected);
  EXPECT_TRUE(bed_->reachable(OpenVpnTestBed::kCertificateServerTunnelAddress, 8 * 1024, 4));
  EXPECT_EQ(configRequests("cat-1").size(), 1u);
  // The engine was never asked for credentials.
  EXPECT_EQ(bed_->receivedCredentials(), "");

  disconnectForUser();
  ASSERT_TRUE(waitFor(S::disconnected));
  platform::runLoopFor(Millis(500));  // a late second event would arrive here
  EXPECT_EQ(store.snapshot().connectionState, S::disconnected);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(bed_->clientOpenVpnProcesses(), 0);
  EXPECT_FALSE(OpenVpnTestBed::deviceExists());

  // The second connect reads the profile from the cache.
  service_->clearRequests();
  failure = connect(firstCatalogueServer());
  ASSERT_FALSE(failure) << errorText(failure) << "\n" << openvpnLog();
  EXPECT_EQ(store.snapshot().connectionState, S::connected);
  EXPECT_TRUE(configRequests("cat-1").empty());
  disconnectForUser();
  ASSERT_TRUE(waitFor(S::disconnected));
}

TEST_F(VpnConnectEngineTest, APartnerRowConnectsWithTheAnswersCredentialsWhichTheCacheNeverHolds) {
  auto failure = connect(partnerServer());
  ASSERT_FALSE(failure) << errorText(failure) << "\n" << openvpnLog();
  EXPECT_EQ(service().runtimeState().connectionState, S::connected);
  EXPECT_TRUE(bed_->pingTunnel());
  ASSERT_EQ(configRequests("srv-2").size(), 1u);
  EXPECT_EQ(configRequests("srv-2")[0].header("Authorization"), "Bearer acct-bearer-engine");
  EXPECT_EQ(bed_->receivedCredentials(),
            std::string(OpenVpnTestBed::kUser) + "\n" + OpenVpnTestBed::kPassword + "\n");

  auto& configs = app_->services().configCache();
  auto text = platform::runTask(configs.readConfigContent("srv-2", true));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find(OpenVpnTestBed::kPassword), std::string::npos);
  auto cached = platform::runTask(configs.getCachedConfig("srv-2"));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->password.value_or(""), "");
  disconnectForUser();
  ASSERT_TRUE(waitFor(S::disconnected));
}

TEST_F(VpnConnectEngineTest, AWrongPartnerPasswordGetsOneCredentialRefreshAndOneMoreRunThenTheFirstError) {
  catalogue_.password = "not-the-password";
  auto failure = connect(partnerServer());
  ASSERT_TRUE(failure) << openvpnLog();
  const std::string refusal = "AUTH_FAILED: Authentication failed - please check your credentials and try again.";
  EXPECT_EQ(errorText(failure), "VPN connect failed: " + refusal);

  const auto requests = configRequests("srv-2");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].queryParam("refresh_credentials"), std::nullopt);
  EXPECT_EQ(requests[1].queryParam("refresh_credentials"), "1");
  EXPECT_EQ(requests[2].queryParam("refresh_credentials"), std::nullopt);
  // Two runs reached the server, each with the answer's password.
  EXPECT_EQ(bed_->receivedCredentials(), std::string(OpenVpnTestBed::kUser) + "\nnot-the-password\n" +
                                            OpenVpnTestBed::kUser + "\nnot-the-password\n");
  EXPECT_FALSE(app_->services().locks().isOperationActive("connect_vpn"));
  EXPECT_EQ(service().runtimeState().lastError, refusal);
  ASSERT_TRUE(waitFor(S::disconnected));
  EXPECT_EQ(bed_->clientOpenVpnProcesses(), 0);
  EXPECT_FALSE(OpenVpnTestBed::deviceExists());
}

}  // namespace
}  // namespace nelvo
