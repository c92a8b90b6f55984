// The VPN profile and VPN password screens and sheets in English, German and
// Arabic, framed in the real window, for the developer to look at; every
// picture must be free of cut text, a grown window and unreadable text.
#include <gtest/gtest.h>

#include "core/error_handling/user_facing_errors.h"
#include "core/http/sanctum_api_client.h"
#include "core/services/auth/auth_state_store.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "platform/async/spawn.h"
#include "platform/io/http_client.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/fixed_token_source.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/fakes/vpn_profile_fixtures.h"
#include "ui/screens/settings/change_vpn_password_screen.h"
#include "ui/screens/settings/shared_vpn_credentials_password_screen.h"
#include "ui/screens/settings/vpn_password_settings_screen.h"
#include "ui/screens/settings/vpn_profile_actions_sheet.h"
#include "ui/screens/settings/vpn_profile_form_sheet.h"
#include "ui/screens/settings/vpn_profiles_settings_screen.h"

namespace nelvo {
namespace {

// Takes its text by value, so the coroutine frame owns a copy and does not depend on the caller's
// variable.
platform::Task<std::optional<std::string>> picturesText(std::optional<std::string> text) { co_return text; }
platform::Task<void> picturesNothing() { co_return; }
platform::Task<PasswordOperationResult> picturesSuccess() {
  PasswordOperationResult r;
  r.success = true;
  co_return r;
}
platform::Task<TunnelAuthFetch> picturesTunnelAuth(std::optional<TunnelAuthInfo> info) {
  TunnelAuthFetch out;
  // No profile information is still a successful fetch: `error` stays unset, which sets this apart
  // from the unreachable case below.
  out.tunnelAuth = info;
  co_return out;
}
platform::Task<TunnelAuthFetch> picturesTunnelAuthUnreachable() {
  TunnelAuthFetch out;
  // The fetch itself failed, so `tunnelAuth` stays empty and the error is what the screen has to
  // go by.
  out.error = ApiError::connectionFailed();
  co_return out;
}
platform::Task<PasswordOperationResult> picturesChangedNotStored() {
  PasswordOperationResult r;
  // The change succeeded, but the new password could not be kept on this device. The flags qualify
  // the success and do not turn it into a failure.
  r.success = true;
  r.localResyncFailed = true;
  r.newPasswordNotStored = true;
  co_return r;
}
// A base URL on which nothing answers.
std::string picturesUnreachableApi() {
  // The service lives only for this call. Its URL is copied into the result before it is
  // destroyed, so the address is well formed but nobody listens there any more.
  test::FakeNelvoService gone;
  return gone.baseUrl() + "/api/v1";
}

// Names, usernames and passwords read the same in every language. Listing them keeps the check for
// untranslated text from reporting them; a new literal in a picture may have to be added here.
const std::vector<std::string> kPictureData = {"Main",    "owner-1", "Tablet",         "tab-1",    "Phone", "ph",
                                               "Laptop",  "lap-1",   "s3cret-pass-42", "alice.vpn", "abc",  "Main · owner-1"};

// The screens are real and talk to a fake service over HTTP, while storage and tunnel calls are
// stubbed. `env`, `service` and `state` belong to the fixture, so they outlive the screens that
// point at them.
class VpnProfilePictures : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::ensureGtk();
    env.useApi(service.baseUrl() + "/api/v1");
    env.services().authState().commitAccount(true);
    // The three rows carry different flags, so that one list picture shows several kinds of row.
    state->profiles = {{11, "Main", "owner-1", true, true, false, false, "pw"},
                       {12, "Tablet", "tab-1", false, false, true, true, "pw"},
                       {13, "Laptop", "lap-1", false, false, false, false, "pw"}};
    state->maxVpnAccounts = 5;
    // The service works from the shared `state`, so a test can change the profiles or the limit
    // later without installing anything again.
    test::VpnProfileFixtures::installProfiles(service, state);
  }
  std::shared_ptr<VpnProfilesApiService> api() {
    return std::make_shared<VpnProfilesApiService>(std::make_shared<SanctumApiClient>(
        std::make_shared<test::FixedTokenSource>("acct-token-5b1e0c"), std::make_shared<platform::HttpClient>()));
  }
  VpnProfilesScreenServices profileServices() {
    VpnProfilesScreenServices s;
    s.api = api();
    s.authState = &env.services().authState();
    // No profile belongs to the tunnel and no username is stored, so what the list shows comes
    // from the service's answer.
    s.tunnelProfileId = [] { return std::optional<std::int64_t>(); };
    s.storedVpnUsername = [] { return picturesText(std::nullopt); };
    s.saveVpnUsernameHint = [](std::string) { return picturesNothing(); };
    // The side effects finish at once and touch nothing, which keeps a picture from changing
    // anything a later one depends on.
    s.invalidateTunnel = [](std::optional<std::int64_t>, bool) { return picturesNothing(); };
    return s;
  }
  void shoot(const std::string& screen, const std::string& state, const testing::ScreenshotFactory& factory,
             std::vector<std::string> alsoEnglish = {}) {
    // In here `state` is the picture's name and hides the fixture's member of the same name.
    testing::ScreenshotChecks checks;
    checks.untranslated = kPictureData;
    checks.untranslated.insert(checks.untranslated.end(), alsoEnglish.begin(), alsoEnglish.end());
    auto shots = testing::captureScreenshots(screen, state, factory, checks);
    // One picture for each of the three languages. ASSERT, because a missing picture would
    // otherwise go unnoticed in the loop below.
    ASSERT_EQ(shots.size(), 3u);
    // EXPECT goes on after a bad picture, so one run reports the problems of all three.
    for (const auto& shot : shots) EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
  }
  // Waits until the sheet it opened is up.
  static Gtk::Widget* sheetShown(Gtk::Widget& page, const std::string& name) {
    // Each pointer is checked before the next is followed, as the overlay and its modal may not
    // exist yet in the first rounds. The name makes sure it is the expected sheet, and being
    // mapped that it is really on screen.
    EXPECT_TRUE(uitest::pumpUntil([&] {
      auto* overlay = platform::Overlay::maybeOf(page);
      return overlay && overlay->topModal() && overlay->topModal()->content()->get_name() == name &&
             overlay->topModal()->content()->get_mapped();
    })) << name;
    uitest::settle();
    // There is no page content to hand over: the sheet lives in the overlay. Factories can
    // therefore return this result directly.
    return nullptr;
  }
  // Follows the pointers unchecked, so call it only after `sheetShown` has found the sheet.
  static Gtk::Widget* topSheet(Gtk::Widget& page) { return platform::Overlay::maybeOf(page)->topModal()->content(); }

  test::AppTestEnv env;
  test::FakeNelvoService service;
  std::shared_ptr<test::FakeVpnProfiles> state = std::make_shared<test::FakeVpnProfiles>();
};

TEST_F(VpnProfilePictures, ProfilesScreen) {
  // Builds a new screen on each call and waits for its request to end, so every picture reflects
  // the sign-in state, profiles and routes set just before it.
  auto loaded = [this](Gtk::Widget& page) -> Gtk::Widget* {
    auto* screen = Gtk::manage(new VpnProfilesSettingsScreen(page, profileServices()));
    EXPECT_TRUE(uitest::pumpUntil([&] { return !screen->loading(); }));
    return screen;
  };
  shoot("profiles", "list", loaded);
  env.services().authState().commitAccount(false);
  shoot("profiles", "signed_out", loaded);
  // Signs in again, because the pictures that follow are about the list and not about a missing
  // account.
  env.services().authState().commitAccount(true);
  state->profiles.clear();
  state->maxVpnAccounts = 3;
  shoot("profiles", "empty", loaded);
  // Takes the place of the installed profiles route from here on; the later pictures replace it
  // again, and `state` no longer matters to them.
  service.on("GET", "/api/v1/vpn/profiles", test::FakeResponse{500, {}, "{}"});
  shoot("profiles", "error", loaded);
  service.on("GET", "/api/v1/vpn/profiles", test::FakeResponse::json(401, {{"message", "Unauthenticated."}}));
  shoot("profiles", "unauthorised", loaded);
  // The 500 and 401 above were answers from a server; here the connection itself fails.
  env.useApi(picturesUnreachableApi());
  shoot("profiles", "offline", loaded);
  env.useApi(service.baseUrl() + "/api/v1");
  // The answer never completes, so the screen stays in its loading state for the picture.
  service.on("GET", "/api/v1/vpn/profiles", test::FakeResponse::stalled());
  // Cannot use `loaded`, which waits for loading to end.
  shoot("profiles", "loading", [this](Gtk::Widget& page) -> Gtk::Widget* {
    return Gtk::manage(new VpnProfilesSettingsScreen(page, profileServices()));
  });
}

TEST_F(VpnProfilePictures, ProfileSheets) {
  shoot("profile_sheets", "actions_primary", [](Gtk::Widget& page) -> Gtk::Widget* {
    VpnProfileListItem primary;
    primary.id = 11;
    primary.name = "Main";
    primary.username = "owner-1";
    primary.isPrimary = true;
    primary.lockedToAccount = true;
    primary.isConnected = true;
    // Spawned and not awaited, since the task ends only when the sheet closes and the picture
    // needs it open.
    platform::spawn(showVpnProfileActionsSheet(page, primary));
    return sheetShown(page, vpn_actions_sheet::kName);
  });
  shoot("profile_sheets", "create_errors", [](Gtk::Widget& page) -> Gtk::Widget* {
    platform::spawn(showVpnProfileCreateSheet(page));
    sheetShown(page, vpn_sheet::kCreateName);
    auto* sheet = topSheet(page);
    // Three characters, below the minimum of 8. Name and username stay blank, so the picture shows
    // both kinds of message.
    uitest::findNamed<platform::FormTextField>(sheet, vpn_sheet::kPasswordField)->setText("abc");
    // Activating the last field submits the form just as Enter does, which brings up the errors.
    uitest::findNamed<platform::FormTextField>(sheet, vpn_sheet::kEmailField)->entry().activate();
    uitest::settle();
    return nullptr;
  });
  shoot("profile_sheets", "edit_locked", [](Gtk::Widget& page) -> Gtk::Widget* {
    platform::spawn(showVpnProfileEditSheet(page, "Main", "owner-1", true));
    return sheetShown(page, vpn_sheet::kEditName);
  });
  shoot("profile_sheets", "reveal_blocked", [](Gtk::Widget& page) -> Gtk::Widget* {
    const AppLocalizations& l = L10nX::l10n(page);
    // Gets the subtitle from the error code through the app's own mapping, in the page's language,
    // so the text is translated in each picture.
    const std::string text = UserFacingErrors::vpnProfileUpdate(l, std::string("VPN_PASSWORD_ALREADY_REVEALED"),
                                                                l.vpnProfilesRevealFailed(), 409, std::nullopt);
    platform::spawn(showVpnProfileRevealBlockedSheet(page, text));
    return sheetShown(page, vpn_sheet::kRevealBlockedName);
  });
  shoot("profile_sheets", "credentials", [](Gtk::Widget& page) -> Gtk::Widget* {
    platform::spawn(showVpnProfileCredentialsRevealSheet(page, "Tablet", "s3cret-pass-42", "tab-1"));
    return sheetShown(page, vpn_sheet::kCredentialsName);
  });
}

TEST_F(VpnProfilePictures, VpnPasswordScreens) {
  // Returns a factory that is run later, after this call has ended; `info` is therefore captured
  // by value.
  auto withInfo = [this](std::optional<TunnelAuthInfo> info) {
    return [this, info](Gtk::Widget& page) -> Gtk::Widget* {
      VpnPasswordScreenServices s;
      s.api = api();
      s.authState = &env.services().authState();
      s.fetchTunnelAuth = [info] { return picturesTunnelAuth(info); };
      s.resetPrimaryPassword = [] { return picturesSuccess(); };
      auto* screen = Gtk::manage(new VpnPasswordSettingsScreen(page, std::move(s)));
      EXPECT_TRUE(uitest::pumpUntil([&] { return !screen->loading(); }));
      return screen;
    };
  };
  // With no information about the password the screen recommends a reset; with the exposed flag
  // set, as below, it offers a change.
  shoot("vpn_password", "reset_recommended", withInfo(std::nullopt));
  TunnelAuthInfo exposed;
  exposed.ownerVpnPasswordExposed = true;
  shoot("vpn_password", "change_offered", withInfo(exposed));
  // The service and the tunnel lookup both fail here, so neither source can fill the screen.
  env.useApi(picturesUnreachableApi());
  shoot("vpn_password", "offline", [this](Gtk::Widget& page) -> Gtk::Widget* {
    VpnPasswordScreenServices s;
    s.api = api();
    s.authState = &env.services().authState();
    s.fetchTunnelAuth = [] { return picturesTunnelAuthUnreachable(); };
    auto* screen = Gtk::manage(new VpnPasswordSettingsScreen(page, std::move(s)));
    EXPECT_TRUE(uitest::pumpUntil([&] { return !screen->loading(); }));
    return screen;
  });
  env.useApi(service.baseUrl() + "/api/v1");
  // The change screen closes over the page, which then says what happened.
  shoot("vpn_password", "changed_not_stored", [this](Gtk::Widget& page) -> Gtk::Widget* {
    auto* navigator = platform::Navigator::maybeOf(page);
    EXPECT_NE(navigator, nullptr);
    // Set by the route's builder, which captures it by reference. That holds because the pump
    // below keeps this factory running until the builder has run.
    VpnPasswordSettingsScreen* screen = nullptr;
    platform::PageRoute route;
    route.builder = [this, &screen, &page](const platform::RouteSettings&) -> Gtk::Widget* {
      VpnPasswordScreenServices s;
      s.api = api();
      s.authState = &env.services().authState();
      s.fetchTunnelAuth = [] { return picturesTunnelAuth(std::nullopt); };
      s.changePassword = [](std::string, std::string, std::string, std::optional<std::int64_t>) {
        return picturesChangedNotStored();
      };
      screen = Gtk::manage(new VpnPasswordSettingsScreen(page, std::move(s)));
      return screen;
    };
    // The push completes only when the page is popped, so it runs as a task of its own.
    platform::spawn(navigator->push(std::move(route)));
    // `screen` is null until the builder has run, hence the check before it is used.
    EXPECT_TRUE(uitest::pumpUntil([&] { return screen && screen->get_mapped() && !screen->loading(); }));
    screen->openChangePassword();
    ChangeVpnPasswordScreen* change = nullptr;
    EXPECT_TRUE(uitest::pumpUntil([&] {
      // Looked up afresh in each round, because the change screen appears some time after it was
      // asked for.
      change = uitest::findNamed<ChangeVpnPasswordScreen>(navigator, ChangeVpnPasswordScreen::kName);
      return change && change->get_mapped();
    }));
    // One text for all three fields: the new password and its confirmation have to match for the
    // form to be sent.
    for (const char* name : {ChangeVpnPasswordScreen::kCurrentName, ChangeVpnPasswordScreen::kNewName,
                             ChangeVpnPasswordScreen::kConfirmName})
      uitest::findNamed<platform::FormTextField>(change, name)->setText("new-pass-1");
    change->submit();
    // Waits for both the result and the page being visible again; the flag alone could be set
    // while the change screen still covers it.
    EXPECT_TRUE(uitest::pumpUntil([&] { return screen->changedNotStored() && screen->get_mapped(); }));
    uitest::settle();
    // The screen was pushed on the navigator, so there is no widget left to hand over.
    return nullptr;
  });
  shoot("vpn_password", "change_errors", [](Gtk::Widget& page) -> Gtk::Widget* {
    VpnProfileListItem profile;
    profile.id = 11;
    profile.name = "Main";
    profile.username = "owner-1";
    // The null argument is enough because the form should never get past its own checks: "abc" is
    // too short and the other two fields are blank.
    auto* screen = Gtk::manage(new ChangeVpnPasswordScreen(page, profile, nullptr));
    uitest::findNamed<platform::FormTextField>(screen, ChangeVpnPasswordScreen::kNewName)->setText("abc");
    screen->submit();
    return screen;
  });
}

TEST_F(VpnProfilePictures, SharedCredentialsScreen) {
  // Makes a factory for a given stored username. With `change` set it also fills in and submits
  // the form, so the picture shows the outcome.
  auto build = [](std::optional<std::string> username, bool change) {
    return [username, change](Gtk::Widget& page) -> Gtk::Widget* {
      SharedVpnCredentialsServices s;
      s.storedVpnUsername = [username] { return picturesText(username); };
      s.changePassword = [](std::string, std::string, std::string, std::string) { return picturesSuccess(); };
      s.forgotPassword = [](std::string) { return picturesSuccess(); };
      s.storeCredentials = [](std::string, std::string) { return picturesNothing(); };
      s.invalidateTunnel = [] { return picturesNothing(); };
      auto* screen = Gtk::manage(new SharedVpnCredentialsPasswordScreen(page, std::move(s)));
      // The stored username is read asynchronously, so the form is filled in only once that is
      // done.
      EXPECT_TRUE(uitest::pumpUntil([&] { return !screen->loading(); }));
      if (change) {
        for (const char* name : {SharedVpnCredentialsPasswordScreen::kCurrentName, SharedVpnCredentialsPasswordScreen::kNewName,
                                 SharedVpnCredentialsPasswordScreen::kConfirmName})
          uitest::findNamed<platform::FormTextField>(screen, name)->setText("new-pass-1");
        screen->submit();
        // The submit runs on after the call returns. Waiting for it keeps a half-finished state
        // out of the picture.
        EXPECT_TRUE(uitest::pumpUntil([&] { return !screen->busy(); }));
      }
      return screen;
    };
  };
  // The same submission is made in both pictures; only the stored username differs, so the outcome
  // depends on that alone.
  shoot("shared_credentials", "no_username", build(std::nullopt, true));
  shoot("shared_credentials", "success", build(std::string("alice.vpn"), true));
}

}  // namespace
}  // namespace nelvo
