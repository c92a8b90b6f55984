/*
 * Runs the account, VPN password and Google sign-in services against fake servers on loopback and
 * checks what they send, store, publish and return. The fixture points the app at the fake
 * service, and the tests then act through AppServices::current(), so account, credential store,
 * auth state and tunnel session are shared within a test. Results are checked on several sides:
 * the returned value, the credential store, the recorded requests and the event log. Events and
 * the sign-out request arrive in the background, so tests run the loop until they show up. After
 * each test the log files are searched for the secrets it used.
 */
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app_services.h"
#include "core/constants/app_constants.h"
#include "core/error_handling/user_facing_errors.h"
#include "core/events/app_event_bus.h"
#include "core/navigation/desktop_entry_routing.h"
#include "core/services/bootstrap/desktop_owner_tunnel_bootstrap.h"
#include "core/services/vpn/vpn_auth_coordinator.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/account/auth_logout_service.h"
#include "core/services/account/signup_router.h"
#include "core/services/account/vpn_password_service.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/auth/desktop_machine_id.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/stable_device_id.h"
#include "core/services/auth/user_mode_store.h"
#include "core/services/social_auth/google_desktop_oauth_flow.h"
#include "core/services/social_auth/google_oauth_config.h"
#include "core/services/social_auth/social_auth_orchestrator.h"
#include "core/utils/app_logger.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "platform/async/run.h"
#include "platform/io/file_util.h"
#include "platform/io/preferences.h"
#include "platform/io/user_dirs.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/nelvo_api_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/refusing_credential_backend.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace nelvo::test;
using json = nlohmann::json;

namespace {

constexpr const char* kMachineId = "77aa0ffee5a1c0ffee5a1c0ffee5a1c0";
constexpr const char* kClientSecret = kGoogleClientSecret;
constexpr const char* kClientId = kGoogleClientId;

// A loopback port no other test process picks at the same time.
int privatePort() {
  // The port field of the zeroed address stays 0, which makes the kernel choose a free port at
  // bind; getsockname then reads back which one. The socket is closed before returning, so the
  // caller can bind the port itself, or use it as an address where nothing answers.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The kernel reports the port in network byte order, while callers put it into URLs and into
  // htons(), so it has to be a host-order number here.
  return ntohs(a.sin_port);
}

// Records sign-in and sign-out events as short strings that a test can compare in one step, for
// example "auth:register:42". Create it just before the action under test, since earlier events
// are not seen. The log is declared before the subscription so that it exists before the handler
// can write to it and outlives it. The handler captures this, so the object must stay where it was
// created.
struct Events {
  std::vector<std::string> log;  // "auth:<source>:<id>" / "out:<scope>:<source>"
  // The bus hands over the base type, so the casts pick out the two kinds of interest; other
  // events match neither cast and leave the log unchanged.
  Subscription sub = AppServices::current().eventBus().subscribe([this](const AppEvent& e) {
    if (auto* a = dynamic_cast<const UserAuthenticatedEvent*>(&e))
      log.push_back("auth:" + a->source + ":" + std::to_string(a->userId));
    if (auto* o = dynamic_cast<const UserSignedOutEvent*>(&e))
      log.push_back(std::string("out:") + (o->scope == AuthSignOutScope::tunnel ? "tunnel" : "account") + ":" +
                    o->source);
  });
};

// Gives a test its own app environment, fake service and fake Google, plus one account user and
// one VPN account whose fields steer the fakes' answers. The environment is declared first, so it
// is built before the fakes and destroyed after them. Changing a field such as
// user->registerStatus in the middle of a test changes the next answer, because the fakes share
// these objects.
class AccountAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // File logging is on from the start so that TearDown has log files to search; without it the
    // search for secrets would prove nothing.
    runTask(AppLogger::setFileLoggingEnabled(true));
    ASSERT_TRUE(writeFileAtomic(env.file("machine-id"), std::string(kMachineId) + "\n"));
    env.useApi(service.baseUrl() + "/api/v1");
    AccountApiFixtures::install(service, user);
    NelvoApiFixtures::install(service, vpn);
    catalogue = lookupAppLocalizations("en");
  }

  // Reads the log files while the environment still exists and looks for each secret as plain
  // text. The list is built here and not in SetUp, so it holds the values as they stand at the end
  // of the test. The account email counts as a secret too. Logging is switched off after the
  // search, and the Google overrides are reset so that the next test starts without them.
  void TearDown() override {
    const std::vector<std::string> secrets = {user->password, user->token, user->email, kClientSecret,
                                              google.idToken, google.code};
    if (auto dir = AppLogger::logDirectoryPath()) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(*dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        for (const auto& secret : secrets)
          EXPECT_EQ(text.str().find(secret), std::string::npos) << secret << " in " << entry.path();
      }
    }
    runTask(AppLogger::setFileLoggingEnabled(false));
    resetGoogleSignIn();
  }

  SecureCredentialStore& store() { return AppServices::current().credentialStore(); }
  AccountAuthService& accounts() { return (*AppServices::current().accountAuthService()); }

  // Asks the backend itself and not the typed getters of the store, so a key that no getter covers
  // still shows up in the comparison.
  std::vector<std::string> storedKeys() {
    std::vector<std::string> keys;
    auto all = runTask(store().backend().readAll());
    for (auto& [k, v] : all.items()) keys.push_back(k);
    return keys;
  }

  // Google: endpoints on loopback, a secrets file beside the "executable",
  // a private callback port and a launcher that follows the redirect.
  std::shared_ptr<RedirectingUrlLauncher> setUpGoogle(bool withSecret = true) {
    return serveGoogleSignIn(env, google, withSecret);
  }

  // Turns the exception of the flow into text, so a test compares one string: the code alone, or
  // code and message joined by a bar, as in "token_exchange_failed|HTTP 400". An unexpected
  // success returns "no failure", which matches none of the expected codes and so fails the test.
  static Task<std::string> googleFailure() {
    try {
      co_await GoogleDesktopOAuthFlow::obtainIdToken();
    } catch (const GoogleDesktopOAuthException& e) {
      co_return e.code() + (e.message() ? "|" + *e.message() : "");
    }
    co_return "no failure";
  }

  AppTestEnv env;
  FakeNelvoService service;
  FakeGoogleOAuth google;
  std::shared_ptr<FakeAccountUser> user = std::make_shared<FakeAccountUser>();
  std::shared_ptr<FakeVpnAccount> vpn = std::make_shared<FakeVpnAccount>();
  std::unique_ptr<AppLocalizations> catalogue;
};

TEST_F(AccountAuthTest, SignInStoresTheTokenAndPublishesTheSession) {
  Events events;
  // The blanks around the email belong to the test: sign-in has to succeed in spite of them.
  auto result = runTask(accounts().loginDashboard("  " + user->email + " ", user->password));
  ASSERT_TRUE(result.success) << result.errorCode.value_or("");
  EXPECT_EQ(result.token, user->token);
  EXPECT_EQ(result.identityKind, SessionIdentityKind::accountOwner);
  EXPECT_TRUE(result.capabilities.manageVpnProfiles);
  EXPECT_EQ(result.nextSteps, std::vector<std::string>{"verify_email"});

  auto sent = service.requests("POST", "/api/v1/auth/login").at(0);
  EXPECT_EQ(sent.json()->value("device_name", ""), "nelvo-mobile");
  // Position 0 is the opening brace, so finding the email key at 1 means it is the first member.
  // The text is searched because a parsed object would no longer show the order in which members
  // were sent.
  EXPECT_EQ(sent.body.find("\"email\""), 1u);  // members in the order email, password, device_name
  EXPECT_LT(sent.body.find("\"password\""), sent.body.find("\"device_name\""));

  EXPECT_EQ(runTask(store().getSanctumToken()), user->token);
  EXPECT_EQ(runTask(store().getAccountUserId()), user->id);
  EXPECT_EQ(runTask(AppServices::current().userModes().getMode()), UserMode::owner);
  EXPECT_TRUE(AppServices::current().authState().accountSignedIn());
  EXPECT_TRUE(AppServices::current().authState().manageVpnProfiles());
  EXPECT_TRUE(accounts().isAuthenticated());
  // The event may arrive after the sign-in task has finished. The loop stops as soon as something
  // is logged, and 30 seconds is the upper limit, not a fixed wait.
  runLoopUntil([&] { return !events.log.empty(); }, Millis(30000));
  EXPECT_EQ(events.log, std::vector<std::string>{"auth:login_dashboard:42"});

  // A new process finds the stored session.
  env.restart();
  // accounts() looks the service up on each call, so this reaches the instance made by the
  // restart. Its signed-in state can then come only from what was stored, and the bearer on the
  // request below shows that the token was read back.
  runTask(accounts().initialize());
  EXPECT_TRUE(accounts().isAuthenticated());
  EXPECT_TRUE(AppServices::current().authState().accountSignedIn());
  auto me = runTask(accounts().fetchMe());
  ASSERT_TRUE(me);
  EXPECT_EQ(me->user.id, 42);
  EXPECT_EQ(service.requests("GET", "/api/v1/auth/me").at(0).header("Authorization"), "Bearer " + user->token);
}

TEST_F(AccountAuthTest, WrongPasswordShowsTheCatalogueTextNotTheServerText) {
  auto result = runTask(accounts().loginDashboard(user->email, "wrong"));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.errorCode, "invalid_credentials");
  // The server's message and the error code both go in, and the text for the code has to win. The
  // search for "SQL" below guards against server internals reaching the screen.
  std::string shown = UserFacingErrors::auth(*catalogue, catalogue->errValidationGeneric(), result.message,
                                             result.errorCode, result.validationErrors, true);
  EXPECT_EQ(shown, catalogue->errInvalidCredentials());
  EXPECT_EQ(shown.find("SQL"), std::string::npos);
  EXPECT_FALSE(runTask(store().getSanctumToken()));
  EXPECT_FALSE(AppServices::current().authState().accountSignedIn());
}

// A success status alone must not open a session. Login, registration and social sign-in each get
// an answer without a token, and each has to report a failure and leave the store and the
// signed-in state untouched.
TEST_F(AccountAuthTest, SuccessWithoutATokenIsNoSession) {
  user->omitToken = true;
  auto login = runTask(accounts().loginDashboard(user->email, user->password));
  EXPECT_FALSE(login.success);
  EXPECT_EQ(login.errorCode, "connection_failed");
  auto reg = runTask(accounts().registerAccount(user->email, "Bob", "pw12345678", "pw12345678", "bob.vpn"));
  EXPECT_FALSE(reg.success);
  EXPECT_EQ(reg.message, "Could not create account. Check your connection.");
  auto social = runTask(accounts().signInWithSocial("id-token", std::nullopt));
  EXPECT_FALSE(social.success);
  EXPECT_EQ(social.errorCode, "connection_failed");
  EXPECT_FALSE(runTask(store().getSanctumToken()));
  EXPECT_FALSE(accounts().isAuthenticated());
  EXPECT_FALSE(AppServices::current().authState().accountSignedIn());
}

TEST_F(AccountAuthTest, RegistrationNeedsStatus201) {
  // A 200 with an otherwise usable answer is still a failure for registration, and the token in it
  // must not be stored.
  user->registerStatus = 200;
  auto wrong = runTask(accounts().registerAccount(user->email, "Bob", "pw12345678", "pw12345678", " bob.vpn "));
  EXPECT_FALSE(wrong.success);
  EXPECT_EQ(wrong.message, "Request failed");
  EXPECT_FALSE(runTask(store().getSanctumToken()));

  auto taken = runTask(accounts().registerAccount(user->email, "Bob", "pw12345678", "pw12345678", "taken"));
  EXPECT_FALSE(taken.success);
  EXPECT_EQ(taken.errorCode, "vpn_username_taken");
  EXPECT_EQ(taken.usernameSuggestions, (std::vector<std::string>{"taken1", "taken2"}));

  user->registerStatus = 201;
  // Subscribing after the two failed attempts limits the log to the successful one, so a single
  // entry is expected.
  Events events;
  auto ok = runTask(accounts().registerAccount(user->email, "Bob", "pw12345678", "pw12345678", " bob.vpn "));
  ASSERT_TRUE(ok.success);
  EXPECT_EQ(ok.vpnUsername, "bob.vpn");
  EXPECT_EQ(runTask(store().getSanctumToken()), user->token);
  // Registration stores the account token but no VPN password, so code that runs after it cannot
  // count on finding one.
  EXPECT_FALSE(runTask(store().getVpnPassword()));
  // This route has been called three times by now, and the last request belongs to the success.
  // The blanks typed around the username are gone from what was sent.
  auto body = service.requests("POST", "/api/v1/auth/register").back().json().value();
  EXPECT_EQ(body["vpn_username"], "bob.vpn");
  EXPECT_EQ(body["platform"], "linux");
  runLoopUntil([&] { return !events.log.empty(); }, Millis(30000));
  EXPECT_EQ(events.log, std::vector<std::string>{"auth:register:42"});
}

TEST_F(AccountAuthTest, UsernameCheckOfBlanksSendsNothingAndResendNeedsASignIn) {
  // A blank name is an answered question and not an error: the result is a success that says "not
  // available". The request count at the end covers this call and the resend, both of which must
  // be settled without the network.
  auto check = runTask(accounts().checkVpnUsername("   "));
  EXPECT_TRUE(check.success);
  EXPECT_FALSE(check.available);
  auto resend = runTask(accounts().resendVerification());
  EXPECT_FALSE(resend.success);
  EXPECT_EQ(resend.errorCode, "not_authenticated");
  EXPECT_EQ(resend.message, "Sign in required");
  EXPECT_EQ(service.requestCount(), 0u);
}

// Every account call picks its header set: the standard set, the bearer on
// account-scoped calls, a body type only with a body, and the sign-out call
// with nothing but "Accept" and the bearer.
TEST_F(AccountAuthTest, EachAccountCallSendsItsHeaderSet) {
  // Order matters in this sequence: signing in first supplies the token that fetchMe and
  // resendVerification need, and logout comes last because it drops that token. The sign-out
  // request leaves in the background, hence the wait before the requests are inspected.
  ASSERT_TRUE(runTask(accounts().loginDashboard(user->email, user->password)).success);
  runTask(accounts().forgotPassword(user->email));
  runTask(accounts().checkVpnUsername("bob.vpn"));
  ASSERT_TRUE(runTask(accounts().fetchMe()));
  runTask(accounts().resendVerification());
  runTask(accounts().logout());
  runLoopUntil([&] { return !service.requests("POST", "/api/v1/auth/logout").empty(); }, Millis(30000));

  const std::optional<std::string> none;
  const std::string bearer = "Bearer " + user->token;
  struct Case {
    const char* method;
    const char* path;
    std::optional<std::string> xClient, contentType, authorization;
  } cases[] = {
      {"POST", "/api/v1/auth/login", "mobile", "application/json", none},
      {"POST", "/api/v1/auth/forgot-password", "mobile", "application/json", none},
      {"GET", "/api/v1/auth/vpn-username/check", "mobile", none, none},
      {"GET", "/api/v1/auth/me", "mobile", none, bearer},
      {"POST", "/api/v1/auth/resend-verification", "mobile", none, bearer},
      {"POST", "/api/v1/auth/logout", none, none, bearer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto sent = service.requests(c.method, c.path);
    ASSERT_FALSE(sent.empty());
    // Both sides are optionals, so an expected value of none demands that the header is missing,
    // not just empty. For logout this means no X-Client, and for login it means no Authorization.
    EXPECT_EQ(sent[0].header("X-Client"), c.xClient);
    // A POST without body still goes out with an empty body, which the HTTP
    // client labels as octet-stream; what matters is no JSON type without JSON.
    if (c.contentType) {
      EXPECT_EQ(sent[0].header("Content-Type"), c.contentType);
    } else {
      EXPECT_NE(sent[0].header("Content-Type"), "application/json");
      EXPECT_TRUE(sent[0].body.empty());
    }
    EXPECT_EQ(sent[0].header("Authorization"), c.authorization);
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
    // The User-Agent is checked along with X-Client because both belong to the standard header
    // set, which the sign-out call leaves out.
    if (c.xClient) {
      EXPECT_EQ(sent[0].header("User-Agent"), "NelvoVPN-Mobile");
    }
  }
  EXPECT_EQ(service.requests("GET", "/api/v1/auth/vpn-username/check")[0].queryParam("vpn_username"), "bob.vpn");
}

// Each failure reaches the caller as one ApiError, and the fields screens read
// (message, error code, validation errors) say the same.
TEST_F(AccountAuthTest, FailuresCarryOneApiErrorThatAgreesWithTheFields) {
  // One row per way a call can fail. The status is set for the kinds http and refused; an
  // unreachable service and an unreadable body leave it empty, even though the unreadable one
  // arrived with a 200. Those two share the code "connection_failed" and carry no message, so the
  // kind is what tells them apart.
  struct Case {
    const char* name;
    std::optional<FakeResponse> answer;  // none: the service is not reachable
    ApiErrorKind kind;
    std::optional<int> status;
    std::optional<std::string> code;
    std::optional<std::string> message;
  };
  const std::vector<std::pair<std::string, std::string>> jsonType = {{"Content-Type", "application/json"}};
  // The refused row shows how the fields are filled: the status is 200, but success is false, so
  // the call fails, "locked" becomes the code, and the missing message is replaced by "Request
  // failed". The 502 page has no JSON to take a code from, so its code stays empty.
  const Case cases[] = {
      {"unreachable", std::nullopt, ApiErrorKind::network, std::nullopt, "connection_failed", std::nullopt},
      {"validation", FakeResponse{422, jsonType, R"({"message":"Invalid","error_code":"validation_failed",)"
                                                  R"("errors":{"email":["The email is invalid."]}})"},
       ApiErrorKind::http, 422, "validation_failed", "Invalid"},
      {"HTML error page", FakeResponse{502, {{"Content-Type", "text/html"}}, "<html>Bad gateway</html>"},
       ApiErrorKind::http, 502, std::nullopt, "Request failed"},
      {"refused inside a 200", FakeResponse{200, jsonType, R"({"success":false,"error":"locked"})"},
       ApiErrorKind::refused, 200, "locked", "Request failed"},
      {"200 that is not JSON", FakeResponse{200, {}, "<html>maintenance</html>"}, ApiErrorKind::malformed,
       std::nullopt, "connection_failed", std::nullopt},
  };
  const std::string reachable = service.baseUrl() + "/api/v1";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer) {
      // The address is set again in each reachable row because the unreachable row points it
      // elsewhere, and the routes are cleared so that the answer of the previous row cannot be
      // served again.
      AppConstants::setApiBaseUrlForTesting(reachable);
      service.clearRoutes();
      service.on("POST", "/api/v1/auth/login", *c.answer);
    } else {
      // privatePort() has already closed its socket, so nothing listens there and the connection
      // is refused instead of timing out.
      AppConstants::setApiBaseUrlForTesting("http://127.0.0.1:" + std::to_string(privatePort()) + "/api/v1");
    }
    auto r = runTask(accounts().loginDashboard(user->email, user->password));
    EXPECT_FALSE(r.success);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind, c.kind);
    EXPECT_EQ(r.error->httpStatus, c.status);
    EXPECT_EQ(r.errorCode, c.code);
    // The result repeats the parts of its error as plain fields. These comparisons keep the two in
    // step, so a caller may read either one.
    EXPECT_EQ(r.error->code, r.errorCode);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.error->message, r.message);
    EXPECT_EQ(r.error->validationErrors, r.validationErrors);
  }
  // Five rows, one of which never reaches the service, leave four requests. A higher count would
  // mean that a failed sign-in had been sent again.
  EXPECT_EQ(service.requests("POST", "/api/v1/auth/login").size(), 4u);

  // Refused before sending: no account token.
  AppConstants::setApiBaseUrlForTesting(reachable);
  // None of the sign-ins above succeeded, so there is no token to send and the service refuses by
  // itself.
  auto password = runTask(AppServices::current().vpnPasswordService().resetPrimaryPassword());
  ASSERT_TRUE(password.error);
  EXPECT_EQ(password.error->kind, ApiErrorKind::refused);
  EXPECT_EQ(password.errorCode, "not_authenticated");
  EXPECT_TRUE(service.requests("POST", "/api/v1/vpn/reset-password").empty());
}

TEST_F(AccountAuthTest, FullSignOutEndsTunnelThenAccountAndKeepsOnlyTheDeviceId) {
  // Resolving the device id first puts it into the store; it is the one key that has to survive
  // the full sign-out.
  runTask(AppServices::current().stableDeviceId().resolve());
  ASSERT_TRUE(runTask(accounts().loginDashboard(user->email, user->password)).success);
  ASSERT_TRUE(runTask(AppServices::current().authService().authenticate(vpn->username, vpn->password)).success);
  auto deviceId = runTask(store().readGeneric("stable_device_id"));
  ASSERT_TRUE(deviceId);
  // Subscribed after both sign-ins, so the log holds sign-out events alone and their order can be
  // compared directly.
  Events events;
  runTask(AppServices::current().authLogoutService().performFullLogout());
  runLoopUntil([&] { return events.log.size() >= 2; }, Millis(30000));
  EXPECT_EQ(events.log, (std::vector<std::string>{"out:tunnel:logout", "out:account:logout"}));
  // Comparing the complete key list means that a credential added later and forgotten at sign-out
  // makes this fail.
  EXPECT_EQ(storedKeys(), std::vector<std::string>{"stable_device_id"});
  EXPECT_EQ(runTask(store().readGeneric("stable_device_id")), deviceId);
  EXPECT_FALSE(runTask(AppServices::current().userModes().getMode()));
  EXPECT_FALSE(AppServices::current().authState().accountSignedIn());
  EXPECT_FALSE(accounts().isAuthenticated());
  // The token is revoked at the service in the background.
  runLoopUntil([&] { return !service.requests("POST", "/api/v1/auth/logout").empty(); }, Millis(30000));
  auto revoke = service.requests("POST", "/api/v1/auth/logout");
  ASSERT_EQ(revoke.size(), 1u);
  EXPECT_EQ(revoke[0].header("Authorization"), "Bearer " + user->token);
  EXPECT_TRUE(revoke[0].body.empty());

  // Signed out already: no event, no request.
  service.clearRequests();
  runTask(AppServices::current().authLogoutService().performFullLogout());
  // Absence cannot be waited for, so the loop runs for a short while to give a stray event or
  // background request the chance to appear before the counts are checked.
  runLoopFor(Millis(100));
  EXPECT_EQ(events.log.size(), 2u);
  EXPECT_EQ(service.requestCount(), 0u);
}

TEST_F(AccountAuthTest, SameAccountAgainDropsOldVpnStateOnlyWhileATunnelSessionIsHeld) {
  ASSERT_TRUE(runTask(accounts().loginDashboard(user->email, user->password)).success);
  // Planted directly in the store, so no tunnel session exists yet. The next sign-in of the same
  // account therefore leaves the password alone.
  runTask(store().saveVpnCredentials(user->email, "vpn-pw", "bob.vpn"));
  ASSERT_TRUE(runTask(accounts().loginDashboard(user->email, user->password)).success);
  EXPECT_EQ(runTask(store().getVpnPassword()), "vpn-pw");

  // From here a tunnel session is held, which is the one difference from the sign-in above. The
  // next sign-in must drop both the stored VPN password and the session.
  ASSERT_TRUE(runTask(AppServices::current().authService().authenticate(vpn->username, vpn->password)).success);
  ASSERT_TRUE(AppServices::current().authService().getSessionData());
  ASSERT_TRUE(runTask(accounts().loginDashboard(user->email, user->password)).success);
  EXPECT_FALSE(runTask(store().getVpnPassword()));
  EXPECT_FALSE(AppServices::current().authService().getSessionData());
}

// Signing out of the account alone removes the token but leaves the email and user id in the
// store, unlike the full sign-out, after which the device id is the only key left.
TEST_F(AccountAuthTest, AccountScopeSignOutKeepsTheEmailAndUserId) {
  ASSERT_TRUE(runTask(accounts().loginDashboard(user->email, user->password)).success);
  runTask(accounts().logout());
  EXPECT_FALSE(runTask(store().getSanctumToken()));
  EXPECT_EQ(runTask(store().getUserEmail()), user->email);
  EXPECT_EQ(runTask(store().getAccountUserId()), user->id);
}

// Where the entry gate sends the user, over this run's account and state.
EntryDestination entryFrom(AuthService& tunnel) {
  AppServices& services = AppServices::current();
  return runTask(DesktopEntryRouting::resolveDestination(&tunnel, *services.accountAuthService(), services.authState()));
}

TEST_F(AccountAuthTest, EntryRoutingFromWhatTheLastRunLeft) {
  auto& auth = AppServices::current().authService();
  // With nothing stored, the gate leads to the sign-in screen; this is the baseline for the second
  // half.
  EXPECT_EQ(entryFrom(auth), EntryDestination::unifiedLoginScreen);

  ASSERT_TRUE(runTask(auth.authenticate(vpn->username, vpn->password)).success);
  env.restart();
  service.clearRequests();
  // The restart replaces the services, so the service has to be fetched again and the earlier
  // reference must not be used from here on.
  auto& reloaded = AppServices::current().authService();
  runTask(reloaded.initialize());
  EXPECT_EQ(entryFrom(reloaded), EntryDestination::mainScreen);
  // The main screen is reached from the stored session alone, so launching does not depend on the
  // service being reachable.
  EXPECT_EQ(service.requestCount(), 0u);
}

// At launch the stored VPN credentials go through the VPN auth coordinator,
// which only exchanges an account session: without an account they lead to
// sign-in, right or wrong, and nothing is sent.
TEST_F(AccountAuthTest, StoredCredentialsWithoutAccountLeadToSignIn) {
  auto& auth = AppServices::current().authService();
  for (const std::string& password : {std::string("not-the-password"), vpn->password}) {
    // The credentials are written straight to the store without calling authenticate(), so there
    // is a password but no tunnel session. The empty email matches a device that has no account.
    runTask(store().saveVpnCredentials("", password, vpn->username));
    EXPECT_EQ(entryFrom(auth), EntryDestination::unifiedLoginScreen);
  }
  EXPECT_EQ(service.requestCount(), 0u);
}

TEST_F(AccountAuthTest, GoogleSignInOnLoopbackYieldsTheIdTokenAndAnAccountSession) {
  auto launcher = setUpGoogle();
  // The launcher first delivers a callback with this wrong state and then the genuine one. The
  // flow must answer the first with 400 and keep listening; giving up there would let another
  // local program end a sign-in.
  launcher->forgedStateFirst = "forged-state-from-another-program";
  std::string idToken = runTask(GoogleDesktopOAuthFlow::obtainIdToken(), Millis(30000));
  EXPECT_EQ(idToken, google.idToken);
  // The forged callback got the failure page and the run went on.
  EXPECT_EQ(*launcher->callbackStatuses, (std::vector<int>{400, 200}));

  ASSERT_EQ(launcher->launched.size(), 1u);
  auto auth = google.service.requests("GET", "/o/oauth2/v2/auth").at(0);
  EXPECT_EQ(auth.queryParam("code_challenge_method"), "S256");
  EXPECT_EQ(auth.queryParam("scope"), "openid email profile");
  EXPECT_EQ(auth.queryParam("prompt"), "select_account");
  EXPECT_EQ(auth.queryParam("state")->size(), 43u);
  // The redirect address in the request has to be the one the flow listens on, otherwise the
  // browser would deliver the code somewhere else.
  EXPECT_EQ(auth.queryParam("redirect_uri"), GoogleDesktopOAuthFlow::redirectUri());
  EXPECT_EQ(auth.queryParam("client_id"), kClientId);
  auto token = google.service.requests("POST", "/token").at(0);
  // rfind with start position 0 is a prefix test, so a charset after the media type would still
  // pass.
  EXPECT_EQ(token.header("Content-Type").value_or("").rfind("application/x-www-form-urlencoded", 0), 0u);
  EXPECT_NE(token.body.find("grant_type=authorization_code"), std::string::npos);
  EXPECT_NE(token.body.find("code_verifier="), std::string::npos);
  EXPECT_NE(token.body.find(std::string("client_id=") + kClientId), std::string::npos) << token.body;

  SocialAuthOrchestrator orchestrator{AccountAuthSocialBackend(AppServices::current().accountAuthService())};
  // The blank passed as username must count as no username: the request below may not contain the
  // vpn_username member at all, and the name in the result comes from the service.
  auto result = runTask(orchestrator.authenticate(idToken, SocialAuthPathPolicy::plan(std::nullopt), " "));
  ASSERT_TRUE(result.success());
  EXPECT_EQ(user->lastIdToken, google.idToken);
  EXPECT_FALSE(service.requests("POST", "/api/v1/auth/social/google").at(0).json()->contains("vpn_username"));
  EXPECT_EQ(result.result.vpnUsername, user->vpnUsername);
  EXPECT_EQ(runTask(store().getSanctumToken()), user->token);
  EXPECT_EQ(runTask(AppServices::current().userModes().getMode()), UserMode::owner);
  EXPECT_FALSE(result.result.isNewUser);

  // The callback port is free again.
  user->socialStatus = 201;
  // This second run needs the same callback port. Had the first run kept it, this one would end
  // with loopback_bind_failed and no token. The 201 set above is what makes the following sign-in
  // report a new user.
  EXPECT_EQ(runTask(GoogleDesktopOAuthFlow::obtainIdToken(), Millis(30000)), google.idToken);
  EXPECT_TRUE(runTask(accounts().signInWithSocial(google.idToken)).isNewUser);
}

TEST_F(AccountAuthTest, GoogleSignInRefusesToStartWithoutAClientId) {
  // Test programs are built without a client id, like a build that sets none.
  EXPECT_EQ(GoogleOAuthConfig::clientId(), "");
  // Unset, empty and blank ids must be treated alike, so a value made of spaces cannot slip
  // through as a client id.
  for (std::optional<std::string> id : {std::optional<std::string>(), std::optional<std::string>(""),
                                        std::optional<std::string>("  ")}) {
    auto launcher = setUpGoogle();
    // This has to follow setUpGoogle(), which supplies a working id of its own; in the other order
    // the test would start a normal sign-in.
    GoogleOAuthConfig::setClientIdForTesting(id);
    const int port = privatePort();
    GoogleDesktopOAuthFlow::setLoopbackPortForTesting(port);
    const std::string failure = runTask(googleFailure());
    // The text before the bar is the code. The message after it must name the build setting, so
    // that whoever made the build learns how to supply the id.
    EXPECT_EQ(failure.substr(0, failure.find('|')), "missing_client_id");
    EXPECT_NE(failure.find("-DNELVO_GOOGLE_CLIENT_ID="), std::string::npos) << failure;
    EXPECT_TRUE(launcher->launched.empty());
    // Nothing was bound: the callback port is still free.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // The bind succeeds only if the flow has left the port alone, which shows that the id is
    // checked before the listener is opened.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  EXPECT_EQ(google.service.requestCount(), 0u);
}

TEST_F(AccountAuthTest, GoogleFailuresCarryTheirCodes) {
  // No secrets file: nothing bound, nothing opened.
  auto launcher = setUpGoogle(false);
  // The comparison stops after 21 characters, the length of the code, because a message may follow
  // it.
  EXPECT_EQ(runTask(googleFailure()).substr(0, 21), "missing_client_secret");
  EXPECT_TRUE(launcher->launched.empty());

  // A busy port.
  launcher = setUpGoogle();
  int port = privatePort();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Binding and listening here keeps the port occupied while the flow tries to take it. The port
  // is handed over after setUpGoogle(), which would otherwise put its own in place. The browser
  // must stay closed, since no callback could be received.
  ASSERT_EQ(::listen(fd, 1), 0);
  GoogleDesktopOAuthFlow::setLoopbackPortForTesting(port);
  EXPECT_EQ(runTask(googleFailure()).substr(0, 20), "loopback_bind_failed");
  EXPECT_TRUE(launcher->launched.empty());
  ::close(fd);

  // The token endpoint refuses; then answers without an id token.
  launcher = setUpGoogle();
  // The status alone produces the message, so 400 gives "HTTP 400" after the bar. It goes back to
  // 200 below because the missing id token can be noticed only in an accepted answer.
  google.tokenStatus = 400;
  EXPECT_EQ(runTask(googleFailure(), Millis(30000)), "token_exchange_failed|HTTP 400");
  google.tokenStatus = 200;
  google.omitIdToken = true;
  EXPECT_EQ(runTask(googleFailure(), Millis(30000)), "token_missing_id_token");

  // No browser.
  launcher = setUpGoogle();
  // Set to null after setUpGoogle(), which installs a launcher. The rest of the setup is complete,
  // so the failure can come only from opening the browser.
  env.services().googleOAuth.urlLauncher = nullptr;
  EXPECT_EQ(runTask(googleFailure()), "browser_launch_failed");
}

TEST_F(AccountAuthTest, GoogleWaitEndsAfter300Seconds) {
  auto launcher = setUpGoogle();
  // The page is opened but no callback follows, which leaves the flow waiting. The virtual clock
  // lets that wait run out without the test spending the time for real.
  launcher->doRedirect = false;
  ScopedVirtualClock clock;
  EXPECT_EQ(runTask(googleFailure(), Millis(30000)), "callback_timeout");
  EXPECT_EQ(launcher->launched.size(), 1u);
}

TEST_F(AccountAuthTest, VpnPasswordChangeKeepsTheDeviceInStep) {
  auto& passwords = AppServices::current().vpnPasswordService();
  auto signedOut = runTask(passwords.changePassword("old", "new-pw-1", "new-pw-1", std::nullopt));
  EXPECT_EQ(signedOut.errorCode, "not_authenticated");
  EXPECT_EQ(service.requests("POST", "/api/v1/vpn/change-password").size(), 0u);

  ASSERT_TRUE(runTask(accounts().loginDashboard(user->email, user->password)).success);
  // The queued answer serves one request; the following calls reach the fake's own handler again,
  // which compares the old password with user->vpnPassword.
  service.enqueue("POST", "/api/v1/vpn/change-password",
                  FakeResponse::json(422, {{"message", "The password is too short."},
                                           {"errors", {{"password", {"too short"}}}}}));
  auto refused = runTask(passwords.changePassword("old", "x", "x", std::nullopt));
  EXPECT_FALSE(refused.success);
  // The answer has a message and field errors but no error code, so the service fills in a general
  // one. Callers can then count on a code being there after a refusal.
  EXPECT_EQ(refused.errorCode, "request_failed");
  EXPECT_EQ(refused.httpStatus, 422);
  ASSERT_TRUE(refused.validationErrors);
  EXPECT_EQ(refused.validationErrors->at(0).first, "password");

  auto wrong = runTask(passwords.changePassword("not-it", "new-pw-1", "new-pw-1", std::nullopt));
  EXPECT_FALSE(wrong.success);
  EXPECT_EQ(wrong.httpStatus, 422);
  // The same new password as in the refused call, now with the right old one. After success both
  // the service and the local store must hold it, or the next connection would use the old one.
  auto changed = runTask(passwords.changePassword(user->vpnPassword, "new-pw-1", "new-pw-1", std::nullopt));
  EXPECT_TRUE(changed.success);
  EXPECT_EQ(user->vpnPassword, "new-pw-1");
  EXPECT_FALSE(changed.localResyncFailed);
  EXPECT_EQ(runTask(store().getVpnPassword()), "new-pw-1");
  auto sent = service.requests("POST", "/api/v1/vpn/change-password").back();
  EXPECT_EQ(sent.header("Authorization"), "Bearer " + user->token);

  service.on("POST", "/api/v1/vpn/reset-password",
             FakeResponse::json(200, {{"message", "Reset."},
                                      {"credentials_reveal_available", true},
                                      {"data", {{"credentials_reveal_available", false}}}}));
  auto reset = runTask(passwords.resetPrimaryPassword());
  EXPECT_TRUE(reset.success);
  EXPECT_EQ(reset.message, "Reset.");
  EXPECT_FALSE(reset.errorCode);
  // The reset sends an empty JSON object and not an empty body.
  EXPECT_EQ(service.requests("POST", "/api/v1/vpn/reset-password").back().body, "{}");
}

// The service takes the new VPN password but this device cannot store it:
// the change is reported as made and as not stored, and the tunnel session
// minted with the old password does not live on. Disconnected, a new one is
// asked for at once; connected, it goes, and the next connect asks for one.
TEST_F(AccountAuthTest, AVpnPasswordThisDeviceCannotStoreStillRenewsTheTunnelSession) {
  auto& passwords = AppServices::current().vpnPasswordService();
  auto& auth = AppServices::current().authService();
  auto& connection = AppServices::current().connectionStateStore();
  ASSERT_TRUE(runTask(accounts().loginDashboard(user->email, user->password)).success);
  // Ties the VPN account to the signed-in user so that the exchange below accepts the account
  // token and yields a session with the current config token.
  vpn->accountToken = user->token;
  vpn->username = user->vpnUsername;
  ASSERT_TRUE(runTask(AppServices::current().vpnAuthCoordinator().exchangeOwnerSanctumSession()).success);
  ASSERT_TRUE(auth.currentSession());
  ASSERT_EQ(auth.currentSession()->configToken, vpn->configToken);
  const std::string oldPassword = user->vpnPassword;
  // The backend works on the same credential directory, so what was stored before stays readable
  // while writes of the VPN password can be refused. It is put in place after the sign-in and the
  // exchange, so that their own writes still go through.
  auto refusing = std::make_shared<VpnPasswordRefusingBackend>(env.credentialDir(), nullptr);
  store().useBackend(refusing);
  auto exchanges = [this] { return service.requests("POST", "/api/v1/vpn/session").size(); };

  // Disconnected.
  vpn->configToken = "cfg-token-after-change";
  std::size_t before = exchanges();
  auto changed = runTask(passwords.changePassword(oldPassword, "new-pw-1", "new-pw-1", vpn->profileId));
  EXPECT_TRUE(changed.success);
  EXPECT_TRUE(changed.newPasswordNotStored);
  EXPECT_TRUE(changed.localResyncFailed);
  // The counter holds the refusals still to come, so 0 confirms that the write was attempted and
  // refused. Without this check the flags above could have been set for another reason.
  EXPECT_EQ(refusing->refusals, 0);
  EXPECT_EQ(user->vpnPassword, "new-pw-1");
  EXPECT_NE(runTask(store().getVpnPassword()), std::optional<std::string>("new-pw-1"));
  // Counted as a difference from before, because the setup has already made an exchange of its
  // own. One more means that the renewal happened once.
  EXPECT_EQ(exchanges(), before + 1);
  ASSERT_TRUE(auth.currentSession());
  EXPECT_EQ(auth.currentSession()->configToken, std::string("cfg-token-after-change"));

  // Connected: no new session while the tunnel runs; the next connect asks.
  connection.commit(VpnConnectionState::connected, VpnStage::connecting, VpnStage::connected);
  // Arms a single further refusal, this time with the tunnel connected.
  refusing->refusals = 1;
  vpn->configToken = "cfg-token-next-connect";
  before = exchanges();
  auto again = runTask(passwords.changePassword("new-pw-1", "new-pw-2", "new-pw-2", vpn->profileId));
  EXPECT_TRUE(again.success);
  EXPECT_TRUE(again.newPasswordNotStored);
  EXPECT_EQ(user->vpnPassword, "new-pw-2");
  // The old session is dropped although no replacement was requested. The unchanged count below
  // shows that renewal is left to the next connect.
  EXPECT_FALSE(auth.currentSession());
  EXPECT_EQ(exchanges(), before);
  connection.commit(VpnConnectionState::disconnected, VpnStage::connected, VpnStage::disconnected);
  // Disconnected again and without a session, the connect step has to fetch one itself, which
  // accounts for the one extra request and the new token.
  EXPECT_TRUE(runTask(DesktopOwnerTunnelBootstrap::ensureForConnect(&auth)));
  EXPECT_EQ(exchanges(), before + 1);
  ASSERT_TRUE(auth.currentSession());
  EXPECT_EQ(auth.currentSession()->configToken, std::string("cfg-token-next-connect"));

  // Stored as it should be (connected, so no new session replaces what was
  // stored), nothing is flagged.
  connection.commit(VpnConnectionState::connected, VpnStage::connecting, VpnStage::connected);
  // The armed refusal has been used up, so this write goes through and neither flag may be set.
  auto stored = runTask(passwords.changePassword("new-pw-2", "new-pw-3", "new-pw-3", vpn->profileId));
  EXPECT_TRUE(stored.success);
  EXPECT_FALSE(stored.newPasswordNotStored);
  EXPECT_FALSE(stored.localResyncFailed);
  EXPECT_EQ(runTask(store().getVpnPassword()), std::string("new-pw-3"));
  connection.commit(VpnConnectionState::disconnected, VpnStage::connected, VpnStage::disconnected);
}

TEST_F(AccountAuthTest, ProvisioningWaitPollsWhilePendingForAtMostAMinute) {
  ASSERT_TRUE(runTask(accounts().loginDashboard(user->email, user->password)).success);
  int refreshed = 0;
  // Pending set and the profile not ready is the combination that keeps the wait polling; the
  // answer stays the same throughout, so only the time limit can end it.
  auto pending = FakeResponse::json(200, {{"data", {{"user", {{"id", 42}}}, {"provisioning_pending", true},
                                                    {"vpn", {{"profile_ready", false}}}}}});
  service.on("GET", "/api/v1/auth/me", pending);
  // Drops the requests made so far, so that the count below covers the polls alone.
  service.clearRequests();
  {
    ScopedVirtualClock clock;
    auto start = clock->monotonicNow();
    ProvisioningCoordinator coordinator(AppServices::current().accountAuthService(), [&refreshed]() -> Task<void> {
      ++refreshed;
      return readyVoid();
    });
    auto last = runTask(coordinator.waitUntilConnectable(SignupProvisioningFields{}), Millis(30000));
    // Running out of time still returns the last answer, not an empty one. The caller has to ask
    // isProfileConnectable() to learn whether the wait succeeded.
    ASSERT_TRUE(last);
    EXPECT_FALSE(ProvisioningCoordinator::isProfileConnectable(last));
    auto waited = clock->monotonicNow() - start;
    // The bounds leave room for the final poll to overrun the minute slightly. Thirty requests in
    // just over 60 seconds come to about one every two seconds, so changing the interval or the
    // limit means changing these numbers as well.
    EXPECT_GE(waited, std::chrono::seconds(60));
    EXPECT_LT(waited, std::chrono::seconds(63));
    EXPECT_EQ(service.requests("GET", "/api/v1/auth/me").size(), 30u);
    runTask(coordinator.refreshServerListAfterSignup());
    // The wait itself does not refresh the server list; the single count comes from the explicit
    // call above.
    EXPECT_EQ(refreshed, 1);
  }
  // Neither pending nor ready: one look and no more.
  service.clearRequests();
  service.on("GET", "/api/v1/auth/me", FakeResponse::json(200, {{"data", {{"user", {{"id", 42}}}}}}));
  // A null refresh callback is enough here because this coordinator is never asked to refresh. The
  // answer has neither a pending flag nor a profile, so waiting longer could change nothing and
  // one request must do.
  ProvisioningCoordinator once(AppServices::current().accountAuthService(), nullptr);
  runTask(once.waitUntilConnectable(SignupProvisioningFields{}));
  EXPECT_EQ(service.requests("GET", "/api/v1/auth/me").size(), 1u);
}

}  // namespace

}  // namespace nelvo
