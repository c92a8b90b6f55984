// Signing out from the settings page of the real program: the real root
// view, main screen, account and tunnel services, credential file and
// disconnect path, with FakeNelvoService answering and a scripted engine.
// Afterwards only the device id is stored, the service saw the sign-out,
// the engine was stopped and the sign-in page is the only page.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/onboarding/nelvo_onboarding_store.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/platform_vpn/adguard_dns_settings.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/cache/server_list_store.h"
#include "nelvo_vpn_app.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "platform/ui/screen.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/nelvo_api_fixtures.h"
#include "tests/fakes/scripted_platform_vpn.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "tests/fakes/scroll_into_view.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/ui/root_view_bed.h"
#include "tests/ui/startup_test_support.h"
#include "l10n/app_localizations.h"
#include "ui/components/main_screen_ui_components.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/auth/unified_login_screen.h"
#include "ui/screens/main_screen/main_screen.h"
#include "ui/screens/settings/settings_screen.h"

namespace nelvo {
namespace {

using platform::Screen;
using startuptest::pumpRealUntil;


class SettingsSignOutAppTest : public ::testing::Test {
 protected:
  static test::AppTestEnv::Options options(std::shared_ptr<test::ScriptedPlatformVpn> engine) {
    test::AppTestEnv::Options o;
    o.services.platformVpnService = [engine] { return engine; };
    return o;
  }
  void SetUp() override {
    bed.serveAccount(user, vpn);
    catalogue.install(service);
    platform::Preferences::instance().setBool(NelvoOnboardingStore::kCompletedKey, true);
    platform::Preferences::instance().setBool(PrivacyConsentStore::kNoticeShownKey, true);
    ASSERT_TRUE(platform::runTask((*AppServices::current().accountAuthService()).loginDashboard(user->email, user->password)).success);
    ASSERT_TRUE(platform::runTask(AppServices::current().authService().authenticate(vpn->username, vpn->password)).success);
    bed.connectStartupServices();
  }

  // The root view showing the main screen with the served list.
  void start() {
    ASSERT_TRUE(bed.start());
    app = bed.app();
    ASSERT_TRUE(pumpRealUntil([&] { return bed.mainScreen() && bed.mainScreen()->wired(); }, 30000)) << log.all();
    ASSERT_TRUE(pumpRealUntil(
        [&] {
          clock->advance(platform::Millis(50));
          return AppServices::current().serverList().servers().size() == 12 &&
                 !AppServices::current().loadingStates().isLoadingServers();
        },
        30000));
  }
  Gtk::Widget* named(const std::string& name) { return Screen::findNamed(*bed.window, name); }
  // Waits for `name` to be shown (moving the virtual clock on the way) and clicks it.
  void click(const std::string& name) {
    // The settings page redraws its rows as its reads answer: a row is
    // clicked once they have all answered, and found again after every wait.
    auto ready = [&] {
      auto* settings = dynamic_cast<SettingsScreen*>(named(SettingsScreen::kName));
      Gtk::Widget* w = named(name);
      return w && w->get_mapped() && !app->navigator()->transitioning() && (!settings || settings->initialReadsDone());
    };
    ASSERT_TRUE(pumpRealUntil(
        [&] {
          clock->runPending();
          return ready();
        },
        30000))
        << name << " on " << app->navigator()->currentRouteName();
    uitest::scrollIntoView(*named(name));
    uitest::settle();
    // A notice of the start (a slow machine shows them later) may be sliding
    // over the bottom of the page, where the last rows are: clear it so the
    // click reaches the row.
    if (auto* overlay = platform::Overlay::maybeOf(*named(name))) overlay->clearSnackBars();
    uitest::settle();
    ASSERT_TRUE(ready()) << name;
    uitest::clickThroughServer(*named(name), *bed.window);
  }
  std::vector<std::string> storedKeys() {
    std::vector<std::string> keys;
    auto all = platform::runTask(AppServices::current().credentialStore().backend().readAll());
    for (auto& [k, v] : all.items()) keys.push_back(k);
    return keys;
  }
  bool engineStopped() {
    for (const auto& j : engine->journal)
      if (j == "stopVpn") return true;
    return false;
  }

  test::FakeNelvoService service;
  platform::ScopedVirtualClock clock;
  std::shared_ptr<test::ScriptedPlatformVpn> engine = std::make_shared<test::ScriptedPlatformVpn>();
  test::AppTestEnv env{options(engine)};
  startuptest::RootViewBed bed{env, service};
  startuptest::LiveLog log;
  test::ServerCatalogue catalogue{12};
  std::shared_ptr<test::FakeAccountUser> user = std::make_shared<test::FakeAccountUser>();
  std::shared_ptr<test::FakeVpnAccount> vpn = std::make_shared<test::FakeVpnAccount>();
  NelvoVPNApp* app = nullptr;
};

TEST_F(SettingsSignOutAppTest, SigningOutLeavesTheSignInPageAloneAndEverythingEnded) {
  start();
  click(MainScreenUIComponents::kSettingsName);
  click(SettingsScreen::kSignOutRowName);
  click(SignOutConfirmDialog::kLogoutName);
  platform::Navigator& navigator = *app->navigator();
  ASSERT_TRUE(pumpRealUntil(
      [&] {
        clock->advance(platform::Millis(50));
        return navigator.routeNames() == std::vector<std::string>{"home"} && !navigator.transitioning() &&
               Screen::findNamed(*navigator.currentPage(), UnifiedLoginScreen::kName) && engineStopped() &&
               !service.requests("POST", "/api/v1/auth/logout").empty();
      },
      30000))
      << ::testing::PrintToString(navigator.routeNames()) << log.all();
  EXPECT_EQ(storedKeys(), std::vector<std::string>{"stable_device_id"});
  EXPECT_FALSE(AppServices::current().authState().accountSignedIn());
  EXPECT_FALSE((*AppServices::current().accountAuthService()).isAuthenticated());
  EXPECT_FALSE(AppServices::current().authService().getSessionData());
  EXPECT_FALSE(navigator.goBack());
  EXPECT_EQ(platform::Overlay::maybeOf(*navigator.currentPage())->openModalCount(), 0u);
}

TEST_F(SettingsSignOutAppTest, ChoosingDeutschTurnsTheWholePageGermanAtOnce) {
  start();
  click(MainScreenUIComponents::kSettingsName);
  click(SettingsScreen::kLanguageRowName);
  click(std::string(SettingsScreen::kLanguageOptionPrefix) + "de");
  const AppLocalizations& de = AppLocalizations::forLocale("de");
  auto text = [&](const char* row, const char* part) {
    auto* l = Screen::findNamed<Gtk::Label>(*named(row), part);
    return l ? std::string(l->get_text()) : std::string();
  };
  ASSERT_TRUE(pumpRealUntil(
      [&] {
        clock->runPending();
        return named(SettingsScreen::kVpnStatusRowName) &&
               text(SettingsScreen::kVpnStatusRowName, SettingsRow::kTitleName) == de.vpnStatus();
      },
      30000));
  auto* title = dynamic_cast<Gtk::Label*>(named(PremiumSettingsScaffold::kTitleName));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->get_text(), de.settings());
  EXPECT_EQ(text(SettingsScreen::kLanguageRowName, SettingsRow::kSubtitleName), "Deutsch");
  EXPECT_EQ(text(SettingsScreen::kSignOutRowName, SettingsRow::kTitleName), de.logout());
  EXPECT_EQ(text(SettingsScreen::kFileLogsRowName, SettingsRow::kTitleName), de.allowLocalLogs());
  EXPECT_EQ(app->navigator()->currentRouteName(), "settings");
}

}  // namespace
}  // namespace nelvo
