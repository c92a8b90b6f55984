// The VPN password screens: what the tunnel-auth information offers, the
// reset that reveals the new password once and loads again, and the change
// screen's rules on the texts as typed.
#include "ui/screens/settings/vpn_password_settings_screen.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/http/sanctum_api_client.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/auth/secure_credential_store.h"
#include "platform/async/spawn.h"
#include "platform/io/http_client.h"
#include "platform/async/run.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/nelvo_api_fixtures.h"
#include "tests/fakes/refusing_credential_backend.h"
#include "tests/fakes/keyboard_walk.h"
#include "tests/fakes/fixed_token_source.h"
#include "tests/fakes/vpn_profile_fixtures.h"
#include "tests/ui/ui/widgets/root_overlay_fixture.h"
#include "ui/screens/settings/change_vpn_password_screen.h"
#include "ui/screens/settings/vpn_profile_form_sheet.h"

namespace nelvo {
namespace {

using test::FakeVpnProfiles;

// A coroutine that waits for nothing: the fetch is complete as soon as it runs. A nullopt info
// stands for an answer without tunnel-auth data.
platform::Task<TunnelAuthFetch> answerTunnelAuth(std::optional<TunnelAuthInfo> info) {
  TunnelAuthFetch out;
  out.tunnelAuth = info;
  co_return out;
}

// Changes the shared fake's first profile, so the reveal that follows reads the new password
// through the profile routes. With no profiles it still reports success: the failure then has to
// come from the reveal.
platform::Task<PasswordOperationResult> resetOnFake(std::shared_ptr<FakeVpnProfiles> state) {
  PasswordOperationResult r;
  if (!state->profiles.empty()) {
    state->profiles[0].password = "gen-main-7";
    state->profiles[0].revealAvailable = true;
  }
  r.success = true;
  co_return r;
}

struct ChangeCall {
  std::string current, next, confirmation;
  std::optional<std::int64_t> id;
};

// The call is recorded before it is accepted or refused, so a refused attempt counts too. The
// parameters are taken by value because a coroutine's reference parameters can dangle once it is
// suspended.
platform::Task<PasswordOperationResult> changeOnFake(std::shared_ptr<std::vector<ChangeCall>> calls, bool accept,
                                                     std::string current, std::string next, std::string confirmation,
                                                     std::optional<std::int64_t> id) {
  calls->push_back({current, next, confirmation, id});
  PasswordOperationResult r;
  r.success = accept;
  if (!accept) {
    r.errorCode = "INVALID_CURRENT_PASSWORD";
    r.message = "Current password is wrong";
  }
  co_return r;
}

class VpnPasswordScreensTest : public uitest::RootOverlayFixture {
 protected:
  using Screen = VpnPasswordSettingsScreen;
  void SetUp() override {
    RootOverlayFixture::SetUp();
    attachRootKey();
    env.useApi(service.baseUrl() + "/api/v1");
    // Only the account state is set here; no real login takes place, which the first part of the
    // load-failure test relies on.
    env.services().authState().commitAccount(true);
    state->profiles = {{11, "Main", "owner-1", true, true, false, false, "pw-main-1"}};
    test::VpnProfileFixtures::installProfiles(service, state);
  }
  void TearDown() override {
    overlay->closeAllModals();
    uitest::settle();
    RootOverlayFixture::TearDown();
  }
  // The account of the process signs in against the fake service; the
  // screens then run on the process's own services (account answer,
  // profile list, VPN password service and credential store).
  void signInForReal() {
    test::AccountApiFixtures::install(service, user);
    // The fakes for the VPN account and the profiles take over the user's token, because after the
    // login the process sends that one token to all of them.
    vpn->accountToken = user->token;
    vpn->password = user->vpnPassword;
    test::NelvoApiFixtures::install(service, vpn);
    state->accountToken = user->token;
    processServices = true;
    // The login runs to its end before the test goes on, so the token is in place when a page
    // opens.
    ASSERT_TRUE(platform::runTask(env.services().accountAuthService()->loginDashboard(user->email, user->password))
                    .success);
  }
  // Two sets: the process's services after signInForReal(), or a real profile client with the
  // tunnel-auth, reset and change calls replaced by the functions above.
  VpnPasswordScreenServices services() {
    if (processServices) return VpnPasswordScreenServices::fromProcess();
    VpnPasswordScreenServices s;
    s.api = std::make_shared<VpnProfilesApiService>(std::make_shared<SanctumApiClient>(
        std::make_shared<test::FixedTokenSource>("acct-token-5b1e0c"), std::make_shared<platform::HttpClient>()));
    s.authState = &env.services().authState();
    // The shared pointer is captured, not its value: each fetch reads what the test has put there
    // by then.
    s.fetchTunnelAuth = [answer = tunnelAuth] { return answerTunnelAuth(*answer); };
    s.resetPrimaryPassword = [st = state] { return resetOnFake(st); };
    // The accept flag is likewise read at the time of the call, so a test can refuse the first
    // submit and accept the second on the same page.
    s.changePassword = [calls = changes, accept = acceptChange](std::string c, std::string n, std::string f,
                                                                std::optional<std::int64_t> id) {
      return changeOnFake(calls, *accept, std::move(c), std::move(n), std::move(f), id);
    };
    return s;
  }
  void open() {
    platform::PageRoute route;
    route.builder = [this](const platform::RouteSettings&) -> Gtk::Widget* {
      screen = Gtk::manage(new Screen(*navigator, services()));
      return screen;
    };
    platform::spawn(navigator->push(std::move(route)));
    ASSERT_TRUE(uitest::pumpUntil([&] { return screen && screen->get_mapped() && !screen->loading(); }));
    uitest::settle();
  }
  Gtk::Widget* part(const std::string& name) { return uitest::findNamed(screen, name); }
  void click(Gtk::Widget* w) {
    ASSERT_NE(w, nullptr);
    uitest::clickThroughServer(*w, *window);
  }
  std::string topName() { return topContent() ? topContent()->get_name().raw() : ""; }

  test::FakeNelvoService service;
  std::shared_ptr<FakeVpnProfiles> state = std::make_shared<FakeVpnProfiles>();
  // The pointer itself is set from the start; the optional inside is empty until a test fills it,
  // which is the default case.
  std::shared_ptr<std::optional<TunnelAuthInfo>> tunnelAuth = std::make_shared<std::optional<TunnelAuthInfo>>();
  std::shared_ptr<test::FakeAccountUser> user = std::make_shared<test::FakeAccountUser>();
  std::shared_ptr<test::FakeVpnAccount> vpn = std::make_shared<test::FakeVpnAccount>();
  bool processServices = false;
  std::shared_ptr<std::vector<ChangeCall>> changes = std::make_shared<std::vector<ChangeCall>>();
  std::shared_ptr<bool> acceptChange = std::make_shared<bool>(true);
  Screen* screen = nullptr;
};

TEST_F(VpnPasswordScreensTest, TheTunnelAuthInformationDecidesWhatIsOffered) {
  struct Case {
    const char* name;
    std::optional<TunnelAuthInfo> info;
    bool recommend;
    const char* section;
  };
  // The infos differ only in these fields: exposed alone, the credentials method with the login
  // ui, and the same method without it. The last ends up like no information at all: the
  // recommendation is shown, and the change section addresses those who know their password.
  TunnelAuthInfo exposed;
  exposed.ownerVpnPasswordExposed = true;
  TunnelAuthInfo loginUi;
  loginUi.primaryMethod = "vpn_credentials";
  loginUi.ownerVpnLoginUi = true;
  TunnelAuthInfo noLoginUi;
  noLoginUi.primaryMethod = "vpn_credentials";
  const Case cases[] = {
      {"exposed", exposed, false, "Change VPN password"},
      {"vpn credentials with the login ui", loginUi, false, "Change VPN password"},
      {"vpn credentials without it", noLoginUi, true, "I know my current VPN password"},
      {"the default", std::nullopt, true, "I know my current VPN password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *tunnelAuth = std::optional<TunnelAuthInfo>(c.info);
    open();
    EXPECT_EQ(part(Screen::kRecommendName) != nullptr, c.recommend);
    // rfind from position 0 can match only at the start, so this is a starts-with check; the
    // section's other labels may follow in the joined text.
    EXPECT_EQ(uitest::visibleLabelsUnder(part(Screen::kChangeSectionName)).rfind(c.section, 0), 0u)
        << uitest::visibleLabelsUnder(part(Screen::kChangeSectionName));
    EXPECT_EQ(part(Screen::kMultipleName), nullptr);
    navigator->pop();
    ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->depth() == 1; }));
    // Without this the next open() would see the old pointer and might not wait for the new page.
    screen = nullptr;
  }
}

TEST_F(VpnPasswordScreensTest, ResetRevealsOnceThenLoadsAgain) {
  state->profiles.push_back({12, "Tablet", "tab-1", false, false, false, false, "pw"});
  open();
  EXPECT_NE(part(Screen::kMultipleName), nullptr);
  EXPECT_EQ(uitest::visibleLabelsUnder(part(Screen::kProfileName)), "Main · owner-1|Primary · owner-1");
  // Baseline for the two checks below: no further list load while the password is on show, and
  // exactly one after the sheet closes.
  const std::size_t lists = service.requests("GET", "/api/v1/vpn/profiles").size();
  click(part(Screen::kResetName));
  ASSERT_TRUE(uitest::pumpUntil([&] { return topName() == vpn_sheet::kCredentialsName; }));
  // gen-main-7 is what the fake's reset wrote; the old pw-main-1 would mean the reveal was read
  // before the reset.
  EXPECT_EQ(uitest::visibleLabelsUnder(uitest::findNamed(topContent(), vpn_sheet::kPasswordValue)), "gen-main-7");
  // The page is free again while the sheet is up, so busy covers the reset and the reveal, not the
  // time the user reads.
  EXPECT_FALSE(screen->busy());
  EXPECT_EQ(service.requests("GET", "/api/v1/vpn/profiles").size(), lists);
  overlay->closeTopModal();
  ASSERT_TRUE(uitest::pumpUntil([&] { return service.requests("GET", "/api/v1/vpn/profiles").size() == lists + 1; }));
  ASSERT_TRUE(uitest::pumpUntil([&] { return !screen->loading(); }));
  EXPECT_EQ(screen->operationError(), std::nullopt);
}

TEST_F(VpnPasswordScreensTest, AResetWithoutAProfileOrWithAnEmptyRevealEndsUnderTheButton) {
  state->profiles.clear();
  open();
  click(part(Screen::kResetName));
  // The reset itself succeeds on the fake even with no profile, so the error shown is the one from
  // the reveal step.
  ASSERT_TRUE(uitest::pumpUntil([&] { return screen->operationError().has_value(); }));
  EXPECT_EQ(*screen->operationError(), "Could not reveal password.");
  EXPECT_EQ(uitest::visibleLabelsUnder(part(Screen::kOperationErrorName)), "Could not reveal password.");
  EXPECT_FALSE(screen->busy());
}

TEST_F(VpnPasswordScreensTest, ChangeScreenChecksTheTextsAsTypedAndClosesWithTrue) {
  VpnProfileListItem profile;
  profile.id = 11;
  profile.name = "Main";
  profile.username = "owner-1";
  ChangeVpnPasswordScreen* change = nullptr;
  auto result = std::make_shared<std::optional<std::any>>();
  platform::PageRoute route;
  route.settings.name = ChangeVpnPasswordScreen::kRouteName;
  route.builder = [&](const platform::RouteSettings&) -> Gtk::Widget* {
    change = Gtk::manage(new ChangeVpnPasswordScreen(*navigator, profile, services().changePassword));
    return change;
  };
  // The lambda has no captures because it is a temporary that is gone at the end of this
  // statement, while its coroutine is still waiting for the pop. What the coroutine needs is
  // passed as parameters, which are kept in its frame.
  platform::spawn([](platform::Task<std::any> pushed, std::shared_ptr<std::optional<std::any>> out) -> platform::Task<void> {
    std::any value = co_await std::move(pushed);
    *out = value;
  }(navigator->push(std::move(route)), result));
  ASSERT_TRUE(uitest::pumpUntil([&] { return change && change->get_mapped(); }));
  auto field = [&](const char* name) { return uitest::findNamed<platform::FormTextField>(change, name); };
  // Eight blanks against nine: each is taken as typed, so the new password is long enough and the
  // two do not match. Trimming would make both empty and equal.
  field(ChangeVpnPasswordScreen::kNewName)->setText("        ");
  field(ChangeVpnPasswordScreen::kConfirmName)->setText("         ");
  change->submit();
  // An empty current password is reported in the same submit as the mismatch, so the checks do not
  // stop at the first error.
  EXPECT_EQ(field(ChangeVpnPasswordScreen::kCurrentName)->errorMessage(), "Enter VPN password");
  EXPECT_EQ(field(ChangeVpnPasswordScreen::kNewName)->errorMessage(), "");  // 8 blanks pass the length rule
  EXPECT_EQ(field(ChangeVpnPasswordScreen::kConfirmName)->errorMessage(), "Passwords do not match");
  field(ChangeVpnPasswordScreen::kNewName)->setText("short");
  change->submit();
  EXPECT_EQ(field(ChangeVpnPasswordScreen::kNewName)->errorMessage(), "VPN password must be at least 8 characters");
  EXPECT_TRUE(changes->empty());

  *acceptChange = false;
  field(ChangeVpnPasswordScreen::kCurrentName)->setText("old-pass");
  // The trailing blank is part of the password and must reach the service; otherwise the password
  // set there would differ from the one the user typed.
  field(ChangeVpnPasswordScreen::kNewName)->setText("new-pass-1 ");
  field(ChangeVpnPasswordScreen::kConfirmName)->setText("new-pass-1 ");
  change->submit();
  ASSERT_TRUE(uitest::pumpUntil([&] { return !change->busy(); }));
  ASSERT_EQ(changes->size(), 1u);
  EXPECT_EQ(changes->back().next, "new-pass-1 ");  // as typed
  EXPECT_EQ(changes->back().id, std::optional<std::int64_t>(11));
  EXPECT_FALSE(uitest::visibleLabelsUnder(uitest::findNamed(change, ChangeVpnPasswordScreen::kErrorName)).empty());

  *acceptChange = true;
  // No field is filled again: the texts from the refused try are still there.
  change->submit();
  ASSERT_TRUE(uitest::pumpUntil([&] { return result->has_value(); }));
  // any_cast throws unless a bool was popped, so type and value are both checked.
  EXPECT_EQ(std::any_cast<bool>(**result), true);
}

// Both loads of the page fail the same way, or only the list: what came is
// shown, and the failure is named for what the user can do about it.
TEST_F(VpnPasswordScreensTest, LoadsThatDoNotComeSayWhyAndRetryLoadsAgain) {
  std::string unreachable;
  {
    // The fake lives only in this block. Its address is kept after it is gone, so connecting to it
    // gives the transport error below.
    test::FakeNelvoService gone;
    unreachable = gone.baseUrl() + "/api/v1";
  }
  const std::string reachable = service.baseUrl() + "/api/v1";
  const std::string offline = "We couldn't reach the server. Check your internet connection and try again.";
  const std::string failed = "Could not load your VPN password settings.";
  // One answer for each of the page's two loads, queued ahead of the installed routes; each is
  // used up once, so Retry meets the normal answers.
  auto both = [this](test::FakeResponse answer) {
    service.enqueue("GET", "/api/v1/auth/me", answer);
    service.enqueue("GET", "/api/v1/vpn/profiles", answer);
  };
  // arrange is run just before the case's page opens and not when the table is built, since queued
  // answers would otherwise pile up for the first case.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string text;
    bool retry;
    bool profileShown;
  };
  // The list decides whether a profile is shown: with only the account answer failing, the profile
  // and the error stand side by side. In the other cases the list is missing too.
  const Case cases[] = {
      // A 401 to the account token ends the whole session and opens the
      // sign-in page (the session-end tests); the page itself is gone then.
      {"500", [&] { both(test::FakeResponse::json(500, {{"message", "Server Error"}})); }, failed, true, false},
      {"transport error", [&] { env.useApi(unreachable); }, offline, true, false},
      {"malformed bodies", [&] { both({200, {}, "<html>maintenance</html>"}); }, failed, true, false},
      {"only the list fails",
       [&] { service.enqueue("GET", "/api/v1/vpn/profiles", test::FakeResponse::json(500, {{"message", "Oops"}})); },
       failed, true, false},
      {"only the account answer fails",
       [&] { service.enqueue("GET", "/api/v1/auth/me", test::FakeResponse::json(503, {{"message", "Busy"}})); },
       failed, true, true},
  };
  {
    // The account state says signed in, but the process has no token, so the load ends as
    // notSignedIn. Loading again could not help there, and the page offers the sign-in banner
    // instead of Retry.
    SCOPED_TRACE("no account token");
    test::AccountApiFixtures::install(service, user);
    state->accountToken = user->token;
    processServices = true;
    open();
    EXPECT_EQ(screen->loadFailure(), std::optional<ApiLoadFailure>(ApiLoadFailure::notSignedIn));
    EXPECT_EQ(uitest::visibleLabelsUnder(part(Screen::kSignInBannerName)),
              "Sign in with email or Google to manage your VPN password.");
    EXPECT_EQ(part(Screen::kRetryName), nullptr);
    navigator->pop();
    ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->depth() == 1; }));
    screen = nullptr;
  }
  signInForReal();
  env.services().authState().commitAccount(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    open();
    ASSERT_NE(part(Screen::kLoadErrorName), nullptr);
    EXPECT_EQ(uitest::visibleLabelsUnder(part(Screen::kLoadErrorName)), c.text);
    EXPECT_EQ(part(Screen::kRetryName) != nullptr, c.retry);
    EXPECT_EQ(part(Screen::kProfileName) != nullptr, c.profileShown);
    // Puts the address back before Retry; this matters for the transport case, and for the others
    // it changes nothing.
    env.useApi(reachable);
    if (c.retry) {
      click(part(Screen::kRetryName));
      ASSERT_TRUE(uitest::pumpUntil([&] { return !screen->loading() && part(Screen::kProfileName) != nullptr; }));
      EXPECT_EQ(part(Screen::kLoadErrorName), nullptr);
      EXPECT_FALSE(screen->loadFailure());
    }
    navigator->pop();
    ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->depth() == 1; }));
    screen = nullptr;
  }
}

// The service takes the new password, this device's credential store throws
// on it: the change screen closes and the page says that the password
// changed at the service, that this device could not store it, and what to
// do next.
TEST_F(VpnPasswordScreensTest, AChangeThisDeviceCannotStoreSaysSoAndWhatToDoNext) {
  signInForReal();
  auto refusing = std::make_shared<test::VpnPasswordRefusingBackend>(env.credentialDir(), nullptr);
  // Swapped in after the sign-in, so that the login's own writes do not meet the refusing backend.
  env.services().credentialStore().useBackend(refusing);
  open();
  EXPECT_EQ(part(Screen::kNotStoredName), nullptr);
  const std::string oldPassword = user->vpnPassword;
  // Drives one whole change through the page: open the form, fill it, submit and wait until it has
  // closed. The asserts in a lambda end only the lambda, not the test.
  auto change = [&](const std::string& current, const std::string& next) {
    screen->openChangePassword();
    ChangeVpnPasswordScreen* page = nullptr;
    // The form belongs to another route, so it is searched from the navigator and not from the
    // page under it.
    ASSERT_TRUE(uitest::pumpUntil([&] {
      page = uitest::findNamed<ChangeVpnPasswordScreen>(navigator, ChangeVpnPasswordScreen::kName);
      return page && page->get_mapped();
    }));
    uitest::findNamed<platform::FormTextField>(page, ChangeVpnPasswordScreen::kCurrentName)->setText(current);
    uitest::findNamed<platform::FormTextField>(page, ChangeVpnPasswordScreen::kNewName)->setText(next);
    uitest::findNamed<platform::FormTextField>(page, ChangeVpnPasswordScreen::kConfirmName)->setText(next);
    page->submit();
    // Depth 2 is the root and the settings page: the form has closed itself.
    ASSERT_TRUE(uitest::pumpUntil([&] { return navigator->depth() == 2 && screen->get_mapped(); }));
    uitest::settle();
  };
  change(oldPassword, "new-pw-1");
  // The service has the new password even though this device could not keep it; the page must not
  // report the change as failed.
  EXPECT_EQ(user->vpnPassword, "new-pw-1");
  EXPECT_EQ(refusing->refusals, 0);
  EXPECT_TRUE(screen->changedNotStored());
  EXPECT_EQ(uitest::visibleLabelsUnder(part(Screen::kNotStoredName)),
            "Your VPN password was changed, but this device couldn't save it. Sign in again, or enter the new "
            "password when you next connect.");

  // A later change this device keeps takes the notice away.
  change("new-pw-1", "new-pw-2");
  // The second change gave the password from the first as the current one, since that is what the
  // service held by then.
  EXPECT_EQ(user->vpnPassword, "new-pw-2");
  EXPECT_FALSE(screen->changedNotStored());
  EXPECT_EQ(part(Screen::kNotStoredName), nullptr);
}

// The change form from the keyboard, with real key presses: a click into
// the current password, typing and Tab through the fields to the submit
// button, Shift+Tab back, and Enter in the confirmation ("done") sends.
TEST_F(VpnPasswordScreensTest, TheChangeFormIsFilledWithTabAndSentWithEnter) {
  VpnProfileListItem profile;
  profile.id = 11;
  profile.name = "Main";
  profile.username = "owner-1";
  ChangeVpnPasswordScreen* change = nullptr;
  platform::PageRoute route;
  route.settings.name = ChangeVpnPasswordScreen::kRouteName;
  route.builder = [&](const platform::RouteSettings&) -> Gtk::Widget* {
    change = Gtk::manage(new ChangeVpnPasswordScreen(*navigator, profile, services().changePassword));
    return change;
  };
  (void)navigator->push(std::move(route));
  ASSERT_TRUE(uitest::pumpUntil([&] { return change && change->get_mapped(); }));
  uitest::settle();
  const std::vector<uitest::KeyStop> stops = {{ChangeVpnPasswordScreen::kCurrentName, "old-pass"},
                                              {ChangeVpnPasswordScreen::kNewName, "new-pass-1"},
                                              {ChangeVpnPasswordScreen::kConfirmName, "new-pass-1"}};
  auto form = [&]() -> Gtk::Widget* { return change; };
  uitest::walkForwards(*window, form, stops, ChangeVpnPasswordScreen::kSubmitName);
  uitest::walkBackwards(*window, form, stops, ChangeVpnPasswordScreen::kSubmitName);
  // The walks may leave the focus elsewhere, so the confirmation takes it back before Enter.
  uitest::findNamed<platform::FormTextField>(change, ChangeVpnPasswordScreen::kConfirmName)->entry().grab_focus();
  uitest::pressKey(*window, GDK_KEY_Return);
  ASSERT_TRUE(uitest::pumpUntil([&] { return !changes->empty(); }));
  // The recorded texts also show that walking back through the fields did not change them.
  EXPECT_EQ(changes->back().current, "old-pass");
  EXPECT_EQ(changes->back().next, "new-pass-1");
  EXPECT_EQ(changes->back().confirmation, "new-pass-1");
}

}  // namespace
}  // namespace nelvo
