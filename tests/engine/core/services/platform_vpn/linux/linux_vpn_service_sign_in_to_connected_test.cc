// The main road end to end: sign in against the fake service, fetch the
// server list and one server's configuration through AuthService, hand it to
// the Linux VPN service and reach "connected" against the real openvpn server
// of the engine test bed (network namespaces this test makes), then stop.
#include <gtest/gtest.h>

#include "app_services.h"
#include "core/constants/app_constants.h"
#include "core/http/sanctum_api_client.h"
#include "core/models/vpn_config.h"
#include "core/services/account/owner_billing_session.h"
#include "core/services/auth/auth_server_config_fetcher.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/desktop_machine_id.h"
#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/stable_device_id.h"
#include "core/services/openvpn/vexa_openvpn_service.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/io/file_util.h"
#include "platform/io/preferences.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/engine_env.h"
#include "tests/fakes/openvpn_test_bed.h"
#include "tests/fakes/nelvo_api_fixtures.h"
#include "tests/fakes/server_catalogue_fixtures.h"

namespace nelvo {
namespace {

using platform::Millis;
using testbed::OpenVpnTestBed;

// Drives one account from sign-in to a running tunnel and back down, with the fake HTTP service
// and the openvpn server both reached from the client namespace. The fixture builds the bed,
// engine environment, app environment and fake service; the test creates the VPN service itself
// once it has a configuration. The bed's profile and login go into the fake catalogue, come back
// through the config fetcher and are handed to the engine, so a value lost on the way shows up as
// a failed connect. The token source below has no account token, which leaves the owner session to
// come from the profile context of the sign-in.
class NoAccountToken : public AccountTokenSource {
 public:
  std::optional<std::string> currentToken() const override { return std::nullopt; }
  platform::Task<void> initialize() override { co_return; }
};

class SignInToConnected : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testbed::unavailableReason()) GTEST_SKIP() << *why;
    bed_ = std::make_unique<OpenVpnTestBed>();
    ASSERT_EQ(bed_->setUp(), "");
    ASSERT_TRUE(bed_->enterClientNamespace());
    // Everything below lives in the client namespace, the fake service's
    // loopback socket included.
    env_ = std::make_unique<testbed::EngineEnv>("/usr/sbin/openvpn");
    // The engine's environment owns the user folders.
    test::AppTestEnv::Options options;
    // With this left on, the app environment would set up user folders of its own beside those
    // that the engine environment has just made.
    options.userDirs = false;
    app_ = std::make_unique<test::AppTestEnv>(std::move(options));
    service_ = std::make_unique<test::FakeNelvoService>();
    app_->useApi(service_->baseUrl() + "/api/v1");
  }

  // gtest calls this even after a skip or a failed assertion in SetUp, so members may still be
  // null. The engine is wound down first, while the environment and the bed it runs in still
  // exist; the rest goes in reverse order of creation.
  void TearDown() override {
    if (vpn_) {
      testbed::disposeEngineAndWait(vpn_);
    }
    vpn_.reset();
    app_.reset();
    service_.reset();
    env_.reset();
    bed_.reset();
  }

  std::unique_ptr<OpenVpnTestBed> bed_;
  std::unique_ptr<testbed::EngineEnv> env_;
  std::unique_ptr<test::AppTestEnv> app_;
  std::unique_ptr<test::FakeNelvoService> service_;
  // Null until the test body has fetched a configuration, hence the check in TearDown.
  std::shared_ptr<LinuxVpnService> vpn_;
};

TEST_F(SignInToConnected, SignInListConfigureConnectStop) {
  auto account = std::make_shared<test::FakeVpnAccount>();
  account->username = OpenVpnTestBed::kUser;
  account->password = OpenVpnTestBed::kPassword;
  test::NelvoApiFixtures::install(*service_, account);
  test::ServerCatalogue catalogue(300);
  // The catalogue hands out the bed's own client profile, so the configuration that comes back
  // over HTTP fits the running openvpn server.
  catalogue.ovpn = bed_->clientProfile();
  catalogue.username = OpenVpnTestBed::kUser;
  catalogue.password = OpenVpnTestBed::kPassword;
  catalogue.install(*service_);

  auto owner = std::make_shared<OwnerBillingSession>(std::make_shared<NoAccountToken>(),
                                                    app_->services().credentialStore(), app_->services().userModes());
  app_->services().useOwnerSessionAccount(owner);
  auto& auth = AppServices::current().authService();
  // Built after SetUp has pointed the app at the fake service, since both fetchers take the base
  // URL at construction. The config fetcher also gets the owner session source registered just
  // above.
  auth.setServerFetchers(std::make_shared<AuthServerConfigFetcher>(auth.apiBaseUrl(), AppServices::current().ownerSessionAccountSource()),
                         std::make_shared<AuthServerListFetcher>(auth.apiBaseUrl()));

  // Tunnel authentication; its profile context carries the owner session
  // that partner configuration requests are made with.
  auto signIn = platform::runTask(auth.authenticate(OpenVpnTestBed::kUser, OpenVpnTestBed::kPassword));
  ASSERT_TRUE(signIn.success) << signIn.message.value_or("");
  ASSERT_TRUE(signIn.profileContext);
  // Has to finish before the configuration is fetched below, because that request draws on the
  // owner session filled here.
  platform::runTask(owner->applyVpnProfileContext(*signIn.profileContext));

  auto list = platform::runTask(auth.fetchServerListIfChanged(std::nullopt, std::nullopt, true));
  ASSERT_EQ(list.servers.size(), 300u);
  // Any row would do; one from the middle shows that the chosen id, and not just the first entry,
  // travels through to the config request. The size check above keeps index 41 in range.
  const VpnServer server = list.servers[41];

  auto config = platform::runTask(auth.fetchServerConfig(server.id, server.alias, server.source));
  ASSERT_TRUE(config.isSuccess()) << config.message.value_or("");
  // Exactly one request for this id: the configuration came from the service and was not asked for
  // twice.
  EXPECT_EQ(service_->requests("GET", "/api/v1/vpn/servers/" + server.id + "/config").size(), 1u);

  vpn_ = LinuxVpnService::create();
  VpnConfig vpnConfig;
  vpnConfig.config = config.ovpn;
  vpnConfig.username = config.username;
  vpnConfig.password = config.password;
  vpnConfig.serverId = server.id;
  vpnConfig.serverAlias = server.alias;
  vpnConfig.countryName = server.country;
  vpnConfig.name = server.name;
  platform::runTask(vpn_->startVpn(vpnConfig), Millis(30000));
  // The end of startVpn is not taken as proof of a tunnel; the loop keeps running until the engine
  // itself reports "connected", for up to 30 seconds.
  const bool connected = platform::runLoopUntil(
      [&] { return vpn_->engine() && vpn_->engine()->connectionState() == "connected"; }, Millis(30000));
  ASSERT_TRUE(connected) << (vpn_->engine() ? testbed::readAll(vpn_->engine()->profileDir() + "/openvpn.log") : "");
  EXPECT_TRUE(platform::runTask(vpn_->getCurrentState()) == VpnStage::connected);

  platform::runTask(vpn_->stopVpn(), Millis(30000));
  // Read right after stopVpn has completed, with no further waiting: the stop must not finish
  // before the state is down.
  EXPECT_EQ(platform::runTask(vpn_->getCurrentState()), VpnStage::disconnected);
}

}  // namespace
}  // namespace nelvo
