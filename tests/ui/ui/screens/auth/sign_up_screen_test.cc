// The sign-up screen in the real root view, opened from the sign-in screen,
// against FakeNelvoService with the real account service, stores and
// credential file, on the virtual clock: the username proposed from the name,
// its availability checks and suggestions, taking it over by hand, submit and
// the registration's refusals; and its states in pictures.
#include "app_services.h"
#include "ui/screens/auth/sign_up_screen.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "core/onboarding/nelvo_onboarding_store.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/user_mode_store.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/async/delay.h"
#include "platform/io/preferences.h"
#include "platform/ui/frame_callbacks.h"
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
#include "ui/screens/auth/auth_screen_layout.h"
#include "ui/screens/auth/unified_login_screen.h"

namespace nelvo {
namespace {

using platform::FormTextField;
using platform::Millis;
using platform::runTask;
using platform::Screen;
using startuptest::pumpRealUntil;
using Availability = VpnUsernameAvailability;

constexpr const char* kCheck = "/api/v1/auth/vpn-username/check";
constexpr const char* kRegister = "/api/v1/auth/register";

test::FakeResponse jsonAnswer(int status, const nlohmann::json& body) { return test::FakeResponse::json(status, body); }

// Every label text under `root`, in tree order.
void collectTexts(Gtk::Widget& root, std::vector<std::string>& out) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&root)) out.push_back(label->get_text());
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (auto* child : container->get_children()) collectTexts(*child, out);
}

class SignUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bed.serveAccount(user, vpn);
    platform::Preferences::instance().setBool(NelvoOnboardingStore::kCompletedKey, true);
    platform::Preferences::instance().setBool(PrivacyConsentStore::kNoticeShownKey, true);
  }

  // The app started signed out; "Sign up with email" on its sign-in screen
  // opened the sign-up screen.
  SignUpScreen* openSignUp() {
    if (!bed.start()) return nullptr;
    app = bed.app();
    if (!uitest::pumpUntil([&] { return page() && Screen::findNamed(*page(), UnifiedLoginScreen::kName); }, 30000))
      return nullptr;
    uitest::settle();
    auto* signUp = uitest::findNamed(page(), UnifiedLoginScreen::kSignUpName);
    if (!signUp) return nullptr;
    uitest::clickThroughServer(*signUp, *bed.window);
    if (!uitest::pumpUntil([&] { return screen() != nullptr; }, 30000)) return nullptr;
    uitest::settle();
    return screen();
  }
  Gtk::Widget* page() { return app->navigator()->currentPage(); }
  SignUpScreen* screen() { return page() ? Screen::findNamed<SignUpScreen>(*page(), SignUpScreen::kName) : nullptr; }
  FormTextField* field(const char* name) { return uitest::findNamed<FormTextField>(screen(), name); }
  std::string username() { return field(SignUpScreen::kUsernameName)->text(); }

  // Real key presses into a field, with the virtual clock held still, so
  // the debounce timers wait for the test. `replace` selects the old text
  // first, as a user replacing it would.
  void type(const char* name, const std::string& text, bool replace = false) {
    auto& entry = field(name)->entry();
    entry.grab_focus();
    pumpRealUntil([] { return false; }, 60);
    // Focus selects the whole text; a user adding to it clicks at its end.
    if (replace)
      entry.select_region(0, -1);
    else
      entry.set_position(-1);
    const std::string expected = (replace ? std::string() : std::string(entry.get_text())) + text;
    uitest::typeText(*bed.window, text, false);
    ASSERT_TRUE(pumpRealUntil([&] { return std::string(entry.get_text()) == expected; }, 30000))
        << entry.get_text() << " != " << expected;
  }
  // Moves the virtual clock and lets what it started run (real time only).
  void advance(int ms) {
    clock->advance(Millis(ms));
    pumpRealUntil([] { return false; }, 60);
  }
  // Lets the checks in flight end (the loop may move the virtual clock).
  bool checksEnd() { return uitest::pumpUntil([&] { return !screen()->checking(); }, 30000); }
  std::vector<std::string> checkedNames() {
    std::vector<std::string> out;
    for (const auto& r : service.requests("GET", kCheck)) out.push_back(r.queryParam("vpn_username").value_or(""));
    return out;
  }
  Gtk::Widget* named(const std::string& name) { return uitest::findNamed(screen(), name); }
  void click(const std::string& name) {
    // A change of layout still on its way (the header's brand chip giving
    // way to name proposals) moves the target: two painted frames let it land.
    for (int frame = 0; frame < 2; ++frame) {
      auto painted = std::make_shared<bool>(false);
      platform::addPostFrameCallback(*bed.window, [painted] { *painted = true; });
      ASSERT_TRUE(pumpRealUntil([&] { return *painted; }, 30000));
    }
    auto* w = named(name);
    ASSERT_NE(w, nullptr) << name;
    uitest::clickThroughServer(*w, *bed.window);
  }
  // The pencil; a loaded X server may deliver the click a while later.
  void takeOver() {
    click(SignUpScreen::kPencilName);
    ASSERT_TRUE(pumpRealUntil([&] { return screen()->customUsername(); }, 30000));
  }
  std::string errorText() {
    auto* l = uitest::findNamed<Gtk::Label>(screen(), SignUpScreen::kErrorName);
    return l && l->get_mapped() ? std::string(l->get_text()) : std::string();
  }
  void fillAccount(const std::string& password = "        ") {
    type(SignUpScreen::kEmailName, "ada@example.test");
    type(SignUpScreen::kPasswordName, password);
    type(SignUpScreen::kConfirmName, password);
  }
  bool mainShown() { return page() && Screen::findNamed(*page(), "MainScreen"); }
  const AppLocalizations& en() { return AppLocalizations::forLocale("en"); }

  test::FakeNelvoService service;
  platform::ScopedVirtualClock clock;
  test::AppTestEnv env;
  startuptest::RootViewBed bed{env, service};
  std::shared_ptr<test::FakeAccountUser> user = std::make_shared<test::FakeAccountUser>();
  std::shared_ptr<test::FakeVpnAccount> vpn = std::make_shared<test::FakeVpnAccount>();
  NelvoVPNApp* app = nullptr;
};

TEST_F(SignUpTest, TheNameProposesAUsernameAfter300MillisecondsWithOneCheck) {
  ASSERT_NE(openSignUp(), nullptr);
  EXPECT_EQ(app->navigator()->currentRouteName(), "auth_signup");
  EXPECT_EQ(runTask(AppServices::current().userModes().getMode()), std::optional<UserMode>(UserMode::owner));
  auto* usernameEntry = &field(SignUpScreen::kUsernameName)->entry();
  EXPECT_FALSE(usernameEntry->get_editable()) << "read-only until the user takes it over";

  // Each change of the name starts the 300 ms over.
  type(SignUpScreen::kFullNameName, "Ab Cd");
  advance(200);
  type(SignUpScreen::kFullNameName, " Ef");
  advance(299);
  EXPECT_EQ(username(), "");
  EXPECT_TRUE(checkedNames().empty());
  advance(1);
  EXPECT_EQ(username(), "abcdef");
  ASSERT_TRUE(checksEnd());
  EXPECT_EQ(screen()->availability(), Availability::available);
  EXPECT_EQ(checkedNames(), std::vector<std::string>{"abcdef"});
  EXPECT_NE(named(SignUpScreen::kAvailableName), nullptr);
  EXPECT_NE(named(SignUpScreen::kPencilName), nullptr);
  EXPECT_EQ(screen()->vpnUsernameForGoogle(), std::optional<std::string>("abcdef"));
  // The screen's own write starts no second check.
  advance(1000);
  uitest::pumpUntil([] { return false; }, 200);
  EXPECT_EQ(checkedNames().size(), 1u);

  // A name with nothing usable empties the username and forgets the check.
  type(SignUpScreen::kFullNameName, "!!! Bob", true);
  advance(300);
  EXPECT_EQ(username(), "");
  EXPECT_EQ(screen()->availability(), Availability::unknown);
  EXPECT_EQ(screen()->vpnUsernameForGoogle(), std::nullopt);
  EXPECT_EQ(named(SignUpScreen::kPencilName), nullptr);
}

TEST_F(SignUpTest, ATakenNameGivesWayToASuggestionOrShowsChipsOnceTakenOver) {
  user->takenVpnUsernames = {"ada", "ada1", "adamsmith"};
  // A malformed alternative is skipped, a taken one passed over.
  user->usernameSuggestions["ada"] = {"a", "ada1", "ada_2", "ada3"};
  user->usernameSuggestions["adamsmith"] = {"adam-s", "12345", "ada1"};
  user->takenReasons = {"That name is in use."};
  ASSERT_NE(openSignUp(), nullptr);

  type(SignUpScreen::kFullNameName, "Ada Lovelace");
  advance(300);
  ASSERT_TRUE(checksEnd());
  EXPECT_EQ(username(), "ada_2");
  EXPECT_EQ(screen()->availability(), Availability::available);
  EXPECT_EQ(checkedNames(), (std::vector<std::string>{"ada", "ada1", "ada_2"}));
  EXPECT_TRUE(screen()->suggestions().empty());
  EXPECT_FALSE(screen()->customUsername());

  // The pencil: the user types a name of their own, checked 400 ms after the last key.
  takeOver();
  EXPECT_TRUE(field(SignUpScreen::kUsernameName)->entry().get_editable());
  const auto before = checkedNames().size();
  type(SignUpScreen::kUsernameName, "adamsmith", true);
  advance(399);
  EXPECT_EQ(checkedNames().size(), before);
  advance(1);
  ASSERT_TRUE(checksEnd());
  EXPECT_EQ(checkedNames().back(), "adamsmith");
  EXPECT_EQ(screen()->availability(), Availability::notAvailable);
  EXPECT_EQ(screen()->suggestions(), (std::vector<std::string>{"adam-s", "ada1"}));
  EXPECT_EQ(field(SignUpScreen::kUsernameName)->errorMessage(), "That name is in use.");
  EXPECT_NE(named(SignUpScreen::kTakenName), nullptr);
  EXPECT_EQ(named(SignUpScreen::kPencilName), nullptr);
  EXPECT_EQ(screen()->vpnUsernameForGoogle(), std::nullopt);

  // A chip takes its name and checks it at once.
  uitest::settle();
  click(std::string(SignUpScreen::kChipName) + "adam-s");
  ASSERT_TRUE(pumpRealUntil([&] { return username() == "adam-s"; }, 30000));
  ASSERT_TRUE(checksEnd());
  EXPECT_EQ(username(), "adam-s");
  EXPECT_EQ(checkedNames().back(), "adam-s");
  EXPECT_EQ(screen()->availability(), Availability::available);
  EXPECT_TRUE(screen()->suggestions().empty());

  // The name no longer drives the username.
  type(SignUpScreen::kFullNameName, "Grace Hopper", true);
  advance(1000);
  uitest::pumpUntil([] { return false; }, 200);
  EXPECT_EQ(username(), "adam-s");
}

TEST_F(SignUpTest, SubmitChecksAnUnknownNameFirstThenRegistersAndOpensTheMainScreen) {
  ASSERT_NE(openSignUp(), nullptr);
  // The check fails twice: the proposal's, then the first submit's.
  service.enqueue("GET", kCheck, {500, {}, "<html>oops</html>"});
  service.enqueue("GET", kCheck, {502, {}, "Bad gateway"});
  type(SignUpScreen::kFullNameName, "Ada Lovelace");
  advance(300);
  ASSERT_TRUE(checksEnd());
  EXPECT_EQ(username(), "ada");
  EXPECT_EQ(screen()->availability(), Availability::unknown);
  fillAccount();

  screen()->submit();
  ASSERT_TRUE(checksEnd());
  EXPECT_EQ(checkedNames().size(), 2u);
  EXPECT_EQ(field(SignUpScreen::kUsernameName)->errorMessage(), en().vpnUsernameChecking());
  EXPECT_TRUE(service.requests("POST", kRegister).empty());

  // Submitting while a check runs does nothing more.
  service.enqueue("GET", kCheck, jsonAnswer(200, {{"success", true}, {"data", {{"available", true}}}}));
  click(AuthPrimaryCtaButton::kName);
  // The click lets the loop run: a quick answer may have ended the check and
  // the registration already, and the screen with them.
  if (SignUpScreen* stillOpen = screen()) stillOpen->submit();
  ASSERT_TRUE(uitest::pumpUntil([&] { return mainShown(); }, 30000));
  EXPECT_EQ(checkedNames().size(), 3u);
  auto sent = service.requests("POST", kRegister);
  ASSERT_EQ(sent.size(), 1u);
  auto body = sent[0].json();
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["name"], "Ada Lovelace");
  EXPECT_EQ((*body)["email"], "ada@example.test");
  EXPECT_EQ((*body)["vpn_username"], "ada");
  EXPECT_EQ((*body)["password"], "        ") << "eight spaces pass the length rule";
  EXPECT_EQ((*body)["password_confirmation"], "        ");
  auto* overlay = platform::Overlay::maybeOf(*page());
  ASSERT_NE(overlay, nullptr);
  ASSERT_NE(overlay->currentSnackBar(), nullptr);
  std::vector<std::string> texts;
  collectTexts(*overlay->currentSnackBar()->widget(), texts);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Check your email to verify your account."), texts.end());
  EXPECT_TRUE((*AppServices::current().accountAuthService()).isAuthenticated());
  EXPECT_EQ(app->navigator()->routeNames(), std::vector<std::string>{"/"});
}

TEST_F(SignUpTest, TheFormValidatesEveryFieldOnSubmitOnly) {
  ASSERT_NE(openSignUp(), nullptr);
  struct Case {
    const char* field;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {SignUpScreen::kFullNameName, "   ", en().enterName()},
      {SignUpScreen::kEmailName, "", en().enterEmail()},
      {SignUpScreen::kEmailName, "ada.example", en().enterValidEmail()},
      {SignUpScreen::kPasswordName, "1234567", en().useAtLeast8Characters()},
      {SignUpScreen::kConfirmName, "", en().confirmPasswordRequired()},
      {SignUpScreen::kConfirmName, "12345678 ", en().passwordsDoNotMatch()},
  };
  type(SignUpScreen::kPasswordName, "12345678");
  type(SignUpScreen::kEmailName, "x");
  for (const char* name : {SignUpScreen::kFullNameName, SignUpScreen::kEmailName, SignUpScreen::kUsernameName,
                           SignUpScreen::kPasswordName, SignUpScreen::kConfirmName})
    EXPECT_EQ(field(name)->errorMessage(), "") << name << ": typing never validates";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " '" + c.text + "'");
    field(c.field)->setText(c.text);
    screen()->submit();
    uitest::pumpUntil([] { return false; }, 100);
    EXPECT_EQ(field(c.field)->errorMessage(), c.message);
  }
  EXPECT_EQ(field(SignUpScreen::kUsernameName)->errorMessage(), en().chooseVpnUsername());
  EXPECT_TRUE(checkedNames().empty()) << "an empty username is never sent";
  EXPECT_TRUE(service.requests("POST", kRegister).empty());
}

TEST_F(SignUpTest, RegistrationRefusalsGoToTheFieldOrTheMessageAboveTheForm) {
  struct Case {
    std::string label;
    test::FakeResponse registerAnswer;
    std::optional<test::FakeResponse> recheck;
    std::string fieldError;  // empty: none
    std::vector<std::string> chips;
    std::string message;  // above the form; empty: none
  };
  const auto taken = [](nlohmann::json extra) {
    nlohmann::json body{{"success", false}, {"message", "The vpn username has already been taken."}};
    body.update(extra);
    return jsonAnswer(422, body);
  };
  const std::vector<Case> cases = {
      {"reason and alternatives in the answer",
       taken({{"error_code", "vpn_username_taken"},
              {"errors", {{"vpn_username", {"Someone <b>just</b> took it."}}}},
              {"suggestions", {"ada_x1", "ada x2", "ada_x3"}}}),
       std::nullopt, "Someone <b>just</b> took it.", {"ada_x1", "ada_x3"}, ""},
      {"the code alone: the check gives the rest",
       taken({{"error_code", "VPN_USERNAME_TAKEN"}}),
       jsonAnswer(200, {{"success", true},
                        {"data", {{"available", false}, {"errors", {"In use."}}, {"suggestions", {"ada9"}}}}}),
       "In use.", {"ada9"}, ""},
      {"the message alone, and a failing check",
       taken(nlohmann::json::object()), test::FakeResponse{500, {}, "oops"}, en().errVpnUsernameTaken(), {}, ""},
      {"e-mail taken", jsonAnswer(422, {{"success", false}, {"message", "exists"}, {"error_code", "email_taken"}}),
       std::nullopt, "", {}, en().errEmailAlreadyRegistered()},
      {"too many attempts",
       jsonAnswer(429, {{"success", false}, {"message", "Slow down (trace 7)"}, {"error_code", "too_many_attempts"}}),
       std::nullopt, "", {}, en().errTooManyAttempts()},
      {"a non-JSON 502", test::FakeResponse{502, {{"Content-Type", "text/html"}}, "<html>Bad gateway</html>"},
       std::nullopt, "", {}, en().couldNotCreateAccount()},
  };
  ASSERT_NE(openSignUp(), nullptr);
  type(SignUpScreen::kFullNameName, "Ada Lovelace");
  advance(300);
  ASSERT_TRUE(checksEnd());
  fillAccount("Str0ng-pass");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto registered = service.requests("POST", kRegister).size();
    service.enqueue("POST", kRegister, c.registerAnswer);
    if (c.recheck) {
      // The submit's own check comes first (the last refusal left the name unconfirmed).
      if (screen()->availability() != Availability::available)
        service.enqueue("GET", kCheck, jsonAnswer(200, {{"success", true}, {"data", {{"available", true}}}}));
      service.enqueue("GET", kCheck, *c.recheck);
    }
    screen()->submit();
    ASSERT_TRUE(uitest::pumpUntil(
        [&] { return service.requests("POST", kRegister).size() == registered + 1 && !screen()->busy() && !screen()->checking(); },
        30000));
    uitest::pumpUntil([] { return false; }, 100);
    EXPECT_EQ(field(SignUpScreen::kUsernameName)->errorMessage(), c.fieldError);
    if (!c.fieldError.empty()) {
      // The service's text shows as it stands, never read as markup.
      auto* line = uitest::findNamed<Gtk::Label>(field(SignUpScreen::kUsernameName), FormTextField::kErrorName);
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(std::string(line->get_text()), c.fieldError);
    }
    EXPECT_EQ(screen()->suggestions(), c.chips);
    EXPECT_EQ(errorText(), c.message);
    if (!c.fieldError.empty()) { EXPECT_EQ(screen()->availability(), Availability::notAvailable); }
    EXPECT_FALSE(mainShown());
  }
  // An edit of the username clears the message above the form.
  takeOver();
  type(SignUpScreen::kUsernameName, "2");
  EXPECT_EQ(errorText(), "");
}

TEST_F(SignUpTest, ARegistrationWithoutAnswerShowsTheConnectionText) {
  ASSERT_NE(openSignUp(), nullptr);
  // Blanks around the name and e-mail, right-to-left text and a very long
  // name: sent as typed, the service trims.
  const std::string longName = std::string(1000, 'w');
  type(SignUpScreen::kFullNameName, "Wendy");
  // Pasted over it.
  field(SignUpScreen::kFullNameName)->setText(" " + longName + " عائشة ");
  advance(300);
  ASSERT_TRUE(checksEnd());
  EXPECT_EQ(username(), std::string(32, 'w'));
  fillAccount("Str0ng-pass");
  field(SignUpScreen::kEmailName)->setText("  ada@example.test ");
  service.enqueue("POST", kRegister, {500, {}, "<html>oops</html>"});
  screen()->submit();
  ASSERT_TRUE(uitest::pumpUntil([&] { return !screen()->busy(); }, 30000));
  auto sent = service.requests("POST", kRegister);
  ASSERT_EQ(sent.size(), 1u);
  auto body = sent[0].json();
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["name"], longName + " عائشة");
  EXPECT_EQ((*body)["email"], "ada@example.test");

  // The service stops answering at all.
  std::string gone;
  {
    test::FakeNelvoService closed;
    gone = closed.baseUrl() + "/api/v1";
  }
  env.useApi(gone);
  screen()->submit();
  EXPECT_TRUE(screen()->busy());
  EXPECT_NE(named(AuthPrimaryCtaButton::kSpinnerName), nullptr);
  ASSERT_TRUE(uitest::pumpUntil([&] { return !screen()->busy(); }, 30000));
  uitest::settle();
  EXPECT_EQ(errorText(), en().errConnectionFailed());
  EXPECT_FALSE(mainShown());
}

TEST_F(SignUpTest, ClosingTheScreenMidRegistrationNavigatesNowhere) {
  ASSERT_NE(openSignUp(), nullptr);
  type(SignUpScreen::kFullNameName, "Ada Lovelace");
  advance(300);
  ASSERT_TRUE(checksEnd());
  fillAccount("Str0ng-pass");
  nlohmann::json data = user->sessionData();
  service.enqueue("POST", kRegister,
                  {201, {}, nlohmann::json{{"success", true}, {"data", data}}.dump(), false, 500});
  auto* s = screen();
  s->submit();
  EXPECT_TRUE(s->busy());
  EXPECT_FALSE(field(SignUpScreen::kFullNameName)->entry().get_sensitive());
  // The pencil does nothing while busy.
  s->customizeUsername();
  EXPECT_FALSE(s->customUsername());
  app->navigator()->pop();
  uitest::pumpUntil([&] { return service.requests("POST", kRegister).size() == 1; }, 30000);
  pumpRealUntil([] { return false; }, 900);
  uitest::pumpUntil([] { return false; }, 300);
  EXPECT_EQ(app->navigator()->routeNames(), std::vector<std::string>{"/"});
  EXPECT_FALSE(mainShown());
  EXPECT_NE(Screen::findNamed(*page(), UnifiedLoginScreen::kName), nullptr);
}

// Answers for the pictures: every name is free but "ada", which is taken
// with three alternatives; "slow" never answers.
platform::Task<VpnUsernameCheckResult> pictureChecker(std::string name) {
  VpnUsernameCheckResult r;
  if (name == "slow") {
    co_await platform::delay(Millis(3'600'000));
    co_return r;
  }
  r.success = true;
  r.available = name != "ada";
  if (!r.available) r.suggestions = {"ada_lovelace", "ada-1815", "countess_ada"};
  co_return r;
}

// The pictures stay on the form after a registration: the sign-in that
// follows it never ends.
platform::Task<void> pictureSignInCompletion() { co_await platform::delay(Millis(3'600'000)); }

TEST(SignUpPictures, EveryStateInEveryLanguage) {
  uitest::ensureGtk();
  using State = std::function<void(SignUpScreen&)>;
  const auto fill = [](SignUpScreen& s, const std::string& name) {
    uitest::findNamed<FormTextField>(&s, SignUpScreen::kFullNameName)->setText(name);
    uitest::findNamed<FormTextField>(&s, SignUpScreen::kEmailName)->setText("ada@example.test");
    uitest::findNamed<FormTextField>(&s, SignUpScreen::kPasswordName)->setText("Str0ng-pass");
  };
  const std::vector<std::pair<std::string, State>> states = {
      {"proposed",
       [fill](SignUpScreen& s) {
         fill(s, "Grace Hopper");
         s.proposeFromName();
       }},
      {"checking",
       [fill](SignUpScreen& s) {
         fill(s, "Slow Poke");
         s.customizeUsername();
         uitest::findNamed<FormTextField>(&s, SignUpScreen::kUsernameName)->entry().set_text("slow");
         s.checkAvailability();
       }},
      {"taken_custom",
       [fill](SignUpScreen& s) {
         fill(s, "Ada Lovelace");
         s.customizeUsername();
         uitest::findNamed<FormTextField>(&s, SignUpScreen::kUsernameName)->entry().set_text("ada");
         s.checkAvailability();
       }},
      // A registration or Google sign-in under way: the fields are
      // disabled and the main button shows its spinner.
      {"busy",
       [fill](SignUpScreen& s) {
         fill(s, "Grace Hopper");
         s.proposeFromName();
         s.onSocialBusyChanged(true);
         EXPECT_TRUE(s.busy());
       }},
      {"error",
       [fill](SignUpScreen& s) {
         fill(s, "Grace Hopper");
         s.proposeFromName();
         RegisterResult refused;
         refused.message = "Could not create account. Check your connection.";
         s.applyRegisterResult(refused);
       }},
      // Registered: the floating notice to confirm the e-mail while the
      // sign-in completes.
      {"success",
       [fill](SignUpScreen& s) {
         fill(s, "Grace Hopper");
         s.proposeFromName();
         RegisterResult registered;
         registered.success = true;
         s.applyRegisterResult(registered);
       }},
  };
  // The service's suggestions for a taken name are data.
  const testing::ScreenshotChecks checks{.untranslated = {"NelvoVPN", "ada-1815", "ada_lovelace", "countess_ada"}};
  for (const auto& [state, apply] : states) {
    SCOPED_TRACE(state);
    auto shots = testing::captureScreenshots(
        "sign_up", state,
        [apply = apply](Gtk::Widget& page) -> Gtk::Widget* {
          auto* screen = Gtk::manage(new SignUpScreen(pictureChecker, pictureSignInCompletion));
          // In the page before the state is set: a notice needs the overlay
          // above the screen.
          auto* box = dynamic_cast<Gtk::Box*>(&page);
          EXPECT_NE(box, nullptr);
          if (!box) return screen;
          box->pack_start(*screen, true, true);
          screen->show();
          apply(*screen);
          return nullptr;
        },
        checks);
    for (const auto& shot : shots) {
      // The form scrolls: only the rows under the main button may lie wholly
      // below the fold; nothing is cut by it or squeezed, and the main button
      // stays in sight whatever a taken name adds above it.
      std::vector<std::string> problems;
      for (const auto& p : shot.problems)
        if (!p.ends_with("outside the window height") || p.rfind(AuthPrimaryCtaButton::kName, 0) == 0)
          problems.push_back(p);
      EXPECT_TRUE(problems.empty()) << shot.path << ::testing::PrintToString(problems);
      if (state == "success") {
        const std::string notice = AppLocalizations::forLocale(shot.language).checkEmailDashboard();
        EXPECT_NE(std::find(shot.texts.begin(), shot.texts.end(), notice), shot.texts.end()) << shot.path;
      }
    }
  }
}

}  // namespace
}  // namespace nelvo
