/*
 * Checks when the desktop start-up trades the account's bearer for a tunnel session and when it
 * asks for VPN credentials instead. The exchange is a hook on the services; the fixture fills it
 * with a function that counts its calls and runs a real exchange against the fake service. Each
 * outcome can thus be compared with the number of exchanges it took.
 */
#include <gtest/gtest.h>

#include "app_services.h"
#include "core/constants/app_constants.h"
#include "core/services/account/owner_session_account.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/desktop_machine_id.h"
#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/stable_device_id.h"
#include "core/services/bootstrap/desktop_owner_tunnel_bootstrap.h"
#include "platform/async/run.h"
#include "platform/io/file_util.h"
#include "platform/io/preferences.h"
#include "platform/io/user_dirs.h"
#include "tests/fakes/nelvo_api_fixtures.h"
#include "tests/fakes/app_test_env.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace nelvo::test;
using json = nlohmann::json;

namespace {

// Signed in as soon as a token is set. It starts without one, so each test decides when the
// account signs in.
class Account : public OwnerSessionAccount {
 public:
  Task<void> initialize() override { co_return; }
  bool isAuthenticated() const override { return token.has_value(); }
  bool hasValidOwnerSession() const override { return false; }
  bool isUsingOwnerSessionBearer() const override { return false; }
  std::optional<std::string> billingBearerToken() const override { return token; }
  Task<void> applyOwnerSessionSlideFromHeaders(HttpHeaders) override { co_return; }
  Task<bool> refreshOwnerSessionViaVpnAuth() override { co_return false; }
  std::optional<std::string> token;
};

// Lives outside the fixture because the hook is a plain function without access to it. SetUp
// resets it, or counts would carry over from one test to the next.
int exchanges = 0;

// Stands in for the connection layer's owner exchange: trades the account
// bearer for a tunnel session at the fake service.
Task<bool> exchangeBearer(DesktopOwnerTunnelBootstrap::VpnBlock) {
  // Counted before the exchange is tried, so refused attempts show up as well.
  ++exchanges;
  auto bearer = AppServices::current().ownerSessionAccount()->billingBearerToken();
  json clientInfo = {{"platform", "linux"}};
  // Dereferencing the bearer requires a signed-in account; the tests that get this far set a token
  // first.
  auto result = co_await AppServices::current().authService().exchangeSanctumSession(clientInfo, std::nullopt, *bearer, false);
  co_return result.success;
}

class DesktopOwnerTunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.useApi(service.baseUrl() + "/api/v1");
    NelvoApiFixtures::install(service, fake);
    env.services().useOwnerSessionAccount(account);
    env.services().ownerTunnelBootstrap.ownerExchange = exchangeBearer;
    exchanges = 0;
  }

  AppTestEnv env;
  FakeNelvoService service;
  std::shared_ptr<FakeVpnAccount> fake = std::make_shared<FakeVpnAccount>();
  std::shared_ptr<Account> account = std::make_shared<Account>();
};

}  // namespace

TEST_F(DesktopOwnerTunnelTest, SignedOutOrVpnCredentialRoutingNeedsCredentialsWithoutExchange) {
  auto* auth = &AppServices::current().authService();
  // The account has no token yet, so there is nothing to exchange.
  EXPECT_EQ(runTask(DesktopOwnerTunnelBootstrap::bootstrap(auth, std::nullopt)),
            DesktopOwnerTunnelOutcome::needsCredentials);
  account->token = fake->accountToken;
  // Now a token is there, but the server names VPN credentials as the primary method, and that
  // outranks the signed-in account.
  json vpn = {{"tunnel_auth", {{"primary_method", "vpn_credentials"}}}};
  EXPECT_EQ(runTask(DesktopOwnerTunnelBootstrap::bootstrap(auth, vpn)), DesktopOwnerTunnelOutcome::needsCredentials);
  EXPECT_EQ(exchanges, 0);
  EXPECT_EQ(service.requestCount(), 0u);
}

TEST_F(DesktopOwnerTunnelTest, SignedInAccountExchangesOnceThenKeepsTheSession) {
  auto* auth = &AppServices::current().authService();
  account->token = fake->accountToken;
  // No session exists yet, so this call performs the one exchange. The two calls after it find the
  // session and must leave the count at 1.
  EXPECT_TRUE(runTask(DesktopOwnerTunnelBootstrap::ensureForConnect(auth)));
  EXPECT_EQ(exchanges, 1);
  EXPECT_EQ(runTask(DesktopOwnerTunnelBootstrap::bootstrap(auth, std::nullopt)), DesktopOwnerTunnelOutcome::ready);
  EXPECT_TRUE(runTask(DesktopOwnerTunnelBootstrap::ensureForConnect(auth)));
  EXPECT_EQ(exchanges, 1);
}

// The account looks signed in, but the service does not accept its bearer. The refusal comes back
// as false after a single attempt, with no second exchange.
TEST_F(DesktopOwnerTunnelTest, RefusedExchangeNeedsCredentials) {
  account->token = "not-a-valid-bearer";
  EXPECT_FALSE(runTask(DesktopOwnerTunnelBootstrap::establishTunnel(&AppServices::current().authService(), std::nullopt)));
  EXPECT_EQ(exchanges, 1);
}

}  // namespace nelvo
