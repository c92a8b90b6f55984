// The sign-in screen and the password reset page in the real root view,
// against FakeNelvoService with the real account service, stores and
// credential file: typed keys, clicks, focus changes, refusals and where a
// sign-in ends; and their states in pictures.
#include "app_services.h"
#include "ui/screens/auth/unified_login_screen.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "core/onboarding/nelvo_onboarding_store.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_bootstrap.h"
#include "core/services/auth/auth_gate.h"
#include "core/services/auth/user_mode_store.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "core/services/social_auth/google_oauth_config.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "core/providers/locale_provider.h"
#include "nelvo_vpn_app.h"
#include "platform/io/preferences.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/nelvo_api_fixtures.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/ui/root_view_bed.h"
#include "tests/ui/startup_test_support.h"
#include "tests/ui/ui/screens/auth/signed_out_app_test.h"
#include "ui/screens/auth/auth_screen_layout.h"
#include "ui/screens/auth/auth_social_sign_in_section.h"
#include "ui/screens/auth/forgot_account_password_screen.h"
#include "ui/screens/auth/sign_up_screen.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {
namespace {

using platform::FormTextField;
using platform::runTask;
using platform::Screen;
using startuptest::pumpRealUntil;

// The same path keys both sides of the fake service: enqueue() scripts the next answer for it and
// requests() lists what was sent to it.
constexpr const char* kLogin = "/api/v1/auth/login";

// Builds the JSON body of a refusal. The screen is expected to pick its text from error_code
// alone, so the message given here deliberately differs from the expected one: "slow down" travels
// with too_many_attempts, yet the test looks for errTooManyAttempts().
std::string envelope(const std::string& code, const std::string& message) {
  return nlohmann::json{{"success", false}, {"message", message}, {"error_code", code}}.dump();
}

// Adds real input to the signed-out fixture. The helpers look widgets up through screen() at the
// moment of the call, so they act on the sign-in screen of the current page and need a successful
// startSignedOut() first.
class SignInTest : public SignedOutAppTest {
 protected:
  // The field must exist, as it is used without a null check. Typing is relied on to replace the
  // old text: the reset test types "nobody", then "nobody@x ", and expects just "nobody@x" to be
  // sent.
  void type(const char* name, const std::string& text) { uitest::typeInto(field(name)->entry(), *bed.window, text); }
  // The fatal assertion leaves only this helper. With a missing widget the failure is recorded,
  // nothing is clicked, and the calling test carries on with its next line.
  void click(Gtk::Widget* w) {
    ASSERT_NE(w, nullptr);
    uitest::clickThroughServer(*w, *bed.window);
  }
  // Searches the sign-in screen only; widgets of the reset page, or of a screen held by pointer,
  // go to click() directly.
  void clickNamed(const char* name) { click(uitest::findNamed(screen(), name)); }
};

// Needs no window and no service: both rules are plain functions of their text.
TEST(SignInRules, EmailRuleAndIdentifier) {
  const auto& l = AppLocalizations::forLocale("en");
  struct Case {
    std::string text;
    std::optional<std::string> problem;
  };
  // The cases fix how loose the rule is. Blanks around the text are ignored, and a text of blanks
  // counts as missing, not as malformed. "ab.cd" fails for want of an @, "@b.c" because nothing
  // precedes it, "a@b" and "a@bc" for want of a dot. The dot may stand anywhere, so "a.b@c"
  // passes, and letters outside ASCII are accepted.
  const Case cases[] = {
      {"", l.enterEmail()},           {"   ", l.enterEmail()},        {"a@b.c", std::nullopt},
      {" a@b.c ", std::nullopt},      {"a@bc", l.enterValidEmail()},  {"@b.c", l.enterValidEmail()},
      {"a.b@c", std::nullopt},        {"ab.cd", l.enterValidEmail()}, {"é@x.y", std::nullopt},
      {"a@b", l.enterValidEmail()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UnifiedLoginScreen::emailProblem(l, c.text), c.problem);
  }
  // This check is looser than emailProblem(): "x@y" has no dot and still counts as an e-mail
  // identifier, while "bob.vpn" has a dot but no @ and does not.
  EXPECT_TRUE(isEmailLoginIdentifier("  x@y "));
  EXPECT_FALSE(isEmailLoginIdentifier("bob.vpn"));
}

// Follows one sign-in from the keys to the request body, then to the main screen and the state
// that the sign-in leaves behind.
TEST_F(SignInTest, ASignInSendsTheTrimmedEmailAndTheRawPasswordAndOpensTheMainScreen) {
  user->email = "a@b.c";
  // The blanks belong to the password. Trimming it anywhere on the way would turn "  pw " into
  // "pw" and show in the body check below.
  user->password = "  pw ";
  ASSERT_NE(startSignedOut(), nullptr);
  type(UnifiedLoginScreen::kEmailName, " a@b.c ");
  type(UnifiedLoginScreen::kPasswordName, "  pw ");
  clickNamed(AuthPrimaryCtaButton::kName);
  ASSERT_TRUE(pumpRealUntil([&] { return mainShown(); }, 30000));
  auto sent = service.requests("POST", kLogin);
  // Fatal, because sent[0] is read next; it also proves that one click makes one request. The body
  // is asserted for the same reason before it is dereferenced.
  ASSERT_EQ(sent.size(), 1u);
  auto body = sent[0].json();
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["email"], "a@b.c");
  EXPECT_EQ((*body)["password"], "  pw ");
  // Reaching the main screen is not enough: the stored mode must be owner and the account service
  // must hold a session.
  EXPECT_EQ(runTask(AppServices::current().userModes().getMode()), std::optional<UserMode>(UserMode::owner));
  EXPECT_TRUE((*AppServices::current().accountAuthService()).isAuthenticated());
}

// All refusals run on one screen without a restart, so each one must also replace what the one
// before it left. The 429 case follows two that offer the resend and thereby checks that the
// action goes away again.
TEST_F(SignInTest, RefusalsShowTheMappedTextAndOnlyVerificationOffersTheResend) {
  struct Case {
    int status;
    std::string body;
    std::string text;
    bool resend;
  };
  // Two different codes, one of them in capitals, lead to the same verification text. The 502 body
  // is not JSON and carries no code, so the general sign-in failure is expected.
  const Case cases[] = {
      {401, envelope("invalid_credentials", "Invalid credentials"), en().errInvalidCredentials(), false},
      {403, envelope("dashboard_not_ready", "not ready"), en().verifyEmailToSetPassword(), true},
      {403, envelope("EMAIL_NOT_VERIFIED", "verify"), en().verifyEmailToSetPassword(), true},
      {429, envelope("too_many_attempts", "slow down"), en().errTooManyAttempts(), false},
      {502, "<html>Bad gateway</html>", en().signInFailed(), false},
  };
  ASSERT_NE(startSignedOut(), nullptr);
  type(UnifiedLoginScreen::kEmailName, "a@b.c");
  type(UnifiedLoginScreen::kPasswordName, "secret");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Queued before the submit, one answer for each pass, so every request meets the refusal of
    // its own case.
    service.enqueue("POST", kLogin, {c.status, {{"Content-Type", "application/json"}}, c.body});
    screen()->submit();
    // submit() is already busy when it returns, as the mid-request test checks, so this wait
    // cannot end before the request has begun.
    ASSERT_TRUE(pumpRealUntil([&] { return !screen()->busy(); }, 30000));
    uitest::settle();
    EXPECT_EQ(errorText(), c.text);
    EXPECT_TRUE(screen()->errorBorder());
    EXPECT_TRUE(field(UnifiedLoginScreen::kPasswordName)->hasErrorLook());
    EXPECT_EQ(uitest::findNamed(screen(), UnifiedLoginScreen::kResendName) != nullptr, c.resend);
  }
  // Any edit hides the refusal, its red look and the resend action.
  type(UnifiedLoginScreen::kPasswordName, "x");
  // The edit is handled by the main loop; the error line and the looks of the fields are read once
  // it has settled.
  uitest::settle();
  EXPECT_EQ(errorText(), "");
  EXPECT_FALSE(field(UnifiedLoginScreen::kEmailName)->hasErrorLook());
  EXPECT_FALSE(screen()->verificationNeeded());
  EXPECT_FALSE(mainShown());
}

// A refusal's text takes a row of its own above the Google button, in a
// build that shows the button: the two never cover each other.
TEST_F(SignInTest, TheRefusalTextHasItsOwnRowAboveTheGoogleButton) {
  // The client id is a static setting of the whole process. Clearing it in the destructor keeps it
  // out of later tests, even when a fatal assertion leaves this one early. It is set before the
  // application starts, so the screen is built with the button.
  struct WithGoogleClientId {
    WithGoogleClientId() { GoogleOAuthConfig::setClientIdForTesting(std::string("1234-abc.apps.example")); }
    ~WithGoogleClientId() { GoogleOAuthConfig::setClientIdForTesting(std::nullopt); }
  } googleClientId;
  ASSERT_NE(startSignedOut(), nullptr);
  type(UnifiedLoginScreen::kEmailName, "a@b.c");
  type(UnifiedLoginScreen::kPasswordName, "secret");
  service.enqueue("POST", kLogin,
                  {401, {{"Content-Type", "application/json"}}, envelope("invalid_credentials", "Invalid credentials")});
  screen()->submit();
  // The window's layout settles the two rows; the text's bottom then lies
  // at or above the button's top.
  int errorBottom = 0, googleTop = 0;
  // Polled until the layout is right. The two positions live outside the lambda so that the
  // failure message can print the last ones measured.
  auto rows = [&] {
    Gtk::Widget* error = uitest::findNamed(screen(), UnifiedLoginScreen::kErrorName);
    Gtk::Widget* google = uitest::findNamed(screen(), AuthSocialSignInButton::kName);
    // Covers the time before the answer: while the request runs, or while either widget is missing
    // or unmapped, there is nothing to measure.
    if (screen()->busy() || !error || !google || !error->get_mapped() || !google->get_mapped()) return false;
    int x = 0;
    // Both edges are turned into window coordinates, since the two widgets have different parents
    // or offsets: the lower edge of the text (its height) here, the upper edge of the button (0)
    // next.
    error->translate_coordinates(*bed.window, 0, error->get_allocated_height(), x, errorBottom);
    google->translate_coordinates(*bed.window, 0, 0, x, googleTop);
    // GTK reports a height of 1 for a widget that has not been laid out, so that does not count as
    // a row. Touching edges pass: a text ending at 300 above a button starting at 300 is fine, one
    // ending at 301 is not.
    return error->get_allocated_height() > 1 && errorBottom <= googleTop;
  };
  EXPECT_TRUE(pumpRealUntil(rows, 30000)) << "the text ends at " << errorBottom << ", the button starts at " << googleTop;
  // The picture of the whole window; the rows below the fold scroll.
  auto shot = testing::captureWindow(*bed.window, "sign_in", "refusal_in_window", "en");
  for (const auto& problem : shot.problems) {
    if (!problem.ends_with("outside the window height")) ADD_FAILURE() << shot.path << ": " << problem;
  }
}

TEST_F(SignInTest, TheResendSendsOneRequestPerTapAndShowsTheSnackBar) {
  ASSERT_NE(startSignedOut(), nullptr);
  // Signed in to the account but not verified: the resend has a token to use.
  ASSERT_TRUE(runTask((*AppServices::current().accountAuthService()).loginDashboard(user->email, user->password)).success);
  // Queued only after the direct sign-in above, which would otherwise take this refusal and fail
  // its success check.
  service.enqueue("POST", kLogin, {403, {}, envelope("dashboard_not_ready", "x")});
  type(UnifiedLoginScreen::kEmailName, "a@b.c");
  type(UnifiedLoginScreen::kPasswordName, "secret");
  screen()->submit();
  ASSERT_TRUE(pumpRealUntil([&] { return screen()->verificationNeeded(); }, 30000));
  uitest::settle();
  // A standing answer, not a queued one: the resend runs once here and once more for each language
  // below.
  service.onJson("POST", "/api/v1/auth/resend-verification", 200, {{"success", true}, {"message", "ok"}});
  clickNamed(UnifiedLoginScreen::kResendName);
  auto* overlay = platform::Overlay::maybeOf(*screen());
  ASSERT_NE(overlay, nullptr);
  ASSERT_TRUE(pumpRealUntil([&] { return overlay->currentSnackBar() != nullptr; }, 30000));
  // Counted before the language loop, which sends further requests to the same path.
  EXPECT_EQ(service.requests("POST", "/api/v1/auth/resend-verification").size(), 1u);

  // The notice in pictures of the whole window, in each language: the
  // language changes as the settings change it, and the resend runs again.
  auto* provider = AppSharedObjects::maybeOf(*screen())->localeProvider.get();
  ASSERT_NE(provider, nullptr);
  for (const auto& language : testing::screenshotLanguages()) {
    SCOPED_TRACE(language);
    platform::runTask(provider->changeLanguage(language));
    uitest::settle();
    // Removes the bar of the previous round, which could otherwise satisfy the wait for a new one
    // and put the wrong language in the picture.
    overlay->clearSnackBars();
    // The screen and its button are looked up anew on each poll, so no pointer to them is carried
    // across the language change. The resend action has to survive that change.
    ASSERT_TRUE(pumpRealUntil([&] { return screen() && uitest::findNamed(screen(), UnifiedLoginScreen::kResendName); }, 30000));
    clickNamed(UnifiedLoginScreen::kResendName);
    ASSERT_TRUE(pumpRealUntil([&] { return overlay->currentSnackBar() != nullptr; }, 30000));
    // The bar slides in from the bottom edge: the picture waits until it is
    // all inside the window.
    const auto inside = [&] {
      auto bar = overlay->currentSnackBar();
      Gtk::Widget* box = bar ? bar->widget() : nullptr;
      if (!box || !box->get_mapped() || box->get_allocated_height() <= 1) return false;
      int x = 0, y = 0;
      box->translate_coordinates(*bed.window, 0, 0, x, y);
      // The bar must end at least 8 above the window's bottom edge. In a window 800 high, a bar 52
      // high passes at y 740 (792 <= 792) and still waits at 741.
      return y + box->get_allocated_height() <= bed.window->get_allocated_height() - 8;
    };
    EXPECT_TRUE(pumpRealUntil(inside, 30000));
    uitest::settle();
    auto shot = testing::captureWindow(*bed.window, "sign_in", "resend_snack_bar", language);
    for (const auto& problem : shot.problems)
      if (!problem.ends_with("outside the window height")) ADD_FAILURE() << shot.path << ": " << problem;
  }
  // Back to English, the language that en() takes its expected texts from.
  platform::runTask(provider->changeLanguage("en"));
}

TEST_F(SignInTest, TheResendSaysWhetherTheMailWentOutNeverWithTheServersText) {
  struct Case {
    int status;
    std::string notice;
  };
  // One tap for each outcome. The expected notices are the application's own texts, chosen by
  // whether the resend succeeded.
  const Case cases[] = {{200, en().verificationEmailSent()}, {500, en().couldNotResendEmail()}};
  ASSERT_NE(startSignedOut(), nullptr);
  // Must come before loginRefusal is set, because this sign-in has to succeed; the session it
  // opens is what the resend works with.
  ASSERT_TRUE(runTask((*AppServices::current().accountAuthService()).loginDashboard(user->email, user->password)).success);
  // From now on the service holds the sign-in back until the e-mail is verified.
  user->loginRefusal = "email_not_verified";
  type(UnifiedLoginScreen::kEmailName, user->email);
  type(UnifiedLoginScreen::kPasswordName, user->password);
  screen()->submit();
  ASSERT_TRUE(pumpRealUntil([&] { return screen()->verificationNeeded(); }, 30000));
  uitest::settle();
  auto* overlay = platform::Overlay::maybeOf(*screen());
  ASSERT_NE(overlay, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    user->resendVerificationStatus = c.status;
    // The notice of the last tap lies over the lower rows of the form.
    overlay->removeCurrentSnackBar();
    uitest::settle();
    // The old bar may still be present after its removal, so the wait below asks for a bar other
    // than this one. Holding it by shared pointer also keeps its address from being reused by the
    // new bar, which would make the two look equal.
    std::shared_ptr<platform::SnackBar> before = overlay->currentSnackBar();
    clickNamed(UnifiedLoginScreen::kResendName);
    ASSERT_TRUE(pumpRealUntil(
        [&] { return overlay->currentSnackBar() != nullptr && overlay->currentSnackBar() != before; }, 30000));
    std::vector<std::string> texts;
    // Walks the bar's widget tree and gathers the text of each label, so the check does not depend
    // on how the bar is built. The function captures itself by reference in order to recurse.
    std::function<void(Gtk::Widget&)> collect = [&](Gtk::Widget& w) {
      if (auto* l = dynamic_cast<Gtk::Label*>(&w)) texts.push_back(l->get_text());
      if (auto* box = dynamic_cast<Gtk::Container*>(&w))
        for (auto* child : box->get_children()) collect(*child);
    };
    collect(*overlay->currentSnackBar()->widget());
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.notice), texts.end()) << ::testing::PrintToString(texts);
  }
  // Two taps, two requests: the failed resend is not repeated by itself.
  EXPECT_EQ(service.requests("POST", "/api/v1/auth/resend-verification").size(), 2u);
}

// Covers when the form judges its fields: the e-mail on leaving the field, both fields on submit,
// and neither while the user types.
TEST_F(SignInTest, FocusLossFlagsABadEmailAndTypingClearsIt) {
  ASSERT_NE(startSignedOut(), nullptr);
  auto* email = field(UnifiedLoginScreen::kEmailName);
  // Leaving an empty field flags nothing.
  email->entry().grab_focus();
  field(UnifiedLoginScreen::kPasswordName)->entry().grab_focus();
  uitest::settle();
  EXPECT_FALSE(screen()->emailFlagged());
  type(UnifiedLoginScreen::kEmailName, "a@b");
  field(UnifiedLoginScreen::kPasswordName)->entry().grab_focus();
  uitest::settle();
  EXPECT_TRUE(screen()->emailFlagged());
  EXPECT_TRUE(email->hasErrorLook());
  EXPECT_FALSE(email->showsErrorLine()) << "the flag adds no message";
  // "x" is no valid address either, yet the flag goes: an edit clears it, and the text is not
  // judged again until the field is left or the form submitted.
  type(UnifiedLoginScreen::kEmailName, "x");
  uitest::settle();
  EXPECT_FALSE(screen()->emailFlagged());
  EXPECT_FALSE(email->hasErrorLook());
  // A blank password passes the form; a missing one does not.
  service.enqueue("POST", kLogin, {401, {}, envelope("invalid_credentials", "no")});
  // A valid address, so that only the missing password can stop the first submit. The refusal
  // queued above stays unused until the second one.
  type(UnifiedLoginScreen::kEmailName, "a@bx.c");
  screen()->submit();
  uitest::settle();
  EXPECT_EQ(field(UnifiedLoginScreen::kPasswordName)->errorMessage(), en().pleaseEnterPassword());
  EXPECT_TRUE(service.requests("POST", kLogin).empty());
  type(UnifiedLoginScreen::kPasswordName, "   ");
  uitest::settle();
  // Makes sure that the blanks really reached the field, otherwise the submit below would test an
  // empty password again.
  ASSERT_EQ(field(UnifiedLoginScreen::kPasswordName)->text(), "   ");
  screen()->submit();
  ASSERT_TRUE(pumpRealUntil([&] { return service.requests("POST", kLogin).size() == 1; }, 30000))
      << field(UnifiedLoginScreen::kEmailName)->text() << "|" << field(UnifiedLoginScreen::kEmailName)->errorMessage()
      << "|" << field(UnifiedLoginScreen::kPasswordName)->errorMessage() << "|" << screen()->busy();
}

TEST_F(SignInTest, ClosingTheScreenMidRequestNavigatesNowhere) {
  ASSERT_NE(startSignedOut(), nullptr);
  // The held-back answer is a successful sign-in with full session data. If the closed screen
  // still acted on it, the application would move on, which the route and main screen checks at
  // the end would catch.
  service.enqueue("POST", kLogin,
                  {200, {}, nlohmann::json{{"success", true}, {"data", user->sessionData()}}.dump(), false, 600});
  // The screen pushed on its own route, then closed while the request runs.
  auto* pushed = makeUnifiedLoginScreen();
  (void)app->navigator()->push(platform::namedPageRoute([pushed] { return pushed; }, "auth_login"));
  uitest::settle();
  auto* s = dynamic_cast<UnifiedLoginScreen*>(pushed);
  uitest::typeInto(uitest::findNamed<FormTextField>(s, UnifiedLoginScreen::kEmailName)->entry(), *bed.window, user->email);
  uitest::typeInto(uitest::findNamed<FormTextField>(s, UnifiedLoginScreen::kPasswordName)->entry(), *bed.window,
                   user->password);
  s->submit();
  EXPECT_TRUE(s->busy());
  // Sign-up, forgot and resend do nothing while busy.
  click(uitest::findNamed(s, UnifiedLoginScreen::kSignUpName));
  click(uitest::findNamed(s, UnifiedLoginScreen::kForgotName));
  EXPECT_EQ(app->navigator()->routeNames(), (std::vector<std::string>{"/", "auth_login"}));
  // From here on neither pushed nor s is used, as the route that held the screen is gone.
  app->navigator()->pop();
  // The condition never holds, so the main loop runs for the full time and a late answer gets its
  // chance to do harm before the checks.
  pumpRealUntil([] { return false; }, 1200);
  EXPECT_EQ(service.requests("POST", kLogin).size(), 1u);
  EXPECT_EQ(app->navigator()->routeNames(), std::vector<std::string>{"/"});
  EXPECT_FALSE(mainShown());
  EXPECT_NE(screen(), nullptr) << "the gate's sign-in screen stays";
}

// The guard is asked with no session and an empty intent. It answers false and leaves a second
// sign-in screen on top of the gate's own.
TEST_F(SignInTest, TheGuardPushesTheRealScreen) {
  ASSERT_NE(startSignedOut(), nullptr);
  Gtk::Widget* root = page();
  platform::AliveScope alive;
  EXPECT_FALSE(runTask(AuthGate::ensureAuthenticated(root, alive.token(), ActionIntent{})));
  uitest::settle();
  ASSERT_EQ(app->navigator()->currentRouteName(), "auth_login");
  // After the push, page() and screen() mean the new route, so the back button clicked below
  // belongs to the pushed screen.
  EXPECT_EQ(page()->get_name(), UnifiedLoginScreen::kName);
  // With a route below, back pops it.
  pumpRealUntil([] { return false; }, 400);
  clickNamed(AuthStoryBackButton::kName);
  EXPECT_EQ(app->navigator()->routeNames(), std::vector<std::string>{"/"});
}

// Walks the reset page through its states in order: refused by the form, refused by the service,
// sent, and back to the sign-in screen.
TEST_F(SignInTest, PasswordResetValidatesSendsAndConfirms) {
  ASSERT_NE(startSignedOut(), nullptr);
  clickNamed(UnifiedLoginScreen::kForgotName);
  uitest::settle();
  ASSERT_EQ(app->navigator()->currentRouteName(), "auth_forgot_password");
  auto* reset = Screen::findNamed<ForgotAccountPasswordScreen>(*page(), ForgotAccountPasswordScreen::kName);
  ASSERT_NE(reset, nullptr);
  auto* email = uitest::findNamed<FormTextField>(reset, ForgotAccountPasswordScreen::kEmailName);
  const std::string path = "/api/v1/auth/forgot-password";

  // The form's own checks answer within submit(), so the messages can be read at once, without
  // pumping. Neither of these two submits may reach the service.
  reset->submit();
  EXPECT_EQ(email->errorMessage(), en().enterEmail());
  uitest::typeInto(email->entry(), *bed.window, "nobody");
  reset->submit();
  EXPECT_EQ(email->errorMessage(), en().enterValidEmail());
  EXPECT_TRUE(service.requests("POST", path).empty());

  // This page asks for less than the sign-in form: an address without a dot after the @ is sent.
  // The trailing blank has to be gone from the request.
  uitest::typeInto(email->entry(), *bed.window, "nobody@x ");
  service.enqueue("POST", path, {500, {}, "<html>oops</html>"});
  reset->submit();
  // The reply is not JSON, and the page is expected to show its own text for the failure, in the
  // banner, with the form still usable for another try.
  ASSERT_TRUE(pumpRealUntil([&] { return reset->errorText().has_value(); }, 30000));
  EXPECT_EQ(*reset->errorText(), en().couldNotSendResetEmail());
  EXPECT_NE(uitest::findNamed(reset, ForgotAccountPasswordScreen::kErrorBannerName), nullptr);

  service.onJson("POST", path, 200, {{"success", true}, {"message", "sent"}});
  pumpRealUntil([] { return false; }, 400);
  click(uitest::findNamed(reset, ForgotAccountPasswordScreen::kSubmitName));
  ASSERT_TRUE(pumpRealUntil([&] { return reset->sent(); }, 30000)) << service.requests("POST", path).size();
  // The path has been called twice by now, first with the 500 and then with the success; the last
  // request is the one of the second try.
  auto body = service.requests("POST", path).back().json();
  EXPECT_EQ((*body)["email"], "nobody@x");
  uitest::settle();
  click(uitest::findNamed(reset, ForgotAccountPasswordScreen::kSignInName));
  uitest::settle();
  EXPECT_EQ(app->navigator()->routeNames(), std::vector<std::string>{"/"});
  EXPECT_NE(screen(), nullptr);
}

// A refusal as the account service would return it, for putting a screen into a state without a
// request. The screens choose their text by the code; "refused" is only filler.
AccountAuthResult loginRefusal(const std::string& code) {
  AccountAuthResult r;
  r.errorCode = code;
  r.message = "refused";
  return r;
}

// Builds each screen directly, without the root view, puts it into one state and takes its
// pictures. A picture with any reported problem fails the test.
TEST(SignInPictures, EveryStateInEveryLanguage) {
  uitest::ensureGtk();
  // The page carries the language of the picture.
  using State = std::function<void(UnifiedLoginScreen&, Gtk::Widget& page)>;
  const std::vector<std::pair<std::string, State>> signIn = {
      {"empty", [](UnifiedLoginScreen&, Gtk::Widget&) {}},
      {"error", [](UnifiedLoginScreen& s, Gtk::Widget&) { s.applyLoginResult(loginRefusal("invalid_credentials")); }},
      {"verify", [](UnifiedLoginScreen& s, Gtk::Widget&) { s.applyLoginResult(loginRefusal("dashboard_not_ready")); }},
      {"too_many_attempts",
       [](UnifiedLoginScreen& s, Gtk::Widget&) { s.applyLoginResult(loginRefusal("too_many_attempts")); }},
      {"invalid_email",
       [](UnifiedLoginScreen& s, Gtk::Widget&) {
         auto* email = uitest::findNamed<platform::FormTextField>(&s, UnifiedLoginScreen::kEmailName);
         email->setText("ada@example");
         // The field loses the focus (the picture's window is not yet shown
         // to take it).
         GdkEventFocus left{};
         left.type = GDK_FOCUS_CHANGE;
         left.in = FALSE;
         gboolean handled = FALSE;
         g_signal_emit_by_name(email->entry().gobj(), "focus-out-event", &left, &handled);
       }},
      {"busy", [](UnifiedLoginScreen& s, Gtk::Widget&) { s.onSocialBusyChanged(true); }},
      {"collision",
       [](UnifiedLoginScreen& s, Gtk::Widget& page) {
         // Message and code arrive by separate calls, as the social section reports them, and this
         // state needs both.
         s.onSocialErrorMessage(UserFacingErrors::socialAuth(L10nX::l10n(page),
                                                             std::string("account_exists_use_password"),
                                                             std::nullopt, std::nullopt));
         s.onSocialErrorCode(std::string("account_exists_use_password"));
       }},
  };
  const testing::ScreenshotChecks checks{.untranslated = {"NelvoVPN"}};
  // A build with a Google client id: the pictures show the Google button.
  struct WithGoogleClientId {
    WithGoogleClientId() { GoogleOAuthConfig::setClientIdForTesting(std::string("1234-abc.apps.example")); }
    ~WithGoogleClientId() { GoogleOAuthConfig::setClientIdForTesting(std::nullopt); }
  };
  // Held in an optional so that the client id can be dropped in the middle of the test, once the
  // sign-in pictures are done. If the test ends sooner, the destructor still clears it.
  auto google = std::make_optional<WithGoogleClientId>();
  for (const auto& [state, apply] : signIn) {
    SCOPED_TRACE(state);
    auto shots = testing::captureScreenshots(
        "sign_in", state,
        [apply = apply](Gtk::Widget& page) -> Gtk::Widget* {
          // Gtk::manage leaves the screen's lifetime to the container it is put into, so nothing
          // here deletes it.
          auto* screen = Gtk::manage(new UnifiedLoginScreen());
          apply(*screen, page);
          return screen;
        },
        checks);
    // With a refusal and its action above the fields the form gives up the
    // large band: every row, "Forgot password?" and the sign-up included,
    // stays inside the window.
    for (const auto& shot : shots) EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
  }
  // Opened because the service refused the session: the line says so.
  auto ended = testing::captureScreenshots(
      "sign_in", "session_ended",
      [](Gtk::Widget&) -> Gtk::Widget* { return Gtk::manage(new UnifiedLoginScreen(SignInNotice::sessionEnded)); },
      checks);
  for (const auto& shot : ended) EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
  google.reset();
  // The reset request goes to a fake service that holds its answer back.
  test::AppTestEnv env;
  test::FakeNelvoService service;
  env.useApi(service.baseUrl() + "/api/v1");
  auto heldBack = test::FakeResponse::json(200, {{"success", true}, {"message", "sent"}});
  // Long enough for the "sending" pictures to be taken while the request is still open; an early
  // answer would change the page under the camera.
  heldBack.delayMs = 120000;
  service.on("POST", "/api/v1/auth/forgot-password", heldBack);
  using ResetState = std::function<void(ForgotAccountPasswordScreen&)>;
  const std::vector<std::pair<std::string, ResetState>> reset = {
      {"form", [](ForgotAccountPasswordScreen&) {}},
      {"sending",
       [](ForgotAccountPasswordScreen& s) {
         // The address must be valid, or submit() would stop at the form's check and the page
         // would never be sending.
         uitest::findNamed<FormTextField>(&s, ForgotAccountPasswordScreen::kEmailName)->setText("ada@example.test");
         s.submit();
         EXPECT_TRUE(s.sending());
       }},
      {"error", [](ForgotAccountPasswordScreen& s) { s.applyResult(loginRefusal("connection_failed")); }},
      {"sent",
       [](ForgotAccountPasswordScreen& s) {
         AccountAuthResult ok;
         ok.success = true;
         s.applyResult(ok);
       }},
  };
  for (const auto& [state, apply] : reset) {
    SCOPED_TRACE(state);
    auto shots = testing::captureScreenshots(
        "forgot", state,
        [apply = apply](Gtk::Widget&) -> Gtk::Widget* {
          auto* screen = Gtk::manage(new ForgotAccountPasswordScreen());
          apply(*screen);
          return screen;
        },
        checks);
    for (const auto& shot : shots) EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
  }
}

// The keyboard on the three account forms, with real key presses: Tab walks
// the fields in reading order and then reaches the form's main button with
// its focus ring; Enter moves on from field to field and submits from the
// last (the empty form shows each field's message); and a field's message
// goes as soon as that field changes, the others' stay.
class AuthFormKeyboardTest : public SignInTest {
 protected:
  // The form field that holds the window's focus, by name ("" for none).
  std::string focusedField(Gtk::Widget& form) {
    // The focus sits on the entry inside a form field, so the walk goes up through the parents
    // until it meets the field. It stops at the form: focus on a button, or outside the form,
    // gives the empty name.
    Gtk::Widget* focus = bed.window->get_focus();
    for (Gtk::Widget* w = focus; w && w != &form; w = w->get_parent())
      if (dynamic_cast<FormTextField*>(w)) return w->get_name();
    return {};
  }
  void press(guint key) { uitest::pressKey(*bed.window, key); }
};

// Runs the same keyboard walk over three forms in one started application. The forms differ only
// in the table: how to open them, their fields in order and their main button.
TEST_F(AuthFormKeyboardTest, TabWalksTheFieldsEnterMovesOnAndSubmitsFromTheLastAndAnEditClearsItsMessage) {
  struct FormCase {
    const char* form;
    const char* opener;  // the sign-in screen's action that opens it; none: the sign-in screen itself
    const char* route;
    std::vector<const char*> fields;  // in Tab order; a read-only field is skipped by Tab
    const char* mainButton;
  };
  const std::vector<FormCase> cases = {
      {UnifiedLoginScreen::kName, nullptr, "/", {UnifiedLoginScreen::kEmailName, UnifiedLoginScreen::kPasswordName},
       AuthPrimaryCtaButton::kName},
      {SignUpScreen::kName, UnifiedLoginScreen::kSignUpName, "auth_signup",
       {SignUpScreen::kFullNameName, SignUpScreen::kEmailName, SignUpScreen::kPasswordName, SignUpScreen::kConfirmName},
       AuthPrimaryCtaButton::kName},
      {ForgotAccountPasswordScreen::kName, UnifiedLoginScreen::kForgotName, "auth_forgot_password",
       {ForgotAccountPasswordScreen::kEmailName}, ForgotAccountPasswordScreen::kSubmitName},
  };
  ASSERT_NE(startSignedOut(), nullptr);
  platform::Navigator& navigator = *app->navigator();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    // Each case starts from the sign-in screen, whatever the case before it left open. Waiting for
    // the transition to end keeps keys and clicks from landing on a page that is still moving.
    navigator.popUntilFirst();
    ASSERT_TRUE(pumpRealUntil([&] { return screen() && !navigator.transitioning(); }, 30000));
    if (c.opener) clickNamed(c.opener);
    ASSERT_TRUE(pumpRealUntil(
        [&] { return navigator.currentRouteName() == c.route && !navigator.transitioning(); }, 30000));
    Gtk::Widget* form = Screen::findNamed(*page(), c.form);
    ASSERT_NE(form, nullptr);
    auto fieldNamed = [&](const char* name) { return uitest::findNamed<FormTextField>(form, name); };

    // Tab, from the first field to the main button.
    fieldNamed(c.fields.front())->entry().grab_focus();
    // Starts at 1, as the first field already has the focus. The reset form has a single field, so
    // the loop is skipped and the next Tab must reach the button directly.
    for (std::size_t i = 1; i < c.fields.size(); ++i) {
      press(GDK_KEY_Tab);
      ASSERT_TRUE(pumpRealUntil([&] { return focusedField(*form) == c.fields[i]; }, 30000))
          << "after " << c.fields[i - 1] << " the focus is on " << focusedField(*form);
    }
    press(GDK_KEY_Tab);
    auto* button = uitest::findNamed<ClickableWidget>(form, c.mainButton);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(pumpRealUntil([&] { return button->has_focus(); }, 30000))
        << "after the last field the focus is on " << (bed.window->get_focus() ? bed.window->get_focus()->get_name() : "nothing");
    EXPECT_TRUE(button->focusRingShown());

    // Enter moves on from field to field and submits the empty form from
    // the last one: then every field says what is missing.
    for (const char* other : c.fields) fieldNamed(other)->clearValidation();
    fieldNamed(c.fields.front())->entry().grab_focus();
    for (std::size_t i = 1; i < c.fields.size(); ++i) {
      press(GDK_KEY_Return);
      ASSERT_TRUE(pumpRealUntil([&] { return focusedField(*form) == c.fields[i]; }, 30000))
          << "Enter after " << c.fields[i - 1] << " left the focus on " << focusedField(*form);
      // Checked after each step and for all fields: an Enter before the last field moves the focus
      // and must not validate anything.
      for (const char* other : c.fields) EXPECT_TRUE(fieldNamed(other)->errorMessage().empty()) << other;
    }
    press(GDK_KEY_Return);
    for (const char* other : c.fields)
      EXPECT_TRUE(pumpRealUntil([&] { return !fieldNamed(other)->errorMessage().empty(); }, 30000)) << other;
    // An edit clears the message of the edited field only.
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      uitest::typeInto(fieldNamed(c.fields[i])->entry(), *bed.window, "x");
      EXPECT_TRUE(pumpRealUntil([&] { return fieldNamed(c.fields[i])->errorMessage().empty(); }, 30000))
          << c.fields[i];
      for (std::size_t j = i + 1; j < c.fields.size(); ++j)
        EXPECT_FALSE(fieldNamed(c.fields[j])->errorMessage().empty()) << c.fields[j] << " lost its message";
    }
  }
  // The sign-in form was submitted empty, so it must have stopped at its own checks.
  EXPECT_TRUE(service.requests("POST", kLogin).empty());
}

// The e-mail field's Enter moves on to the password (nothing is sent or
// checked yet), whose Enter signs in.
TEST_F(AuthFormKeyboardTest, EnterInTheEmailFieldMovesToThePasswordWhoseEnterSignsIn) {
  user->email = "a@b.c";
  user->password = "secret";
  ASSERT_NE(startSignedOut(), nullptr);
  // The password is typed first so that the e-mail field is the last one used and holds the focus
  // when Enter is pressed.
  type(UnifiedLoginScreen::kPasswordName, "secret");
  type(UnifiedLoginScreen::kEmailName, "a@b.c");
  press(GDK_KEY_Return);
  ASSERT_TRUE(pumpRealUntil([&] { return field(UnifiedLoginScreen::kPasswordName)->focused(); }, 30000));
  // Both fields are already valid here, so a submit by the first Enter would show up as a request.
  EXPECT_TRUE(service.requests("POST", kLogin).empty());
  EXPECT_TRUE(field(UnifiedLoginScreen::kPasswordName)->errorMessage().empty()) << "nothing was checked";
  press(GDK_KEY_Return);
  ASSERT_TRUE(pumpRealUntil([&] { return mainShown(); }, 30000));
  // The two presses of Enter together make one sign-in.
  EXPECT_EQ(service.requests("POST", kLogin).size(), 1u);
}

}  // namespace
}  // namespace nelvo
