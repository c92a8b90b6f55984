// Google sign-in from the sign-in screen in the real root view: the texts for
// every way a token source or the service refuses, where a success goes and
// how often, what a throwing attempt does over an earlier session, the
// section's button (its two forms, busy, no sources), and one whole sign-in
// through the browser and loopback flow, started by clicking the button.
#include "app_services.h"
#include "ui/screens/auth/auth_social_sign_in_section.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ads/analytics_service.h"
#include "core/exceptions/app_exception.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/user_mode_store.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "core/services/social_auth/google_oauth_config.h"
#include "core/onboarding/nelvo_onboarding_store.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/async/completer.h"
#include "platform/async/spawn.h"
#include "platform/io/preferences.h"
#include "platform/ui/form_field.h"
#include "platform/ui/navigator.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/nelvo_api_fixtures.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/ui/root_view_bed.h"
#include "tests/ui/startup_test_support.h"
#include "tests/ui/ui/screens/auth/signed_out_app_test.h"
#include "ui/screens/auth/auth_screen_layout.h"
#include "ui/screens/auth/social_auth_flow.h"
#include "ui/screens/auth/sign_up_screen.h"
#include "ui/screens/auth/social_sign_in_actions.h"
#include "ui/screens/auth/unified_login_screen.h"

namespace nelvo {
namespace {

using platform::Screen;
using platform::Task;
using platform::runTask;
using startuptest::pumpRealUntil;
using json = nlohmann::json;
using test::FakeResponse;

// The one endpoint that takes the id token. Counting the requests to it tells whether an attempt
// got past the token source.
constexpr const char* kSocialPath = "/api/v1/auth/social/google";

// A token source that answers what the test scripts (and may throw it),
// optionally only once the test opens its gate.
class ScriptedTokenSource : public SocialAuthTokenSource {
 public:
  // Runs anew for each call. It may return a token, return nothing or throw, which covers the
  // three ways a source can end.
  std::function<std::optional<std::string>()> answer = [] { return std::optional<std::string>("google-id-token-1"); };
  // Without a value the source answers straight away; with one, obtainIdToken() waits until the
  // test completes it.
  std::optional<platform::Completer<void>> gate;
  int calls = 0;

  Task<std::optional<std::string>> obtainIdToken() override {
    // Counted before the wait, so a call that is still held at the gate already shows in `calls`.
    ++calls;
    if (gate) co_await gate->wait();
    // An exception from `answer` is raised inside the coroutine and so reaches whoever awaits the
    // token, like the failure of a real source.
    co_return answer();
  }
  Task<void> signOut() override { co_return; }
};

// What the analytics hooks would have reported; `throwOn` makes the hook of
// that name fail (a failure in the middle of an attempt).
struct AnalyticsLog {
  std::vector<AnalyticsEvent> events;
  std::string throwOn;
  // The sink is global and captures `this`, so only one log can be active at a time and it must
  // stay where it was created. The destructor takes the sink out again before the object goes.
  AnalyticsLog() {
    AnalyticsService::setSinkForTesting([this](const AnalyticsEvent& e) {
      // Recorded before the throw, so last() also finds the event whose hook failed.
      events.push_back(e);
      if (e.name == throwOn) throw std::runtime_error("hook failed: " + e.name);
    });
  }
  ~AnalyticsLog() { AnalyticsService::setSinkForTesting(nullptr); }
  // Searches from the newest event backwards and gives no value when the name was not reported.
  std::optional<json> last(const std::string& name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->name == name) return it->parameters;
    return std::nullopt;
  }
};

json refusal(const std::string& code, const std::string& message) {
  return json{{"success", false}, {"error_code", code}, {"message", message}};
}

// Starts from the signed-out app and adds two things: a count of how often the main screen is
// built, and a way to run one sign-in attempt with a scripted source in place of the browser.
class GoogleSignInTest : public SignedOutAppTest {
 protected:
  void SetUp() override {
    SignedOutAppTest::SetUp();
    // Keeps the builder that the base SetUp() installed, so the wrapper below can count and then
    // call it. The copy has to be taken before the assignment, or the wrapper would call itself.
    auto buildMain = env.services().entryScreens.mainScreen;
    env.services().entryScreens.mainScreen = [this, buildMain] {
      ++mainScreensBuilt;
      return buildMain();
    };
  }
  void TearDown() override { test::resetGoogleSignIn(); }

  AuthSocialSignInSection* section() {
    return uitest::findNamed<AuthSocialSignInSection>(screen(), AuthSocialSignInSection::kName);
  }

  // One attempt from the screen's Google section with the screen's own
  // handlers, as the section's button runs it; true once it has ended.
  bool attemptWith(std::shared_ptr<SocialAuthTokenSource> source, std::optional<std::string> vpnUsername = std::nullopt) {
    UnifiedLoginScreen* s = screen();
    // Shared with the coroutine, which may still be running when the wait below gives up; a plain
    // local would be gone by then.
    auto done = std::make_shared<bool>(false);
    platform::spawn(runAttempt(section(), s, std::move(source), std::move(vpnUsername), done));
    // False when the time ran out first. Callers assert on it, so a hanging attempt fails there
    // and not at some later check.
    const bool ended = pumpRealUntil([&] { return *done; }, 30000);
    uitest::settle();
    return ended;
  }
  // A static coroutine with its arguments by value: the source, the username and the flag live in
  // its frame for as long as the attempt runs.
  static Task<void> runAttempt(Gtk::Widget* section, UnifiedLoginScreen* s, std::shared_ptr<SocialAuthTokenSource> source,
                               std::optional<std::string> vpnUsername, std::shared_ptr<bool> done) {
    // The handlers forward to the screen's own methods, so its error text, collision action and
    // busy state change as they do after a press of the button.
    SocialSignInActions::ErrorCode onCode = [s](std::optional<std::string> c) { s->onSocialErrorCode(std::move(c)); };
    SocialSignInActions::ErrorMessage onMessage = [s](std::optional<std::string> m) {
      s->onSocialErrorMessage(std::move(m));
    };
    SocialSignInActions::BusyChanged onBusy = [s](bool b) { s->onSocialBusyChanged(b); };
    Task<void> work = SocialSignInActions::signIn(section, SocialAuthEntryContext::signIn, std::move(onCode),
                                                  std::move(onMessage), std::move(onBusy), std::move(source),
                                                  std::move(vpnUsername));
    // An exception leaving signIn() would skip the next line and `done` would stay false.
    // attemptWith() returning true therefore also proves that nothing escaped.
    co_await std::move(work);
    *done = true;
  }

  // Counts builds, not visible screens, so a main screen that was opened twice shows even when the
  // second covers the first.
  int mainScreensBuilt = 0;
};

// Feeds each way a token source can fail through one and the same screen. For each it compares
// what the user reads with the code that analytics gets, which is finer than the text.
TEST_F(GoogleSignInTest, EveryTokenSourceFailureReadsItsCatalogueText) {
  struct Case {
    std::string name;
    std::function<std::optional<std::string>()> answer;
    std::optional<std::string> text;  // none: the attempt ends quietly
    std::string reportedCode;         // of the analytics failure ("" when none)
  };
  // Makes an answer that throws the desktop flow's exception. The code is kept as a pointer, which
  // holds because the callers pass string literals.
  auto desktop = [](const char* code) {
    return [code]() -> std::optional<std::string> { throw GoogleDesktopOAuthException(code, "detail"); };
  };
  const std::string connection = en().errConnectionFailed();
  const std::string google = en().errGoogleSignInFailed();
  // Failures around the browser and the loopback callback read as a connection problem; the
  // remaining errors read as a failed Google sign-in, even "network_error". No token at all ends
  // quietly, while an empty one is an error of its own. In "ApiException: 10: dev error" the
  // status is cut from the message and joined to the code: "sign_in_failed/10".
  const std::vector<Case> cases = {
      {"no token", [] { return std::optional<std::string>(); }, std::nullopt, ""},
      {"loopback_bind_failed", desktop("loopback_bind_failed"), connection, "loopback_bind_failed"},
      {"callback_timeout", desktop("callback_timeout"), connection, "callback_timeout"},
      {"callback_missing_code", desktop("callback_missing_code"), connection, "callback_missing_code"},
      {"callback_error", desktop("callback_error"), connection, "callback_error"},
      {"browser_launch_failed", desktop("browser_launch_failed"), connection, "browser_launch_failed"},
      {"callback_state_mismatch", desktop("callback_state_mismatch"), google, "callback_state_mismatch"},
      {"missing_client_secret", desktop("missing_client_secret"), google, "missing_client_secret"},
      {"token_exchange_failed", desktop("token_exchange_failed"), google, "token_exchange_failed"},
      {"token_missing_id_token", desktop("token_missing_id_token"), google, "token_missing_id_token"},
      {"plugin error",
       []() -> std::optional<std::string> { throw PlatformException("sign_in_failed", "ApiException: 10: dev error"); },
       google, "sign_in_failed/10"},
      {"plugin error without status",
       []() -> std::optional<std::string> { throw PlatformException("network_error", "offline"); }, google,
       "network_error"},
      {"any other error", []() -> std::optional<std::string> { throw std::runtime_error("socket closed"); }, google,
       "sdk_error"},
      {"empty token", [] { return std::optional<std::string>(""); }, google, "missing_id_token"},
  };
  ASSERT_NE(startSignedOut(), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new log for each case, so last() cannot find the failure of the case before.
    AnalyticsLog analytics;
    auto source = std::make_shared<ScriptedTokenSource>();
    source->answer = c.answer;
    ASSERT_TRUE(attemptWith(source));
    EXPECT_FALSE(screen()->busy());
    EXPECT_FALSE(section()->busy());
    // errorText() gives an empty string when nothing is shown, so the next line also compares the
    // optional itself and tells no message from an empty one.
    EXPECT_EQ(errorText(), c.text.value_or(""));
    EXPECT_EQ(screen()->errorMessage(), c.text);
    const auto failure = analytics.last("auth_social_failure");
    // No failure event counts as an empty code, which is what the quiet case expects.
    EXPECT_EQ(failure ? (*failure)["error_code"].get<std::string>() : std::string(), c.reportedCode);
    if (failure) {
      EXPECT_EQ((*failure)["failure_step"], "google_sdk");
    }
  }
  EXPECT_TRUE(service.requests("POST", kSocialPath).empty()) << "no id token, no account call";
  EXPECT_FALSE(mainShown());
  EXPECT_EQ(runTask(AppServices::current().userModes().getMode()), std::optional<UserMode>(UserMode::owner));
}

// Provider messages may carry a user's address. The test follows two of them and expects the code
// and the status in the log, but neither the address there nor any line on standard output.
TEST_F(GoogleSignInTest, ProviderErrorTextsReachOnlyTheRedactingLog) {
  ASSERT_NE(startSignedOut(), nullptr);
  startuptest::LiveLog log;
  // One plugin error and one general exception, because the two are logged by different lines;
  // both messages contain the same address.
  const std::vector<std::function<std::optional<std::string>()>> failures = {
      []() -> std::optional<std::string> {
        throw PlatformException("sign_in_failed", "ApiException: 12 for bob.owner@example.test");
      },
      []() -> std::optional<std::string> { throw std::runtime_error("refused for bob.owner@example.test"); },
  };
  for (const auto& failure : failures) {
    auto source = std::make_shared<ScriptedTokenSource>();
    source->answer = failure;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(attemptWith(source));
    // Ends the capture within the round, so each failure is checked against its own output.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("SocialAuthFlow"), std::string::npos) << printed;
  }
  // This line comes from the second failure. Once it has arrived, the line of the first one is
  // expected to be there too and needs no wait of its own.
  ASSERT_TRUE(pumpRealUntil([&] { return log.has("SocialAuthFlow SDK error"); }, 30000)) << log.all();
  // The status 12 is taken out of the message; the rest of that message does not go along.
  EXPECT_TRUE(log.has("SocialAuthFlow SDK PlatformException code=sign_in_failed apiStatus=12")) << log.all();
  EXPECT_EQ(log.all().find("bob.owner@example.test"), std::string::npos) << log.all();
}

TEST_F(GoogleSignInTest, ServiceRefusalsReadTheirTextsAndTheCollisionReturnsToTheEmailForm) {
  struct Case {
    int status;
    std::string body;
    std::string text;
    bool collision;
  };
  // The first code has blanks around it and mixed case, so it matches only if it is trimmed and
  // lower-cased first. The 401 shows that the service's own wording is not passed on, and the 502
  // has a body that is not JSON in spite of its header.
  const std::vector<Case> cases = {
      {409, refusal(" Account_Exists_Use_Password ", "exists").dump(), en().errAccountExistsUsePassword(), true},
      {422, refusal("vpn_username_taken", "taken").dump(), en().errVpnUsernameTaken(), false},
      {429, refusal("too_many_attempts", "slow").dump(), en().errTooManyAttempts(), false},
      {401, refusal("invalid_token", "Token audience mismatch for client 4711").dump(), en().errGoogleSignInFailed(),
       false},
      {502, "<html>Bad gateway</html>", en().errGoogleSignInFailed(), false},
  };
  ASSERT_NE(startSignedOut(), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // One queued answer for each attempt, so case and reply stay in step.
    service.enqueue("POST", kSocialPath, {c.status, {{"Content-Type", "application/json"}}, c.body});
    ASSERT_TRUE(attemptWith(std::make_shared<ScriptedTokenSource>()));
    EXPECT_EQ(errorText(), c.text);
    EXPECT_FALSE(screen()->busy());
    // The collision case comes first, so the later ones also prove that its action disappears
    // again with the next refusal.
    EXPECT_EQ(uitest::findNamed(screen(), UnifiedLoginScreen::kCollisionName) != nullptr, c.collision);
  }
  EXPECT_FALSE((*AppServices::current().accountAuthService()).isAuthenticated());

  // The collision's action empties both fields and hides the refusal.
  service.enqueue("POST", kSocialPath, {409, {}, refusal("account_exists_use_password", "exists").dump()});
  auto* email = uitest::findNamed<platform::FormTextField>(screen(), UnifiedLoginScreen::kEmailName);
  auto* password = uitest::findNamed<platform::FormTextField>(screen(), UnifiedLoginScreen::kPasswordName);
  // Both fields are filled before the attempt; otherwise finding them empty after the click would
  // prove nothing.
  uitest::typeInto(email->entry(), *bed.window, "someone@x.y");
  uitest::typeInto(password->entry(), *bed.window, "pw");
  ASSERT_TRUE(attemptWith(std::make_shared<ScriptedTokenSource>()));
  auto* instead = uitest::findNamed(screen(), UnifiedLoginScreen::kCollisionName);
  ASSERT_NE(instead, nullptr);
  // The click has to do three things at once: clear both fields, remove the message and take
  // itself away.
  uitest::clickThroughServer(*instead, *bed.window);
  uitest::settle();
  EXPECT_EQ(email->text(), "");
  EXPECT_EQ(password->text(), "");
  EXPECT_EQ(errorText(), "");
  EXPECT_EQ(uitest::findNamed(screen(), UnifiedLoginScreen::kCollisionName), nullptr);
}

TEST_F(GoogleSignInTest, ASuccessOpensTheMainScreenOnceAndSendsTheUsernameOnlyWhenGiven) {
  ASSERT_NE(startSignedOut(), nullptr);
  AnalyticsLog analytics;
  // The username is passed along here and has to turn up in the request body below.
  ASSERT_TRUE(attemptWith(std::make_shared<ScriptedTokenSource>(), std::string("bob.vpn")));
  ASSERT_TRUE(pumpRealUntil([&] { return mainShown(); }, 30000));
  // Frames after the navigation bring its second application, which must
  // not open the main screen again.
  pumpRealUntil([] { return false; }, 800);
  // Exactly one build although the navigation is applied twice.
  EXPECT_EQ(mainScreensBuilt, 1);
  EXPECT_TRUE(SocialAuthFlow::navigationApplied());
  // Only the root route is left, so there is no sign-in screen below the main one to go back to.
  EXPECT_EQ(app->navigator()->routeNames(), std::vector<std::string>{"/"});
  EXPECT_EQ(user->lastIdToken, "google-id-token-1");
  EXPECT_EQ((*AppServices::current().accountAuthService()).currentToken(), std::optional<std::string>(user->token));
  auto sent = service.requests("POST", kSocialPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json()->value("vpn_username", ""), "bob.vpn");
  ASSERT_TRUE(analytics.last("auth_social_success"));
  // For a sign-in the parameter is left out, not sent as false; the sign-up attempt further down
  // sends it as true.
  EXPECT_FALSE(analytics.last("auth_social_success")->contains("from_signup"));

  // Without a username none is sent.
  ASSERT_TRUE(runTask(SocialAuthFlow::signIn(nullptr, SocialAuthEntryContext::signUp,
                                             std::make_shared<ScriptedTokenSource>(), std::nullopt))
                  .success);
  // The list holds the requests of the whole test, so the second attempt is entry 1.
  sent = service.requests("POST", kSocialPath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[1].json()->contains("vpn_username"));
  EXPECT_EQ((*analytics.last("auth_social_success"))["from_signup"], true);
}

// A session from earlier must not be mistaken for the success of this attempt. The hook fails
// before the token source is asked, so the main screen has to stay closed although the account
// service already holds a session.
TEST_F(GoogleSignInTest, AThrowingAttemptOverAnEarlierSessionStaysOnTheScreen) {
  ASSERT_NE(startSignedOut(), nullptr);
  // An account session from earlier.
  ASSERT_TRUE(runTask((*AppServices::current().accountAuthService()).loginDashboard(user->email, user->password)).success);
  ASSERT_TRUE((*AppServices::current().accountAuthService()).hasBillingAuth());
  startuptest::LiveLog log;
  AnalyticsLog analytics;
  // This event is reported ahead of the token request, which the zero calls below confirm.
  analytics.throwOn = "auth_launch_choice";
  auto source = std::make_shared<ScriptedTokenSource>();
  // True means the attempt came to its end, so the hook's exception was caught inside signIn().
  ASSERT_TRUE(attemptWith(source));
  // The condition cannot become true, so this is a plain wait that gives a late navigation time to
  // show itself.
  pumpRealUntil([] { return false; }, 400);
  EXPECT_FALSE(mainShown());
  EXPECT_EQ(mainScreensBuilt, 0);
  EXPECT_NE(screen(), nullptr);
  EXPECT_FALSE(screen()->busy());
  // The failure is not shown to the user; its trace is the log line waited for below.
  EXPECT_EQ(errorText(), "");
  EXPECT_EQ(source->calls, 0);
  EXPECT_TRUE(pumpRealUntil([&] { return log.has("Social sign-in threw after OAuth/API"); }, 30000));
}

// The counterpart of the test above: here the hook fails after the account exchange, so this
// attempt itself signed in and the main screen has to open in spite of the exception.
TEST_F(GoogleSignInTest, AThrowAfterTheAccountSignedInStillOpensTheMainScreen) {
  ASSERT_NE(startSignedOut(), nullptr);
  AnalyticsLog analytics;
  analytics.throwOn = "auth_social_success";
  ASSERT_TRUE(attemptWith(std::make_shared<ScriptedTokenSource>()));
  ASSERT_TRUE(pumpRealUntil([&] { return mainShown(); }, 30000));
  EXPECT_TRUE((*AppServices::current().accountAuthService()).isAuthenticated());
}

TEST_F(GoogleSignInTest, MissingVpnCredentialsStillEndOnTheMainScreen) {
  ASSERT_NE(startSignedOut(), nullptr);
  // Starts from the account's normal session data and changes one part, so the rest of the reply
  // stays valid.
  json data = user->sessionData();
  // Replaces the whole `tunnel_auth` object. It now names a method but holds no credentials, which
  // leads to the vpnLogin destination below.
  data["vpn"]["tunnel_auth"] = {{"primary_method", "vpn_credentials"}};
  service.enqueue("POST", kSocialPath, FakeResponse::json(200, {{"success", true}, {"data", data}}));
  // Calls the flow directly instead of going through attemptWith(), because the destination can
  // only be read from the result. The navigation then has to be started by hand.
  auto result = runTask(SocialAuthFlow::signIn(screen(), SocialAuthEntryContext::signIn,
                                               std::make_shared<ScriptedTokenSource>(), std::nullopt));
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.destination, std::optional<SocialAuthDestination>(SocialAuthDestination::vpnLogin));
  runTask(SocialAuthFlow::navigateAfterSignIn(result, screen()));
  // Even the vpnLogin destination ends on the main screen and not on a separate login page.
  ASSERT_TRUE(pumpRealUntil([&] { return mainShown(); }, 30000));
}

// The whole sign-in: the real button, the browser flow against the fake
// Google endpoints with the redirect to the loopback callback, the account
// exchange, the main screen.
TEST_F(GoogleSignInTest, AClickOnTheButtonSignsInThroughTheBrowserAndOpensTheMainScreen) {
  test::FakeGoogleOAuth google;
  // Has to come before the screen is built: a section decides on its buttons when it is
  // constructed, and without a client id it would have none to click.
  auto launcher = test::serveGoogleSignIn(env, google);

  ASSERT_NE(startSignedOut(), nullptr);
  ASSERT_NE(section(), nullptr);
  ASSERT_EQ(section()->buttons().size(), 1u);
  uitest::clickThroughServer(*section()->buttons()[0], *bed.window);
  ASSERT_TRUE(pumpRealUntil([&] { return mainShown(); }, 30000)) << errorText();
  ASSERT_EQ(launcher->launched.size(), 1u);
  // rfind() with position 0 can only match at the very start, so this asks whether the launched
  // address begins with the fake's endpoint.
  EXPECT_EQ(launcher->launched[0].rfind(google.authorizationEndpoint(), 0), 0u);
  // The token that reached the account service is the one the fake handed out, so the browser, the
  // callback and the exchange were all passed through.
  EXPECT_EQ(user->lastIdToken, google.idToken);
  EXPECT_TRUE((*AppServices::current().accountAuthService()).isAuthenticated());
  EXPECT_EQ(runTask(AppServices::current().userModes().getMode()), std::optional<UserMode>(UserMode::owner));
}

// From the sign-up screen the section sends the VPN username only once the
// service has confirmed it is free.
TEST_F(GoogleSignInTest, TheSignUpScreenSendsItsUsernameOnlyWhenAvailable) {
  test::FakeGoogleOAuth google;
  // Installed before the app starts, as the section on the sign-up screen needs the client id when
  // it is built.
  test::serveGoogleSignIn(env, google);
  UnifiedLoginScreen* login = startSignedOut();
  ASSERT_NE(login, nullptr);
  uitest::clickThroughServer(*uitest::findNamed(login, UnifiedLoginScreen::kSignUpName), *bed.window);
  SignUpScreen* signUp = nullptr;
  // The condition assigns the pointer as it polls, so `signUp` is set once the wait succeeds.
  ASSERT_TRUE(pumpRealUntil([&] { return (signUp = Screen::findNamed<SignUpScreen>(*page(), SignUpScreen::kName)); }, 30000));
  // Clicks go where the button is drawn once the page has slid in.
  ASSERT_TRUE(pumpRealUntil([&] { return !login->get_mapped(); }, 30000));
  uitest::settle();
  // Looks the button up anew for each use, so no pointer is kept across a rebuild, and gives null
  // when the section has no button.
  auto googleButton = [&]() -> AuthSocialSignInButton* {
    auto* section = uitest::findNamed<AuthSocialSignInSection>(signUp, AuthSocialSignInSection::kName);
    return section && !section->buttons().empty() ? section->buttons()[0] : nullptr;
  };
  ASSERT_NE(googleButton(), nullptr);
  EXPECT_FALSE(googleButton()->dark()) << "the white form on the blue page";

  // No username yet: none is sent. A refusal keeps the screen up.
  service.enqueue("POST", kSocialPath, FakeResponse::json(429, refusal("too_many_attempts", "slow")));
  uitest::clickThroughServer(*googleButton(), *bed.window);
  // Waits for both, because the request is recorded before its answer has been handled; the count
  // alone would let the test read the error message too early.
  ASSERT_TRUE(pumpRealUntil([&] { return service.requests("POST", kSocialPath).size() == 1 && !signUp->busy(); }, 30000));
  EXPECT_EQ(signUp->errorMessage(), std::optional<std::string>(en().errTooManyAttempts()));
  EXPECT_FALSE(service.requests("POST", kSocialPath)[0].json()->contains("vpn_username"));

  // A proposed name the service confirms goes with the next attempt.
  uitest::typeInto(uitest::findNamed<platform::FormTextField>(signUp, SignUpScreen::kFullNameName)->entry(),
                   *bed.window, "Ada Lovelace");
  // The name field leads to a proposed username, which goes out only after the service has called
  // it free. Clicking before that would send an attempt without it.
  ASSERT_TRUE(pumpRealUntil([&] { return signUp->availability() == VpnUsernameAvailability::available; }, 30000));
  uitest::settle();
  uitest::clickThroughServer(*googleButton(), *bed.window);
  ASSERT_TRUE(pumpRealUntil([&] { return mainShown(); }, 30000));
  auto sent = service.requests("POST", kSocialPath);
  ASSERT_EQ(sent.size(), 2u);
  // "Ada Lovelace" became the proposal "ada", and that is what the second request carries.
  EXPECT_EQ(sent[1].json()->value("vpn_username", ""), "ada");
}

// The section on its own, with a source the test holds open.
TEST(GoogleSection, TheButtonIsInertWhileBusyAndTheSectionIsEmptyWithoutSources) {
  uitest::ensureGtk();
  Gtk::Window window;
  window.set_default_size(420, 300);
  auto source = std::make_shared<ScriptedTokenSource>();
  // Arms the gate, so the attempt stays open and the busy state can be looked at for as long as
  // the test needs.
  source->gate.emplace();
  // Ends without a token, so no account call follows and the section can be tried without a
  // service.
  source->answer = [] { return std::optional<std::string>(); };
  std::vector<std::string> calls;
  // Declared before it is constructed because the handler below refers to it by reference; by the
  // time a press calls the handler the pointer is set.
  AuthSocialSignInSection* section = nullptr;
  section = Gtk::manage(new AuthSocialSignInSection({
      .onBusyChanged =
          [&](bool busy) {
            calls.push_back(busy ? "busy" : "idle");
            // The owner has to hand the busy state back: the section reports the change, and
            // setBusy() is what makes the button inert here.
            section->setBusy(busy);
          },
      .onErrorMessage = [&](std::optional<std::string> m) { calls.push_back("message:" + m.value_or("none")); },
      .vpnUsername = [] { return std::optional<std::string>("bob.vpn"); },
      .onYellow = true,
      .sources = std::vector<std::shared_ptr<SocialAuthTokenSource>>{source},
  }));
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  column->pack_start(*section, Gtk::PACK_SHRINK);
  window.add(*column);
  window.show_all();
  uitest::settle();
  ASSERT_EQ(section->buttons().size(), 1u);
  auto* button = section->buttons()[0];
  auto* label = uitest::findNamed<Gtk::Label>(button, AuthSocialSignInButton::kLabelName);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->get_text(), AppLocalizations::forLocale("en").continueWithGoogle());
  // The divider belongs to the section, so it comes and goes together with the button.
  EXPECT_NE(uitest::findNamed(section, AuthOrDivider::kLabelName), nullptr);

  uitest::clickThroughServer(*button, window);
  uitest::settle();
  EXPECT_EQ(source->calls, 1);
  EXPECT_TRUE(button->busy());
  EXPECT_TRUE(uitest::findNamed(button, AuthSocialSignInButton::kSpinnerName)->get_mapped());
  EXPECT_FALSE(label->get_mapped()) << "the spinner replaces logo and label";
  // The attempt is still held at the gate, so a second start would raise `calls` to 2.
  uitest::clickThroughServer(*button, window);
  uitest::settle();
  EXPECT_EQ(source->calls, 1) << "a busy button starts nothing";

  // Lets the waiting coroutine go on; settle() then gives it the main loop it needs to finish and
  // report.
  source->gate->complete();
  uitest::settle();
  EXPECT_FALSE(button->busy());
  EXPECT_TRUE(label->get_mapped());
  // The order counts: the message is reset while the section is still busy, and idle comes last.
  // The message is reported even though it is none, which is how an old one gets cleared.
  EXPECT_EQ(calls, (std::vector<std::string>{"busy", "message:none", "idle"}));

  // No source: neither a button nor the divider.
  auto* empty = Gtk::manage(new AuthSocialSignInSection({.sources = std::vector<std::shared_ptr<SocialAuthTokenSource>>{}}));
  column->pack_start(*empty, Gtk::PACK_SHRINK);
  uitest::settle();
  EXPECT_TRUE(empty->buttons().empty());
  EXPECT_FALSE(empty->get_visible());
  // The list of children is empty too, so the divider was not built and then hidden.
  EXPECT_TRUE(empty->get_children().empty());
}

// The section's own sources: Google only in a build with a Google client
// id; without one there is no button whose every press would fail.
TEST(GoogleSection, TheButtonComesWithTheBuildsClientIdOnly) {
  uitest::ensureGtk();
  struct Case {
    std::optional<std::string> clientId;
    std::size_t buttons;
  };
  // An empty id and one of blanks alone both count as no id, so the text is trimmed before it is
  // judged.
  const Case cases[] = {{std::string(""), 0}, {std::string("   "), 0}, {std::string("1234-abc.apps.example"), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clientId.value_or("none"));
    // Set before the section is constructed, since that is when it chooses its sources.
    GoogleOAuthConfig::setClientIdForTesting(c.clientId);
    auto* section = Gtk::manage(new AuthSocialSignInSection({}));
    EXPECT_EQ(section->buttons().size(), c.buttons);
    EXPECT_EQ(section->get_visible(), c.buttons > 0);
    // The section was given to no container, so nobody else would free it; Gtk::manage() only
    // hands ownership over once there is a parent.
    delete section;
  }
  // The override is static and would reach later tests. The loop above uses no assertion that
  // leaves the test, so this line is reached after a failed case as well.
  GoogleOAuthConfig::setClientIdForTesting(std::nullopt);
}

// Checks the colours on drawn pixels instead of asking the button for them, in each combination of
// light or dark and idle or busy.
TEST(GoogleSection, BothFormsDrawTheirColours) {
  uitest::ensureGtk();
  struct Case {
    bool dark;
    bool busy;
    platform::Color fill;
  };
  const Case cases[] = {
      {false, false, AuthSocialSignInButton::kLightFill},
      {false, true, AuthSocialSignInButton::kLightDisabledFill},
      {true, false, AuthSocialSignInButton::kDarkFill},
      {true, true, AuthSocialSignInButton::kDarkDisabledFill},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dark ? "dark" : "light") + (c.busy ? " busy" : ""));
    // A window for each case, since it can hold one button only; the managed button goes with it
    // at the end of the round.
    Gtk::Window window;
    window.set_default_size(420, 120);
    auto* button = Gtk::manage(new AuthSocialSignInButton({.label = "Continue with Google",
                                                           .onPressed = [] {},
                                                           .busy = c.busy,
                                                           .dark = c.dark}));
    window.add(*button);
    window.show_all();
    uitest::settle();
    auto* face = uitest::findNamed(button, AuthSocialSignInButton::kFaceName);
    ASSERT_NE(face, nullptr);
    // A point inside the pill, clear of the outline, the mark and the text.
    const std::uint32_t pixel = uitest::drawnPixel(*face, 40, face->get_allocated_height() / 2);
    // The mask drops the top byte, the alpha, and compares red, green and blue alone: 0xFF102030
    // and 0x00102030 both become 0x102030. On a failure the pixel is printed in hexadecimal.
    EXPECT_EQ(pixel & 0xFFFFFFu, c.fill.argb & 0xFFFFFFu) << std::hex << pixel;
  }
}

}  // namespace
}  // namespace nelvo
