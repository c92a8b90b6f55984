/*
 * Drives the tunnel session through its life with the app's own services against a fake HTTP
 * service: sign-in, expiry, clearing, migration of an old record, account mismatch, bearer
 * exchange and start-up hydration. The fixture points the API at the fake service and hooks a
 * recording monitor into the auth service, so a test can compare the monitor's counters, the
 * credential store, the auth state and the requests sent. Part of the work goes on after a call
 * has returned and needs the event loop to turn, which is why actions and checks are separated by
 * runTask, runLoopFor or runLoopUntil.
 */
#include <gtest/gtest.h>

#include "app_services.h"
#include "core/constants/app_constants.h"
#include "core/events/app_event_bus.h"
#include "core/services/account/account_owner_api_guard.h"
#include "core/services/account/owner_billing_session.h"
#include "core/services/auth/auth_bootstrap.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/tunnel_session_storage.h"
#include "core/services/auth/user_mode_store.h"
#include "platform/async/delay.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/io/preferences.h"
#include "platform/io/user_dirs.h"
#include "tests/fakes/nelvo_api_fixtures.h"
#include "tests/fakes/app_test_env.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace nelvo::test;
using json = nlohmann::json;

namespace {

// Keeps a tally of the calls and does nothing else, so a test can tell a single notice from a
// repeated one and see the arguments it came with.
class RecordingMonitor : public TunnelSessionMonitor {
 public:
  void scheduleMonitoring(AuthService&) override { ++scheduled; }
  void cancelMonitoring() override { ++cancelled; }
  Task<void> onTunnelSessionExpired(std::string source, bool alreadyCleared) override {
    expired.emplace_back(source, alreadyCleared);
    co_return;
  }
  int scheduled = 0;
  int cancelled = 0;
  std::vector<std::pair<std::string, bool>> expired;
};

// An account whose sign-in state is simply whether token is non-empty. The counters show whether
// the code under test initialized it or asked it for a refresh.
class CountingAccount : public OwnerSessionAccount {
 public:
  Task<void> initialize() override {
    ++initialized;
    // Suspends after counting, so a second caller can arrive while the first initialization is
    // still under way. If this finished at once, the overlap test would no longer test an overlap.
    co_await nextTurn();
  }
  bool isAuthenticated() const override { return !token.empty(); }
  bool hasValidOwnerSession() const override { return false; }
  bool isUsingOwnerSessionBearer() const override { return false; }
  std::optional<std::string> billingBearerToken() const override {
    if (token.empty()) return std::nullopt;
    return token;
  }
  Task<void> applyOwnerSessionSlideFromHeaders(HttpHeaders) override { co_return; }
  Task<bool> refreshOwnerSessionViaVpnAuth() override {
    // Reports success, so a caller that did refresh would have every reason to send its request
    // again; the zero count in the refusal test therefore means that no refresh was tried.
    ++refreshes;
    co_return true;
  }
  std::string token;
  int initialized = 0;
  int refreshes = 0;
};

class TunnelSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before any test signs in, so the scheduling caused by authenticate is already
    // counted.
    monitor = std::make_shared<RecordingMonitor>();
    AppServices::current().authService().setTunnelSessionMonitor(monitor);
    env.useApi(service.baseUrl() + "/api/v1");
    NelvoApiFixtures::install(service, account);
  }
  SecureCredentialStore& store() { return AppServices::current().credentialStore(); }

  // Declared first, hence built before and destroyed after the fake service, the account and the
  // monitor.
  AppTestEnv env;
  FakeNelvoService service;
  std::shared_ptr<FakeVpnAccount> account = std::make_shared<FakeVpnAccount>();
  std::shared_ptr<RecordingMonitor> monitor;
};

TEST_F(TunnelSessionTest, ExpiredSessionIsDroppedOnReadAndTheMonitorToldOnce) {
  account->configTokenTtl = 1;
  ASSERT_TRUE(runTask(AppServices::current().authService().authenticate(account->username, account->password)).success);
  auto& auth = AppServices::current().authService();
  EXPECT_EQ(monitor->scheduled, 1);
  // Fresh: handed out once without a check.
  EXPECT_TRUE(auth.getSessionData());
  // Outlasts the token lifetime of 1 set above by a small margin: 1100 ms against 1000 ms.
  runLoopFor(Millis(1100));
  EXPECT_FALSE(auth.getSessionData());
  // The read itself returns without a session at once; the monitor is told from the event loop, so
  // the notice has to be waited for.
  runLoopUntil([&] { return !monitor->expired.empty(); }, Millis(30000));
  ASSERT_EQ(monitor->expired.size(), 1u);
  // The second value tells the monitor that the session is already cleared, so it need not clear
  // it again.
  EXPECT_EQ(monitor->expired[0], std::make_pair(std::string("getSessionData"), true));
  EXPECT_FALSE(auth.getSessionData());
  // The stored record goes later than the session in memory. The result of the wait is not checked
  // here; the expectation after it turns a timeout into a failure.
  runLoopUntil([&] { return !runTask(store().getTunnelSessionJson()); }, Millis(30000));
  EXPECT_FALSE(runTask(store().getTunnelSessionJson()));
}

TEST_F(TunnelSessionTest, ClearingPublishesTheSignOutOnlyWhenASessionWasHeld) {
  std::vector<std::string> sources;
  auto sub = AppServices::current().eventBus().subscribeToType<UserSignedOutEvent>(
      [&](const UserSignedOutEvent& e) { sources.push_back(e.source); });
  // No session is held yet, so this call must publish nothing. An event from it would add a second
  // entry to sources and break the comparison below.
  AppServices::current().authService().clearTunnelSession();
  ASSERT_TRUE(runTask(AppServices::current().authService().authenticate(account->username, account->password)).success);
  AppServices::current().authService().clearTunnelSession(TunnelSessionClearReason::expired);
  runLoopUntil([&] { return !sources.empty(); }, Millis(30000));
  // Leaves time for a surplus event to arrive; without it the test could end before a second
  // sign-out is seen.
  runLoopFor(Millis(50));
  EXPECT_EQ(sources, std::vector<std::string>{"expired"});
  EXPECT_FALSE(AppServices::current().authState().tunnelActive());
}

// Loading moves the record from the preferences to the credential store and splits it: the session
// in memory keeps the password, the stored JSON loses it along with the user's email, and the
// password gets its own entry.
TEST_F(TunnelSessionTest, StoredRecordWithLegacyPasswordIsRewrittenWithoutIt) {
  json legacy = account->tunnelSessionData(false);
  legacy["password"] = "legacy-pw";
  Preferences::instance().setString("nelvo_session", legacy.dump());
  runTask(AppServices::current().authService().initialize());
  auto session = AppServices::current().authService().getSessionData();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->password, "legacy-pw");
  // The old copy has to go, since it holds the password in plain JSON.
  EXPECT_FALSE(Preferences::instance().containsKey("nelvo_session"));
  auto stored = json::parse(*runTask(store().getTunnelSessionJson()));
  EXPECT_FALSE(stored.contains("password"));
  EXPECT_FALSE(stored["user"].contains("email"));
  EXPECT_EQ(runTask(store().getVpnPassword()), "legacy-pw");
  EXPECT_TRUE(AppServices::current().authState().tunnelActive());
  EXPECT_EQ(AppServices::current().authState().tunnelAccountId(), 7);
}

TEST_F(TunnelSessionTest, SessionOfAnotherAccountIsClearedAsStale) {
  ASSERT_TRUE(runTask(AppServices::current().authService().authenticate(account->username, account->password)).success);
  // Overwrites only the stored account id. The session in memory stays as it was, so the two now
  // disagree: 8 against 7.
  runTask(store().saveAccountUserId(8));  // the session says account 7
  EXPECT_FALSE(runTask(AppServices::current().authService().hasValidOwnerTunnelSession()));
  EXPECT_FALSE(runTask(AppServices::current().authService().hasValidTunnelSessionForOps()));
  EXPECT_TRUE(runTask(AppServices::current().authService().invalidateStaleOwnerTunnelSession()));
  EXPECT_FALSE(AppServices::current().authService().currentSession());
  // The return value says whether something was cleared: true for the stale session above, false
  // now that none is left.
  EXPECT_FALSE(runTask(AppServices::current().authService().invalidateStaleOwnerTunnelSession()));
}

// Three answers to the same exchange: a refusal wrapped in a successful HTTP reply, a grant, and a
// gateway error without JSON.
TEST_F(TunnelSessionTest, ExchangeWithoutConnectRightsIsRefusedAndCommitsNothing) {
  service.on("POST", "/api/v1/vpn/session", [](const FakeRequest&) {
    // Both the HTTP status and the success field look good here; vpn_connect_available alone makes
    // this a refusal, and NO_PRIMARY_PROFILE becomes profileNotReady.
    return FakeResponse::json(200, {{"success", true},
                                    {"data", {{"vpn_connect_available", false},
                                              {"failure_reason", "NO_PRIMARY_PROFILE"},
                                              {"is_primary", true}}}});
  });
  // The last argument ends up as takeover in the request body, which is checked below.
  auto result = runTask(AppServices::current().authService().exchangeSanctumSession(json::object(), std::nullopt, "b", true));
  EXPECT_FALSE(result.success);
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failure->reason, VpnAuthFailureReason::profileNotReady);
  // The profile context is handed over even though the exchange failed, so a caller can still use
  // it.
  ASSERT_TRUE(result.profileContext);
  EXPECT_TRUE(json::parse(service.lastRequest()->body)["takeover"].get<bool>());
  EXPECT_FALSE(AppServices::current().authService().currentSession());

  service.on("POST", "/api/v1/vpn/session", FakeResponse::json(200, {{"success", true},
                                                                     {"data", {{"vpn", {{"can_connect", true}}},
                                                                               {"user", {{"username", " bob "}}}}}}));
  // This reply grants the right in another form, as can_connect inside vpn. The user name is
  // trimmed before it is stored: " bob " becomes "bob".
  auto allowed = runTask(AppServices::current().authService().exchangeSanctumSession(json::object(), std::nullopt, "b", false));
  EXPECT_TRUE(allowed.success);
  EXPECT_EQ(runTask(store().getVpnUsername()), "bob");

  service.on("POST", "/api/v1/vpn/session", FakeResponse{502, {}, "bad gateway"});
  // The body cannot be parsed, so the message is built from the HTTP status.
  auto broken = runTask(AppServices::current().authService().exchangeSanctumSession(json::object(), std::nullopt, "b", false));
  EXPECT_EQ(broken.message, "Server error: 502");
}

// A 401 for the account's own token goes back to the caller as it is: one request and no refresh.
TEST_F(TunnelSessionTest, RefusalUnderTheAccountTokenIsNotRetried) {
  auto accountSession = std::make_shared<CountingAccount>();
  accountSession->token = "acct";
  service.on("GET", "/api/v1/billing/summary", NelvoApiFixtures::unauthenticated());
  int calls = 0;
  auto request = [&calls](std::string bearer) -> Task<HttpResponse> {
    ++calls;
    return HttpClient::shared().get(AppConstants::apiUrl("/billing/summary"), {{"Authorization", "Bearer " + bearer}});
  };
  auto response = runTask(AccountOwnerApiGuard::send(accountSession, request));
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(accountSession->refreshes, 0);
}

TEST_F(TunnelSessionTest, OverlappingHydrationsRunOnce) {
  auto accountSession = std::make_shared<CountingAccount>();
  env.services().useOwnerSessionAccount(accountSession);
  int finished = 0;
  // The counter is a parameter and not a capture, because a coroutine keeps its parameters in its
  // own frame while captures stay in the lambda object.
  auto hydrate = [](int* counter) -> Task<void> {
    co_await AuthBootstrap::ensureHydrated(AppServices::current().authService(),
                                                   AppServices::current().ownerSessionAccount());
    ++*counter;
  };
  // Both are started before the loop is waited on, so the second meets the first one's unfinished
  // initialization and must share it.
  spawn(hydrate(&finished));
  spawn(hydrate(&finished));
  ASSERT_TRUE(runLoopUntil([&] { return finished == 2; }, Millis(30000)));
  EXPECT_EQ(accountSession->initialized, 1);
  EXPECT_TRUE(AppServices::current().authState().hydrated());
  // A call after hydration has finished must not initialize the account again either, so the count
  // stays at 1.
  runTask(AuthBootstrap::ensureHydrated(AppServices::current().authService(),
                                                   AppServices::current().ownerSessionAccount()));
  EXPECT_EQ(accountSession->initialized, 1);
}

}  // namespace

}  // namespace nelvo
