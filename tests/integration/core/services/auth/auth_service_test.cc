/*
 * Runs sign-in, session exchange and guarded billing calls through the app's services against a
 * fake HTTP service. The fixture points the app at that service, installs its standard answers and
 * turns file logging on; its tear-down searches the logs for the test's secrets. Billing tests put
 * an owner session over a signed-out account and, where they need a bearer, fill it by a VPN
 * sign-in. Checks look at both ends: the requests the fake service recorded and what the
 * credential store or disk holds.
 */
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "app_services.h"
#include "core/constants/app_constants.h"
#include "core/events/app_event_bus.h"
#include "core/services/account/account_owner_api_guard.h"
#include "core/services/account/owner_billing_session.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/auth/desktop_machine_id.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/stable_device_id.h"
#include "core/services/auth/user_mode_store.h"
#include "core/utils/app_logger.h"
#include "platform/async/run.h"
#include "platform/io/file_util.h"
#include "platform/io/preferences.h"
#include "platform/io/user_dirs.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/nelvo_api_fixtures.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace nelvo::test;
using json = nlohmann::json;

namespace {

constexpr const char* kAuthMachineId = "5a1c0ffee5a1c0ffee5a1c0ffee5a1c0";

// An account without a token: `token` starts empty and initialize() loads nothing. With it
// underneath, a bearer that the owner session hands out can't have come from the account.
class SignedOutAccount : public AccountTokenSource {
 public:
  std::optional<std::string> currentToken() const override { return token; }
  Task<void> initialize() override { co_return; }
  std::optional<std::string> token;
};

// What the connection layer does to renew the owner session: exchange the
// current bearer for a tunnel session and take the owner session it carries.
Task<VpnAuthResult> exchangeWithCurrentBearer() {
  // The cast is unchecked. It holds because signedOutOwner() has installed an OwnerBillingSession
  // as the owner session account.
  auto session = std::static_pointer_cast<OwnerBillingSession>(AppServices::current().ownerSessionAccount());
  VpnAuthResult out;
  auto bearer = session->billingBearerToken();
  if (!bearer) co_return out;
  json clientInfo = json::object();
  clientInfo["platform"] = "linux";
  std::string token = *bearer;
  auto result = co_await AppServices::current().authService().exchangeSanctumSession(clientInfo, std::nullopt, token, false);
  // Must finish before the function returns: the guard repeats the refused call with the session's
  // bearer, which is the new one only once the context is applied.
  if (result.profileContext) co_await session->applyVpnProfileContext(*result.profileContext);
  out.success = result.success;
  out.failure = result.failure;
  out.profileContext = result.profileContext;
  co_return out;
}

class AuthServiceTest : public ::testing::Test {
 protected:
  // Logging goes on first, so that what the test does is written where TearDown looks.
  void SetUp() override {
    runTask(AppLogger::setFileLoggingEnabled(true));
    ASSERT_TRUE(AppLogger::logDirectoryPath());
    ASSERT_TRUE(writeFileAtomic(env.file("machine-id"), std::string(kAuthMachineId) + "\n"));
    env.useApi(service.baseUrl() + "/api/v1");
    NelvoApiFixtures::install(service, account);
    service.on("GET", "/api/v1/billing/summary",
               FakeResponse::json(200, {{"success", true}, {"data", {{"plan", "yearly"}}}}));
  }

  void TearDown() override {
    // No secret of these tests may reach a log file.
    const std::vector<std::string> secrets = {account->password, account->accountToken, account->email,
                                              account->configToken, "owner-sess-"};
    // The last entry of the list is only a prefix, so it catches an owner session token that
    // starts with it, whichever one the service handed out.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(*AppLogger::logDirectoryPath())) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      for (const auto& secret : secrets) {
        EXPECT_EQ(text.str().find(secret), std::string::npos) << secret << " in " << entry.path();
      }
    }
    runTask(AppLogger::setFileLoggingEnabled(false));
  }

  // A fresh process: no service, store or identifier in memory.
  void resetServices() { env.restart(); }

  // Builds the session on the current credential store, so what it saves can be read back through
  // AppServices, and installs it as the owner session account, which exchangeWithCurrentBearer()
  // relies on.
  std::shared_ptr<OwnerBillingSession> signedOutOwner() {
    auto session = std::make_shared<OwnerBillingSession>(std::make_shared<SignedOutAccount>(),
                                                          AppServices::current().credentialStore(),
                                                          AppServices::current().userModes());
    env.services().useOwnerSessionAccount(session);
    return session;
  }

  // Signs in with the VPN credentials and takes the owner session of the answer.
  void takeOwnerSession(const std::shared_ptr<OwnerBillingSession>& session) {
    // The ASSERTs leave only this helper, not the test that called it, and need it to return void.
    auto result = runTask(AppServices::current().authService().authenticate(account->username, account->password));
    ASSERT_TRUE(result.success) << result.message.value_or("");
    ASSERT_TRUE(result.profileContext);
    runTask(session->applyVpnProfileContext(*result.profileContext));
    ASSERT_TRUE(session->isUsingOwnerSessionBearer());
  }

  // Static, so its address can be handed to the guard, which calls it again with the new bearer
  // after a renewal. The bearer is taken by value because a reference could dangle across the
  // co_await.
  static Task<HttpResponse> billingCall(std::string bearer) {
    HttpRequest r;
    r.url = AppConstants::apiUrl("/billing/summary");
    r.headers = {{"Authorization", "Bearer " + bearer}, {"Accept", "application/json"}};
    co_return co_await HttpClient::shared().send(std::move(r));
  }

  std::string allFileBytes() { return env.dir().allFileBytes(); }

  AppTestEnv env;
  FakeNelvoService service;
  std::shared_ptr<FakeVpnAccount> account = std::make_shared<FakeVpnAccount>();
};

TEST_F(AuthServiceTest, AuthenticateKeepsTheSessionWithoutEmailAndThePasswordOnlyEncrypted) {
  std::vector<std::string> sources;
  auto sub = AppServices::current().eventBus().subscribeToType<TunnelSessionEstablishedEvent>(
      [&](const TunnelSessionEstablishedEvent& e) { sources.push_back(e.source); });

  auto result = runTask(AppServices::current().authService().authenticate(account->username, account->password));
  ASSERT_TRUE(result.success) << result.message.value_or("");
  ASSERT_TRUE(result.data);
  EXPECT_EQ(result.data->accountId, 7);

  auto request = service.lastRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->path, "/api/v1/vpn/auth");
  EXPECT_EQ(request->header("Content-Type"), "application/json");
  EXPECT_EQ(request->header("Accept"), "application/json");
  EXPECT_FALSE(request->header("Authorization"));
  EXPECT_FALSE(request->header("X-Client"));

  auto& store = AppServices::current().credentialStore();
  auto stored = runTask(store.getTunnelSessionJson());
  ASSERT_TRUE(stored);
  auto storedJson = json::parse(*stored);
  // The field checks cover the obvious places; the search of the raw text for the password also
  // covers a nested field. The password has its own store entry, read separately below.
  EXPECT_FALSE(storedJson["user"].contains("email"));
  EXPECT_FALSE(storedJson.contains("password"));
  EXPECT_EQ(stored->find(account->password), std::string::npos);
  EXPECT_EQ(runTask(store.getVpnPassword()), account->password);
  EXPECT_EQ(runTask(store.getVpnUsername()), account->username);
  // Nowhere on disk in clear: not in the preferences, not in any other file.
  EXPECT_EQ(allFileBytes().find(account->password), std::string::npos);
  EXPECT_EQ(allFileBytes().find(account->email), std::string::npos);

  EXPECT_TRUE(AppServices::current().authState().tunnelActive());
  // The event need not have been delivered when authenticate() returns, so the loop runs until one
  // arrives, for at most 30 seconds.
  runLoopUntil([&] { return !sources.empty(); }, Millis(30000));
  EXPECT_EQ(sources, std::vector<std::string>{"vpn_auth"});

  // After a restart the session comes back with its password.
  resetServices();
  runTask(AppServices::current().authService().initialize());
  auto session = AppServices::current().authService().getSessionData();
  ASSERT_TRUE(session);
  // The stored session JSON was shown above to hold no password, so this value has to be joined in
  // from its own store entry.
  EXPECT_EQ(session->password, account->password);
  EXPECT_TRUE(AppServices::current().authService().isAuthenticated());
}

TEST_F(AuthServiceTest, RefusedCredentialsStoreNothing) {
  auto result = runTask(AppServices::current().authService().authenticate(account->username, "wrong-password"));
  EXPECT_FALSE(result.success);
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->reason, VpnAuthFailureReason::invalidCredentials);
  EXPECT_EQ(result.message, "Invalid credentials");
  // A refusal must leave neither a stored session nor one in memory, or a restart could bring up a
  // sign-in that never succeeded.
  EXPECT_FALSE(runTask(AppServices::current().credentialStore().getTunnelSessionJson()));
  EXPECT_FALSE(AppServices::current().authService().getSessionData());

  // Replaces the standing answer with a 401 whose body is not JSON. With no message to take from
  // it, the text falls back to the status code.
  service.on("POST", "/api/v1/vpn/auth", FakeResponse{401, {}, "<html>nope</html>"});
  auto garbled = runTask(AppServices::current().authService().authenticate(account->username, account->password));
  EXPECT_EQ(garbled.message, "Server error: 401");
}

TEST_F(AuthServiceTest, GuardWithoutBearerAnswersUnauthenticatedWithoutCalling) {
  auto session = signedOutOwner();
  auto response = runTask(AccountOwnerApiGuard::send(session, &AuthServiceTest::billingCall));
  // The guard makes this 401 itself, in the shape of a server answer, so callers handle one kind
  // of refusal. The zero count below proves that no request went out.
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(response.header("content-type"), "application/json");
  EXPECT_EQ(json::parse(response.body)["error_code"], "UNAUTHENTICATED");
  EXPECT_EQ(service.requestCount(), 0u);
}

TEST_F(AuthServiceTest, RefusedOwnerSessionIsRenewedOnceAndTheCallRetriedOnce) {
  auto session = signedOutOwner();
  takeOwnerSession(session);
  std::string firstToken = *session->ownerToken();
  env.services().ownerBilling.storedCredentialAuthenticator = &exchangeWithCurrentBearer;
  service.clearRequests();
  // enqueue() answers one call and then the standing 200 applies again: first call 401, one
  // exchange, second call 200. That makes two billing requests and one session request.
  service.enqueue("GET", "/api/v1/billing/summary", NelvoApiFixtures::unauthenticated());

  auto response = runTask(AccountOwnerApiGuard::send(session, &AuthServiceTest::billingCall));
  EXPECT_EQ(response.status, 200);
  auto calls = service.requests("GET", "/api/v1/billing/summary");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer " + firstToken);
  EXPECT_NE(calls[1].header("Authorization"), calls[0].header("Authorization"));
  EXPECT_EQ(calls[1].header("Authorization"), "Bearer " + *session->ownerToken());
  EXPECT_EQ(service.requests("POST", "/api/v1/vpn/session").size(), 1u);

  // The exchange leaves no VPN password behind, and without stored VPN
  // credentials there is nothing to renew with: the refusal stands.
  EXPECT_FALSE(runTask(AppServices::current().credentialStore().getVpnPassword()));
  service.clearRequests();
  service.enqueue("GET", "/api/v1/billing/summary", NelvoApiFixtures::unauthenticated());
  EXPECT_EQ(runTask(AccountOwnerApiGuard::send(session, &AuthServiceTest::billingCall)).status, 401);
  EXPECT_EQ(service.requests("GET", "/api/v1/billing/summary").size(), 1u);
  EXPECT_EQ(service.requests("POST", "/api/v1/vpn/session").size(), 0u);

  // Refused again after a renewal: still only one renewal and one retry.
  runTask(AppServices::current().credentialStore().saveVpnPassword(account->password));
  service.clearRequests();
  // on() changes the standing answer, where enqueue() refused just one call, so the retry meets a
  // 401 too. That second refusal is final, which keeps the guard from looping.
  service.on("GET", "/api/v1/billing/summary", NelvoApiFixtures::unauthenticated());
  auto refused = runTask(AccountOwnerApiGuard::send(session, &AuthServiceTest::billingCall));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(service.requests("GET", "/api/v1/billing/summary").size(), 2u);
  EXPECT_EQ(service.requests("POST", "/api/v1/vpn/session").size(), 1u);
}

TEST_F(AuthServiceTest, OwnerSessionHeaderSlidesTheEnd) {
  auto session = signedOutOwner();
  takeOwnerSession(session);
  auto before = *session->ownerExpiresAt();

  service.on("GET", "/api/v1/billing/summary",
             FakeResponse{200, {{"X-Owner-Session-Expires-In", " 7200 "}}, R"({"success":true})"});
  auto response = runTask(AccountOwnerApiGuard::send(session, &AuthServiceTest::billingCall));
  ASSERT_EQ(response.status, 200);
  auto slid = *session->ownerExpiresAt();
  // The header counts seconds from the moment of the answer, and the spaces around 7200 must be
  // ignored. The clock is read again here, a little after the session read it, hence the 5 second
  // tolerance.
  auto expected = WallTimes::now() + std::chrono::seconds(7200);
  EXPECT_GT(slid, before);
  EXPECT_LT(std::chrono::abs(slid - expected), std::chrono::seconds(5));
  auto stored = runTask(AppServices::current().credentialStore().getOwnerSessionExpiresAt());
  ASSERT_TRUE(stored);
  EXPECT_EQ(WallTimes::toEpochMs(*stored), WallTimes::toEpochMs(slid));

  // Zero, a negative number and text are no usable lifetime. The end must stay exactly at `slid`,
  // since taking "0" or "-5" at its word would end a live session.
  for (const char* ignored : {"0", "-5", "soon"}) {
    service.on("GET", "/api/v1/billing/summary",
               FakeResponse{200, {{"x-owner-session-expires-in", ignored}}, R"({"success":true})"});
    runTask(AccountOwnerApiGuard::send(session, &AuthServiceTest::billingCall));
    EXPECT_EQ(*session->ownerExpiresAt(), slid) << ignored;
  }
}

TEST_F(AuthServiceTest, DeviceIdSentIsNotTheMachineIdAndSurvivesRestarts) {
  auto session = signedOutOwner();
  takeOwnerSession(session);
  // Looks up the services on each call, so it works before and after the restart. It returns the
  // id from the recorded request body, which is what really went out.
  auto exchange = [&]() {
    std::string deviceId = runTask(AppServices::current().stableDeviceId().resolve());
    json clientInfo = {{"platform", "linux"}, {"version", AppConstants::appVersion()}, {"device_id", deviceId}};
    auto result = runTask(AppServices::current().authService().exchangeSanctumSession(clientInfo, 11,
                                                                         *session->billingBearerToken(), false));
    EXPECT_TRUE(result.success) << result.message.value_or("");
    auto body = service.requests("POST", "/api/v1/vpn/session").back().json();
    EXPECT_EQ((*body)["profile_id"], 11);
    // With false as the last argument the key is left out, not sent as false.
    EXPECT_FALSE(body->contains("takeover"));
    return (*body)["client_info"]["device_id"].get<std::string>();
  };
  std::string first = exchange();
  EXPECT_NE(first, kAuthMachineId);
  EXPECT_EQ(first.find(std::string(kAuthMachineId).substr(0, 12)), std::string::npos);
  EXPECT_TRUE(std::regex_match(first, std::regex("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$")));

  // Nothing resolved before is in memory now, so an equal id must come from disk or be derived
  // again the same way.
  resetServices();
  env.services().useOwnerSessionAccount(session);
  EXPECT_EQ(exchange(), first);

  // The exchange committed a session without a password in the store.
  EXPECT_FALSE(runTask(AppServices::current().credentialStore().getVpnPassword()));
  EXPECT_EQ(runTask(AppServices::current().credentialStore().getAccountUserId()), 7);
}

}  // namespace

}  // namespace nelvo
