// The main screen in the real root view (420 x 842 under Xvfb), reached
// through the entry gate with a tunnel session held, the catalogue served by
// FakeNelvoService and read by the real server manager: the header's
// actions, the bell, the drag up, the disabled list, the error dialog, the
// way to sign-in, the event coordinator's destinations, the keyed updates and
// the root's link listeners; and screenshots of its states in en, de and ar.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/onboarding/nelvo_onboarding_store.h"
#include "core/services/notifications/app_notification_coordinator.h"
#include "core/services/notifications/promotional_push_handler.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_intent_store.h"
#include "core/services/auth/auth_service.h"
#include "core/managers/server_manager.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/location/location_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/services/vpn/session_lease_coordinator.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_tunnel_session_coordinator.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "core/services/cache/server_list_store.h"
#include "core/utils/l10n_x.h"
#include "core/utils/text_utils.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/linux_file_credential_backend.h"
#include "platform/async/spawn.h"
#include "ui/screens/auth/unified_login_screen.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/io/preferences.h"
#include "platform/ui/app_lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "platform/ui/screen.h"
#include "ui/widgets/nelvo_home_joke_bubble.h"
#include "ui/widgets/nelvo_speech_bubble.h"
#include "ui/widgets/vpn_status_overlay.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/nelvo_api_fixtures.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "tests/fakes/session_lease_api_fixtures.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/fakes/vpn_profile_fixtures.h"
#include "tests/ui/root_view_bed.h"
#include "tests/ui/startup_test_support.h"
#include "ui/components/main_screen_notifications_button.h"
#include "ui/components/main_screen_ui_components.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/components/vpn_auth_failure_handler.h"
#include "ui/widgets/clickable_widget.h"
#include "ui/widgets/profile_connected_elsewhere_sheet.h"
#include "ui/screens/main_screen/main_screen.h"
#include "ui/screens/main_screen/main_screen_ui_builder.h"
#include "ui/screens/main_screen/server_selection_presenter.h"
#include "ui/server_picker/desktop_server_panel.h"
#include "ui/server_picker/server_selection_bottom_sheet.h"
#include "ui/widgets/nelvo_speech_bubble.h"
#include "ui/widgets/catalog_server_removed_dialog.h"
#include "ui/widgets/vpn_connection_failed_dialog.h"

namespace nelvo {
namespace {

using platform::Screen;
using startuptest::pumpRealUntil;

class MainScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bed.serveAccount(user, vpn);
    catalogue.install(service);
    prefs().setBool(NelvoOnboardingStore::kCompletedKey, true);
    prefs().setBool(PrivacyConsentStore::kNoticeShownKey, true);
    ASSERT_TRUE(platform::runTask(AppServices::current().authService().authenticate(vpn->username, vpn->password)).success);
    bed.connectStartupServices();
  }
  // Pending notices as the notice coordinator stores them: the failed
  // connection, the leak and the verified e-mail, the first `count` of them.
  void setPendingNotices(int count) {
    const char* keys[] = {AppNotificationCoordinator::kVpnConnectFailedPendingKey,
                          AppNotificationCoordinator::kLeakDetectedPendingKey,
                          AppNotificationCoordinator::kEmailVerifiedPendingKey};
    for (int i = 0; i < 3; ++i) {
      if (i < count)
        prefs().setBool(test::accountDataKey(keys[i]), true);
      else
        prefs().remove(test::accountDataKey(keys[i]));
    }
  }

  platform::Preferences& prefs() { return platform::Preferences::instance(); }

  // The root view showing the wired main screen with the served list.
  void start() {
    ASSERT_TRUE(bed.start());
    app = bed.app();
    ASSERT_TRUE(pumpRealUntil([&] { return screen() && screen()->wired(); }, 30000)) << log.all();
    // The VPN service's first synchronisation waits on the virtual clock.
    ASSERT_TRUE(pumpRealUntil(
        [&] {
          clock->advance(platform::Millis(50));
          return AppServices::current().serverList().servers().size() == 12 &&
                 !AppServices::current().loadingStates().isLoadingServers();
        },
        30000))
        << log.all() << requestLines();
    settle();
  }
  MainScreen* screen() { return bed.mainScreen(); }
  Gtk::Widget* named(const std::string& name) { return Screen::findNamed(*bed.window, name); }
  void settle(int ms = 60) {
    pumpRealUntil([] { return false; }, ms);
    clock->runPending();
  }
  std::string requestLines() {
    std::string out;
    for (const auto& r : service.requests()) out += r.method + " " + r.path + "\n";
    return out;
  }
  std::string topRoute() { return app->navigator()->currentRouteName(); }
  void publish(AppEventPtr event) {
    AppServices::current().eventBus().publish(std::move(event));
    settle();
  }
  MainScreenNotificationsButton* bell() {
    return dynamic_cast<MainScreenNotificationsButton*>(named(MainScreenNotificationsButton::kName));
  }
  void signInAccount() {
    ASSERT_TRUE(platform::runTask((*AppServices::current().accountAuthService()).loginDashboard(user->email, user->password)).success);
  }

  test::FakeNelvoService service;
  platform::ScopedVirtualClock clock;
  test::AppTestEnv env;
  startuptest::RootViewBed bed{env, service};
  startuptest::LiveLog log;
  test::ServerCatalogue catalogue{12};
  std::shared_ptr<test::FakeAccountUser> user = std::make_shared<test::FakeAccountUser>();
  std::shared_ptr<test::FakeVpnAccount> vpn = std::make_shared<test::FakeVpnAccount>();
  NelvoVPNApp* app = nullptr;
};

TEST_F(MainScreenTest, BeforeItSitsInAWindowTheScreenIsAProgressIndicatorOnly) {
  auto* loose = Gtk::manage(new MainScreen());
  EXPECT_FALSE(loose->wired());
  EXPECT_NE(Screen::findNamed(*loose, MainScreen::kProgressName), nullptr);
  EXPECT_EQ(Screen::findNamed(*loose, MainScreenUIBuilder::kHomeViewName), nullptr);
  delete loose;
}

TEST_F(MainScreenTest, TheEntryGateShowsTheAssembledScreenAroundTheHomeView) {
  start();
  MainScreen* s = screen();
  ASSERT_NE(s->serverPanel(), nullptr);
  ASSERT_NE(s->homeView(), nullptr);
  EXPECT_EQ(Screen::findNamed(*s, MainScreen::kProgressName), nullptr);
  // The panel wraps the home view and lists the served servers.
  EXPECT_TRUE(s->homeView()->is_ancestor(*s->serverPanel()));
  EXPECT_EQ(AppServices::current().serverList().servers().size(), 12u);
  // The control is 168 px at the fixed width, and the column keeps the header on top.
  EXPECT_EQ(s->homeView()->connectControl().get_allocated_width() > 0, true);
  int hx = 0, hy = 0, cx = 0, cy = 0;
  s->homeView()->header().translate_coordinates(*bed.window, 0, 0, hx, hy);
  s->homeView()->connectControl().translate_coordinates(*bed.window, 0, 0, cx, cy);
  EXPECT_LT(hy, cy);
  EXPECT_EQ(s->homeView()->cancelPill(), nullptr);
}

TEST_F(MainScreenTest, SettingsOpensOnATapAndTheLogsOnALongPress) {
  start();
  platform::Navigator& navigator = *app->navigator();
  auto* rootOverlay = platform::Overlay::maybeOf(*screen());
  ASSERT_NE(rootOverlay, nullptr);
  // Each press waits for a quiet screen: nothing sliding (a page still
  // sliding away leaves the gear elsewhere than where it was measured), no
  // dialog or notice over it.
  const auto quiet = [&] {
    return topRoute() == "/" && !navigator.transitioning() && rootOverlay->openModalCount() == 0 &&
           !rootOverlay->currentSnackBar();
  };
  ASSERT_TRUE(pumpRealUntil(quiet, 30000));
  auto* settings = named(MainScreenUIComponents::kSettingsName);
  ASSERT_NE(settings, nullptr);
  uitest::clickThroughServer(*settings, *bed.window);
  settle();
  ASSERT_TRUE(pumpRealUntil(
      [&] {
        clock->runPending();
        return topRoute() == "settings";
      },
      30000));
  EXPECT_NE(named("SettingsScreen"), nullptr);
  navigator.pop();
  ASSERT_TRUE(pumpRealUntil(quiet, 30000));
  ASSERT_NE(screen(), nullptr);

  ASSERT_TRUE(uitest::realPressHoldUntil(*bed.window, *named(MainScreenUIComponents::kSettingsName), [&] {
    clock->runPending();
    return topRoute() == "logs";
  })) << topRoute();
  EXPECT_EQ(app->navigator()->routeNames(), (std::vector<std::string>{"/", "logs"}));
}

// Every page the screen pushes (the header's three actions, the settings
// long press, the profile-in-use sheet's "create profile"), left once by
// Escape and once by its back arrow, each time back to the screen itself.
TEST_F(MainScreenTest, EveryPushedPageLeavesByEscapeAndByItsBackArrow) {
  start();
  signInAccount();  // the gift comes with the account
  settle();
  platform::Navigator& navigator = *app->navigator();
  auto clickNamed = [&](const char* name) {
    Gtk::Widget* w = nullptr;
    ASSERT_TRUE(pumpRealUntil([&] { return (w = named(name)) && w->get_mapped(); }, 30000)) << name;
    uitest::clickThroughServer(*w, *bed.window);
  };
  auto createProfile = [&] {
    auto failure = VpnAuthFailure::tryParse(test::VpnProfileFixtures::profileInUse(11));
    ASSERT_TRUE(failure.has_value());
    platform::spawn(VpnAuthFailureHandler::showConnectFailure(rootNavigatorKey().currentContext(), *failure));
    ClickableWidget* create = nullptr;
    ASSERT_TRUE(pumpRealUntil(
        [&] {
          clock->runPending();
          create = dynamic_cast<ClickableWidget*>(named(ProfileConnectedElsewhereSheet::kCreateName));
          return create && create->get_mapped();
        },
        30000));
    // The keyboard reaches the sheet's buttons as well.
    create->grab_focus();
    uitest::pressKey(*bed.window, GDK_KEY_Return);
  };
  struct Push {
    std::string route;
    std::function<void()> open;
  };
  const std::vector<Push> pushes = {
      {"settings", [&] { clickNamed(MainScreenUIComponents::kSettingsName); }},
      {"logs",
       [&] {
         ASSERT_TRUE(uitest::realPressHoldUntil(*bed.window, *named(MainScreenUIComponents::kSettingsName), [&] {
           clock->runPending();
           return topRoute() == "logs";
         }));
       }},
      {"notifications", [&] { clickNamed(MainScreenNotificationsButton::kName); }},
      {"settings_referrals", [&] { clickNamed(MainScreenUIComponents::kGiftName); }},
      {"settings_vpn_profiles", createProfile},
  };
  // Alt+Left leaves a page as well; Escape closes the server sheet and
  // leaves the screen under it. The first click waits for a quiet screen:
  // nothing sliding, no dialog or notice over it.
  auto* rootOverlay = platform::Overlay::maybeOf(*screen());
  ASSERT_NE(rootOverlay, nullptr);
  ASSERT_TRUE(pumpRealUntil(
      [&] {
        return topRoute() == "/" && !navigator.transitioning() && rootOverlay->openModalCount() == 0 &&
               !rootOverlay->currentSnackBar();
      },
      30000));
  clickNamed(MainScreenUIComponents::kSettingsName);
  // The gear's request reaches the screen through the event bus, whose
  // deliveries are posted on the (virtual) clock.
  ASSERT_TRUE(pumpRealUntil(
      [&] {
        clock->runPending();
        return topRoute() == "settings" && !navigator.transitioning();
      },
      30000))
      << ::testing::PrintToString(navigator.routeNames()) << (navigator.transitioning() ? " (moving)\n" : "\n")
      << log.all();
  uitest::pressKey(*bed.window, GDK_KEY_Left, GDK_MOD1_MASK);
  ASSERT_TRUE(pumpRealUntil([&] { return topRoute() == "/" && !navigator.transitioning(); }, 30000));
  screen()->_showServerSelectionBottomSheet();
  auto* overlay = platform::Overlay::maybeOf(*screen());
  ASSERT_TRUE(pumpRealUntil([&] { return overlay->openModalCount() == 1; }, 30000));
  uitest::pressKey(*bed.window, GDK_KEY_Escape);
  ASSERT_TRUE(pumpRealUntil([&] { return overlay->openModalCount() == 0; }, 30000));
  EXPECT_EQ(topRoute(), "/");
  for (const auto& push : pushes) {
    for (bool byEscape : {true, false}) {
      SCOPED_TRACE(push.route + (byEscape ? " by Escape" : " by the back arrow"));
      ASSERT_TRUE(pumpRealUntil([&] { return !navigator.transitioning() && topRoute() == "/"; }, 30000));
      push.open();
      ASSERT_TRUE(pumpRealUntil(
          [&] {
            clock->runPending();
            return topRoute() == push.route && !navigator.transitioning();
          },
          30000))
          << topRoute();
      Gtk::Widget* back = Screen::findNamed(*navigator.currentPage(), PremiumSettingsScaffold::kBackName);
      ASSERT_NE(back, nullptr);
      ASSERT_TRUE(back->get_mapped());
      if (byEscape)
        uitest::pressKey(*bed.window, GDK_KEY_Escape);
      else
        uitest::clickThroughServer(*back, *bed.window);
      ASSERT_TRUE(pumpRealUntil([&] { return topRoute() == "/"; }, 30000)) << topRoute();
      EXPECT_EQ(navigator.depth(), 1u);
      EXPECT_NE(screen(), nullptr);
    }
  }
}

TEST_F(MainScreenTest, TheGiftComesWithTheAccountSignInWithoutLeavingTheScreen) {
  start();
  auto* gift = named(MainScreenUIComponents::kGiftName);
  ASSERT_NE(gift, nullptr);
  EXPECT_FALSE(gift->get_visible());
  MainScreen* before = screen();
  signInAccount();
  settle();
  EXPECT_TRUE(gift->get_visible());
  EXPECT_EQ(screen(), before);
  uitest::clickThroughServer(*gift, *bed.window);
  ASSERT_TRUE(pumpRealUntil(
      [&] {
        clock->runPending();
        return topRoute() == "settings_referrals";
      },
      30000));
  EXPECT_NE(named("ReferralsSettingsScreen"), nullptr);
}

TEST_F(MainScreenTest, TheBellDotFollowsThePendingCountAndItsRefreshTriggers) {
  start();
  ASSERT_NE(bell(), nullptr);
  EXPECT_FALSE(bell()->dotShown());
  for (int count : {1, 3, 0, 2}) {
    setPendingNotices(count);
    publish(std::make_shared<AppNotificationsChangedEvent>());
    EXPECT_EQ(bell()->dotShown(), count > 0) << count;
  }
  // Other changes leave the count alone; a resume reads it again.
  setPendingNotices(0);
  AppServices::current().connectionStateStore().commit(VpnConnectionState::connecting, VpnStage::disconnected,
                                                       VpnStage::connecting);
  clock->runPending();
  EXPECT_TRUE(bell()->dotShown());
  platform::AppLifecycle::instance().notifyResumed();
  ASSERT_TRUE(pumpRealUntil(
      [&] {
        clock->runPending();
        return !bell()->dotShown();
      },
      30000));
}

TEST_F(MainScreenTest, TheBellOpensTheInboxEvenAtZeroAndItsCloseAnnouncesAChange) {
  start();
  int changes = 0;
  auto sub = AppServices::current().eventBus().subscribeToType<AppNotificationsChangedEvent>(
      [&](const AppNotificationsChangedEvent&) { ++changes; });
  uitest::clickThroughServer(*bell(), *bed.window);
  ASSERT_TRUE(pumpRealUntil(
      [&] {
        clock->runPending();
        return topRoute() == "notifications";
      },
      30000));
  EXPECT_NE(named("NotificationsScreen"), nullptr);
  // The inbox's own load announces once; closing it announces once more.
  ASSERT_TRUE(pumpRealUntil(
      [&] {
        clock->runPending();
        return changes >= 1;
      },
      30000));
  EXPECT_NE(named("notifications_empty"), nullptr);
  const int beforeClose = changes;
  app->navigator()->pop();
  ASSERT_TRUE(pumpRealUntil(
      [&] {
        clock->runPending();
        return changes == beforeClose + 1;
      },
      30000));
}

struct DragCase {
  std::string name;
  // Where the update happens: on the control, inside the top 200 px, or lower down.
  enum class Where { control, nearControl, top, low } where;
  double deltaY;
  bool connecting;
  bool opens;
};

void PrintTo(const DragCase& c, std::ostream* os) { *os << c.name; }

class DragUpTest : public MainScreenTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(DragUpTest, OpensThePickerOnlyForARealUpwardDragAwayFromTheControl) {
  const auto& c = GetParam();
  start();
  MainScreen* s = screen();
  auto& home = *s->homeView();
  auto& control = home.connectControl();
  int cx = 0, cy = 0;
  control.translate_coordinates(home, 0, 0, cx, cy);
  double x = 30, y = 0;
  switch (c.where) {
    case DragCase::Where::control: x = cx + 10, y = cy + 10; break;
    case DragCase::Where::nearControl: x = cx - 20, y = cy + 20; break;
    case DragCase::Where::top: x = 30, y = 150; break;
    case DragCase::Where::low: x = 30, y = home.get_allocated_height() - 120; break;
  }
  int wx = 0, wy = 0;
  home.translate_coordinates(*bed.window, static_cast<int>(x), static_cast<int>(y), wx, wy);
  if (c.connecting) s->_screenState().beginConnectUiIntent("Connecting...");
  EXPECT_EQ(home._onDragUpdate(x, y, wy, c.deltaY), c.opens);
  EXPECT_EQ(s->pickerOpens(), c.opens ? 1 : 0);
  if (c.connecting) s->_screenState().endConnectUiIntent();
}

INSTANTIATE_TEST_SUITE_P(
    Updates, DragUpTest,
    ::testing::Values(DragCase{"LowAndUpward", DragCase::Where::low, -12, false, true},
                      DragCase{"OnTheControl", DragCase::Where::control, -12, false, false},
                      DragCase{"WithinTheHitMargin", DragCase::Where::nearControl, -12, false, false},
                      DragCase{"InTheTopArea", DragCase::Where::top, -12, false, false},
                      DragCase{"EightPixelsOnly", DragCase::Where::low, -8, false, false},
                      DragCase{"Downward", DragCase::Where::low, 15, false, false},
                      DragCase{"WhileConnecting", DragCase::Where::low, -12, true, false}),
    [](const auto& param) { return param.param.name; });

TEST_F(MainScreenTest, ARealDragUpOverTheCardsOpensTheSheetOnce) {
  start();
  auto& home = *screen()->homeView();
  int wx = 0, wy = 0;
  home.translate_coordinates(*bed.window, 40, home.get_allocated_height() - 140, wx, wy);
  uitest::realDrag(*bed.window, wx, wy, 0, -120, 8);
  settle(100);
  EXPECT_EQ(screen()->pickerOpens(), 1);
  auto* overlay = platform::Overlay::maybeOf(*screen());
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->openModalCount(), 1u);
  EXPECT_NE(named(ServerSelectionBottomSheet::kName), nullptr);
}

TEST_F(MainScreenTest, WithTheListDisabledTheRowTheControlTheDragAndPanelPicksDoNothing) {
  start();
  MainScreen* s = screen();
  auto& home = *s->homeView();
  EXPECT_NE(named(MainScreenUIComponents::kLocationChevronName), nullptr);
  EXPECT_TRUE(home.state().control.enabled);

  AppServices::current().loadingStates().startLoading("vpn_sync");
  settle();
  ASSERT_TRUE(s->serverListDisabled());
  // The block with the chevron is hidden at once and destroyed in a later round.
  EXPECT_TRUE(pumpRealUntil([&] { return named(MainScreenUIComponents::kLocationChevronName) == nullptr; }, 30000));
  EXPECT_FALSE(home.state().control.enabled);
  EXPECT_FALSE(static_cast<bool>(home.state().control.onTap));
  int wx = 0, wy = 0;
  home.translate_coordinates(*bed.window, 30, home.get_allocated_height() - 120, wx, wy);
  EXPECT_FALSE(home._onDragUpdate(30, home.get_allocated_height() - 120, wy, -20));
  EXPECT_EQ(s->pickerOpens(), 0);
  const auto selected = AppServices::current().serverList().selected();
  platform::runTask(s->_handleServerSelection(AppServices::current().serverList().servers().back()));
  EXPECT_EQ(AppServices::current().serverList().selected(), selected);

  AppServices::current().loadingStates().stopLoading("vpn_sync");
  settle();
  EXPECT_FALSE(s->serverListDisabled());
  EXPECT_NE(named(MainScreenUIComponents::kLocationChevronName), nullptr);
}

TEST_F(MainScreenTest, ErrorDialogsCarryTheirTitlesAndTheGenericCode) {
  start();
  const auto& l = AppLocalizations::forLocale("en");
  struct Case {
    std::string message;
    std::string title;
    std::string shown;
  };
  for (const Case& c : {Case{l.pleaseSelectServerFirst(), l.error(), l.pleaseSelectServerFirst() + " [#002]"},
                        Case{"Handshake refused", l.notificationVpnConnectionFailedTitle(), "Handshake refused"}}) {
    screen()->_showErrorDialog(c.message);
    ASSERT_TRUE(pumpRealUntil([&] { return named(VpnConnectionFailedDialog::kTitleName) != nullptr; }, 30000));
    EXPECT_EQ(dynamic_cast<Gtk::Label*>(named(VpnConnectionFailedDialog::kTitleName))->get_text(), c.title);
    EXPECT_EQ(dynamic_cast<Gtk::Label*>(named(VpnConnectionFailedDialog::kMessageName))->get_text(), c.shown);
    platform::Overlay::maybeOf(*screen())->closeAllModals();
    ASSERT_TRUE(pumpRealUntil([&] { return named(VpnConnectionFailedDialog::kTitleName) == nullptr; }, 30000));
    // The dialog keeps quiet for a while after closing.
    clock->advance(VpnConnectionFailedDialog::kQuietPeriod + platform::Millis(10));
    settle(100);
  }
}

// A session the service refuses at the connect button is said on the main
// screen in the words of the refusal; the connect runs through the real
// connect facade and session lease against the service double.
struct LeaseRefusalCase {
  int status;
  std::string code;
  std::optional<int> retryAfterSeconds;
  // The answers of one connect: a refusal that is retried is sent again.
  int answers;
  std::string shown;
  std::optional<std::string> message = std::nullopt;
};

void PrintTo(const LeaseRefusalCase& c, std::ostream* os) { *os << c.status << " " << c.code; }

class LeaseRefusalTest : public MainScreenTest {
 protected:
  void SetUp() override {
    // A tunnel has come up before: the button connects the selection.
    prefs().setBool("vpn_has_ever_connected", true);
    MainScreenTest::SetUp();
    leases->accountToken = user->token;
    test::SessionLeaseApiFixtures::install(service, leases);
  }
  void startSignedInWithSelection() {
    signInAccount();
    start();
    const VpnServerRow first = AppServices::current().serverList().servers().front();
    platform::runTask(AppServices::current().serverManager().selectServer(first, false));
    settle();
    ASSERT_TRUE(AppServices::current().serverList().selected());
  }
  std::string labelText(const char* name) {
    auto* label = dynamic_cast<Gtk::Label*>(named(name));
    return label ? std::string(label->get_text()) : "";
  }
  // Pumps until `done`, moving the virtual clock on so that the connecting
  // presentation's minimum time and the refusal retries pass.
  bool waitAdvancing(const std::function<bool()>& done) {
    return pumpRealUntil(
        [&] {
          clock->advance(platform::Millis(100));
          return done();
        },
        30000);
  }
  std::shared_ptr<test::FakeLeases> leases = std::make_shared<test::FakeLeases>();
};

TEST_F(LeaseRefusalTest, EachRefusedStartShowsItsTextInTheErrorDialog) {
  startSignedInWithSelection();
  const auto& l = AppLocalizations::forLocale("en");
  std::string tenThousand;
  while (tenThousand.size() < 10000) tenThousand += "Too many devices. ";
  // The dialog shows at most 300 characters of it, the last an ellipsis.
  const std::string cut = text::trim(tenThousand.substr(0, 299)) + "\xE2\x80\xA6";
  const std::vector<LeaseRefusalCase> cases = {
      // A 403 is no request to sign in unless its code says the session is invalid.
      {403, "sanctum_token_required", std::nullopt, 1, l.signInRequired()},
      {403, "", std::nullopt, 1, l.sessionLeaseStartFailed()},
      {403, "account_suspended", std::nullopt, 1, "Your account is suspended. Contact support.",
       "Your account is suspended. Contact support."},
      {403, "account_suspended", std::nullopt, 1, l.sessionLeaseStartFailed()},
      {503, "network_error", std::nullopt, 1, l.sessionLeaseNetworkError()},
      {429, "rate_limited", 12, SessionLeaseCoordinator::kStartAttempts, l.referralsRateLimited(12)},
      {429, "too_many_attempts", std::nullopt, 1, l.errTooManyAttempts()},
      {400, "http_429", 0, 1, l.errTooManyAttempts()},
      {429, "", std::nullopt, 1, l.errTooManyAttempts()},
      {409, "device_limit_reached", std::nullopt, 1,
       "Too many devices are connected. Disconnect one and try again.",
       "Too many devices are connected. Disconnect one and try again."},
      {409, "device_limit_reached", std::nullopt, 1, l.sessionLeaseStartFailed()},
      // Markup is shown as the text it is, never drawn.
      {409, "device_limit_reached", std::nullopt, 1, "<b>Too many</b> <a href='x'>devices</a>",
       "<b>Too many</b> <a href='x'>devices</a>"},
      {409, "device_limit_reached", std::nullopt, 1, cut, tenThousand},
      {500, "", std::nullopt, 1, l.sessionLeaseStartFailed()},
      {500, "", std::nullopt, 1, l.sessionLeaseStartFailed(), "SQLSTATE[HY000]: in /var/www/app/Session.php:12"},
  };
  for (const LeaseRefusalCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    for (int i = 0; i < c.answers; ++i) {
      std::optional<nlohmann::json> retry;
      if (c.retryAfterSeconds) retry = *c.retryAfterSeconds;
      service.enqueue("POST", test::SessionLeaseApiFixtures::kStartPath,
                      test::SessionLeaseApiFixtures::refusal(c.status, c.code, retry, c.message));
    }
    const std::size_t startsBefore = service.requests("POST", test::SessionLeaseApiFixtures::kStartPath).size();
    screen()->_connectClick();
    ASSERT_TRUE(waitAdvancing([&] { return named(VpnConnectionFailedDialog::kMessageName) != nullptr; }))
        << log.all();
    EXPECT_EQ(labelText(VpnConnectionFailedDialog::kMessageName), c.shown);
    EXPECT_FALSE(dynamic_cast<Gtk::Label*>(named(VpnConnectionFailedDialog::kMessageName))->get_use_markup());
    // A refusal other than a refused token leaves the session alone.
    EXPECT_EQ(named(UnifiedLoginScreen::kName), nullptr);
    EXPECT_TRUE((*AppServices::current().accountAuthService()).isAuthenticated());
    EXPECT_EQ(service.requests("POST", test::SessionLeaseApiFixtures::kStartPath).size() - startsBefore,
              static_cast<std::size_t>(c.answers));
    EXPECT_TRUE(leases->activeIds().empty());
    ASSERT_TRUE(waitAdvancing([&] {
      platform::Overlay::maybeOf(*screen())->closeAllModals();
      return named(VpnConnectionFailedDialog::kMessageName) == nullptr;
    }));
    // The dialog keeps quiet for a while after closing; the next connect may
    // start once the last one has let go.
    clock->advance(VpnConnectionFailedDialog::kQuietPeriod + platform::Millis(10));
    ASSERT_TRUE(waitAdvancing([&] { return !screen()->_screenState().connectUiIntent(); }));
  }
}

// The service stops accepting the account token. Whichever calls meet the
// refusal, the session ends once: the sign-in page alone with its line, no
// error dialog over it, and nothing of the session left in the store.
class RefusedTokenTest : public LeaseRefusalTest {
 protected:
  static test::FakeResponse refusedToken() {
    return test::FakeResponse::json(401, {{"success", false}, {"error_code", "UNAUTHENTICATED"},
                                          {"message", "Unauthenticated."}});
  }
  std::vector<std::string> storedKeys() {
    std::vector<std::string> keys;
    auto all = platform::runTask(AppServices::current().credentialStore().backend().readAll());
    for (auto& [k, v] : all.items()) keys.push_back(k);
    return keys;
  }
  // Waits for the sign-in page alone, with the line that the session ended,
  // then lets the refused calls' ends and the clock run on a while.
  void expectSessionEndedOnce() {
    platform::Navigator& navigator = *app->navigator();
    const std::string line = AppLocalizations::forLocale("en").sessionEndedSignInAgain();
    ASSERT_TRUE(waitAdvancing([&] {
      return navigator.routeNames() == std::vector<std::string>{"home"} && !navigator.transitioning() &&
             named(UnifiedLoginScreen::kName) && labelText(UnifiedLoginScreen::kNoticeName) == line;
    })) << ::testing::PrintToString(navigator.routeNames()) << log.all();
    for (int i = 0; i < 20; ++i) {
      clock->advance(platform::Millis(500));
      settle(20);
    }
    EXPECT_EQ(replacements, 1) << "the sign-in page opens once";
    EXPECT_EQ(AppServices::current().accountSessionEnd().endedCount(), 1);
    EXPECT_EQ(named(VpnConnectionFailedDialog::kMessageName), nullptr) << "no dialog covers the sign-in page";
    EXPECT_EQ(labelText(UnifiedLoginScreen::kNoticeName), line);
    EXPECT_EQ(storedKeys(), std::vector<std::string>{"stable_device_id"});
    EXPECT_FALSE((*AppServices::current().accountAuthService()).isAuthenticated());
    EXPECT_FALSE(AppServices::current().authService().getSessionData());
    EXPECT_FALSE(AppServices::current().authState().accountSignedIn());
    EXPECT_FALSE(navigator.goBack());
  }
  void countReplacements() {
    counting = app->navigator()->stackReplacements().addListener([this] { ++replacements; });
  }
  int replacements = 0;
  platform::ListenerHandle counting;
};

TEST_F(RefusedTokenTest, ATokenRefusedAtConnectEndsTheSessionOnceOnTheSignInPage) {
  startSignedInWithSelection();
  countReplacements();
  service.enqueue("POST", test::SessionLeaseApiFixtures::kStartPath, refusedToken());
  screen()->_connectClick();
  expectSessionEndedOnce();
}

TEST_F(RefusedTokenTest, CallsOfTheMainScreenRefusedTogetherEndTheSessionOnce) {
  startSignedInWithSelection();
  countReplacements();
  // The list reload and the account's own request are both on their way
  // when the service refuses them, at one moment.
  const char* kListPath = "/api/v1/vpn/servers";
  const char* kMePath = "/api/v1/auth/me";
  service.stall("GET", kListPath);
  service.stall("GET", kMePath);
  const std::size_t listsBefore = service.requests("GET", kListPath).size();
  const std::size_t mesBefore = service.requests("GET", kMePath).size();
  platform::spawn(AppServices::current().serverManager().loadServerList());
  platform::spawn((*AppServices::current().accountAuthService()).fetchMe());
  ASSERT_TRUE(waitAdvancing([&] {
    return service.requests("GET", kListPath).size() > listsBefore && service.requests("GET", kMePath).size() > mesBefore;
  })) << requestLines();
  service.answerStalled(refusedToken());
  expectSessionEndedOnce();
}

TEST_F(LeaseRefusalTest, AServerTheCatalogueNoLongerHasIsSaidAfterTheOtherOneFailedTheSameWay) {
  startSignedInWithSelection();
  for (int i = 0; i < 2; ++i)
    service.enqueue("POST", test::SessionLeaseApiFixtures::kStartPath,
                    test::SessionLeaseApiFixtures::refusal(404, "not_found"));
  screen()->_connectClick();
  ASSERT_TRUE(waitAdvancing([&] { return named(CatalogServerRemovedDialog::kTitleName) != nullptr; })) << log.all();
  EXPECT_EQ(service.requests("POST", test::SessionLeaseApiFixtures::kStartPath).size(), 2u)
      << "one other server is tried";
  EXPECT_EQ(labelText(CatalogServerRemovedDialog::kTitleName), AppLocalizations::forLocale("en").catalogRemovedTitle());
}

TEST_F(MainScreenTest, NotAuthenticatedSendsAUserWithoutAnAccountToSignIn) {
  start();
  screen()->_handleError("Initial setup", std::make_exception_ptr(std::runtime_error("Session expired")));
  settle();
  EXPECT_NE(screen(), nullptr) << "another error does not leave the screen";
  screen()->_handleError("Initial setup", std::make_exception_ptr(std::runtime_error("Not authenticated")));
  ASSERT_TRUE(pumpRealUntil([&] { return named("UnifiedLoginScreen") != nullptr; }, 30000));
  EXPECT_EQ(app->navigator()->depth(), 1u);
}

TEST_F(MainScreenTest, NotAuthenticatedKeepsAnAccountOnTheScreen) {
  start();
  signInAccount();
  MainScreen* before = screen();
  before->_handleError("Initial setup", std::make_exception_ptr(std::runtime_error("Not authenticated")));
  settle(200);
  EXPECT_EQ(screen(), before);
  EXPECT_EQ(named("UnifiedLoginScreen"), nullptr);
}

struct NavigationCase {
  std::string destination;
  EventMap parameters;
  // The route pushed ("" when nothing opens).
  std::string route;
  std::string page;
};

void PrintTo(const NavigationCase& c, std::ostream* os) { *os << c.destination << " " << c.parameters.dump(); }

class NavigationTest : public MainScreenTest, public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(NavigationTest, EachDestinationOpensItsRoute) {
  const auto& c = GetParam();
  start();
  publish(std::make_shared<NavigationRequestEvent>(c.destination, c.parameters));
  settle(200);
  if (c.route.empty()) {
    EXPECT_EQ(app->navigator()->routeNames(), std::vector<std::string>{"/"});
    return;
  }
  ASSERT_EQ(topRoute(), c.route);
  EXPECT_NE(named(c.page), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, NavigationTest,
    ::testing::Values(
        NavigationCase{"settings", EventMap::object(), "settings", "SettingsScreen"},
        NavigationCase{"referrals", EventMap::object(), "settings_referrals", "ReferralsSettingsScreen"},
        NavigationCase{"logs", EventMap::object(), "logs", "LogsScreen"},
        NavigationCase{"notifications", EventMap::object(), "notifications", "NotificationsScreen"},
        NavigationCase{"support_tickets", EventMap{{"message", "hi"}}, "settings_support", "SupportTicketsScreen"},
        NavigationCase{"support_ticket", EventMap{{"ticket_id", "  T-1001 "}}, "settings_support_detail",
                       "SupportTicketDetailScreen"},
        NavigationCase{"support_ticket", EventMap{{"ticket_id", ".."}}, "", ""},
        NavigationCase{"support_ticket", EventMap{{"ticket_id", "a\nb"}}, "", ""},
        NavigationCase{"support_ticket", EventMap{{"ticket_id", std::string(129, 'x')}}, "", ""},
        NavigationCase{"support_ticket", EventMap{{"ticket_id", 17}}, "", ""},
        NavigationCase{"somewhere_else", EventMap::object(), "", ""}),
    [](const auto& param) {
      std::string name = param.param.destination + "_" + std::to_string(param.index);
      return name;
    });

TEST_F(MainScreenTest, ContactSupportShowsTheDialogWithTheMessage) {
  start();
  publish(std::make_shared<NavigationRequestEvent>("contact_support", EventMap{{"message", "Tunnel keeps dropping"}}));
  ASSERT_TRUE(pumpRealUntil([&] { return named("contact_support_dialog") != nullptr; }, 30000));
  EXPECT_EQ(app->navigator()->routeNames(), std::vector<std::string>{"/"});
}

TEST_F(MainScreenTest, SelectionRequestsOpenThePickerUnlessTheyNameAListedServerToConnect) {
  start();
  MainScreen* s = screen();
  publish(std::make_shared<ServerSelectionRequestEvent>(
      "deep_link", EventMap{{"serverId", "not-listed"}, {"autoConnect", true}, {"openFavorites", true}}));
  ASSERT_EQ(s->pickerOpens(), 1);
  ASSERT_NE(s->presenter()->sheet(), nullptr);
  EXPECT_EQ(s->presenter()->sheet()->tabIndex(), 0) << "the favourites tab";
  platform::Overlay::maybeOf(*s)->closeAllModals();
  settle(300);

  // A listed id without a true "autoConnect": the picker on all servers.
  publish(std::make_shared<ServerSelectionRequestEvent>(
      "deep_link", EventMap{{"serverId", AppServices::current().serverList().servers()[2]->id}, {"autoConnect", "yes"}}));
  ASSERT_EQ(s->pickerOpens(), 2);
  EXPECT_EQ(s->presenter()->sheet()->tabIndex(), 1);
  platform::Overlay::maybeOf(*s)->closeAllModals();
  settle(300);

  // From the header: never the sheet here.
  publish(std::make_shared<ServerSelectionRequestEvent>("main_screen_header"));
  EXPECT_EQ(s->pickerOpens(), 2);
}

TEST_F(MainScreenTest, TrafficTicksLeaveTheHomeViewAloneWhileAKeyChangeUpdatesItInPlace) {
  start();
  MainScreen* s = screen();
  // The location look-up of the start ends on its own time and changes the
  // home view's words; the baseline is taken after it. The look-up first
  // polls the VPN service's first synchronisation on the virtual clock.
  ASSERT_TRUE(pumpRealUntil(
      [&] {
        clock->advance(platform::Millis(50));
        const auto& text = s->_screenState().locationText();
        return text != "Unknown" && text != "Detecting...";
      },
      30000))
      << s->_screenState().locationText();
  settle();
  auto* home = s->homeView();
  const int homeUpdates = s->homeUpdates();
  const int panelUpdates = s->panelUpdates();
  s->_screenState().updateDataUsage(1200, 3400);
  settle();
  EXPECT_EQ(s->homeUpdates(), homeUpdates);
  EXPECT_EQ(s->panelUpdates(), panelUpdates);

  s->_screenState().beginConnectUiIntent("Connecting...");
  settle();
  EXPECT_GT(s->homeUpdates(), homeUpdates);
  EXPECT_EQ(s->homeView(), home) << "updated in place";
  EXPECT_NE(home->cancelPill(), nullptr);
  EXPECT_EQ(home->state().phase, VpnVisualPhase::connecting);
  EXPECT_FALSE(home->state().showJoke);
  s->_screenState().endConnectUiIntent();
  settle();
  EXPECT_EQ(home->cancelPill(), nullptr);
  EXPECT_TRUE(home->state().showJoke);
}

// The round of a change (a tap, a state commit with all its listeners) does
// not also lay the home view down: that comes in the next round, once for
// all the changes of the round, and reads the last of them.
TEST_F(MainScreenTest, TheHomeViewIsLaidDownOnceInTheRoundAfterTheChangesThatAskForIt) {
  start();
  MainScreen* s = screen();
  auto* home = s->homeView();
  settle();
  const int before = s->homeUpdates();
  s->_screenState().beginConnectUiIntent("Connecting...");
  EXPECT_EQ(s->homeUpdates(), before) << "not in the round of the change";
  EXPECT_EQ(home->cancelPill(), nullptr);
  clock->runPending();
  EXPECT_EQ(s->homeUpdates(), before + 1);
  EXPECT_NE(home->cancelPill(), nullptr);
  EXPECT_EQ(home->state().phase, VpnVisualPhase::connecting);

  // Two changes in one round, the second undoing the first: one rebuild,
  // which shows the last.
  s->_screenState().endConnectUiIntent();
  s->_screenState().beginConnectUiIntent("Connecting...");
  s->_screenState().endConnectUiIntent();
  clock->runPending();
  EXPECT_EQ(s->homeUpdates(), before + 2);
  EXPECT_EQ(home->cancelPill(), nullptr);
  EXPECT_TRUE(home->state().showJoke);
}

TEST_F(MainScreenTest, AnUpdateThatLeavesTheWordsAsTheyAreKeepsTheStatusBlock) {
  start();
  MainScreen* s = screen();
  auto* home = s->homeView();
  auto block = [&] {
    auto children = home->overlaySlot().get_children();
    return children.empty() ? nullptr : children.front();
  };
  Gtk::Widget* first = block();
  ASSERT_NE(first, nullptr);
  // Whether the first block went: a new one may be made where it was, so
  // its address alone does not tell.
  struct GoneWatch {
    explicit GoneWatch(GObject* o) : object(o) { g_object_weak_ref(object, went, this); }
    ~GoneWatch() {
      if (!gone) g_object_weak_unref(object, went, this);
    }
    static void went(gpointer self, GObject*) { static_cast<GoneWatch*>(self)->gone = true; }
    GObject* object;
    bool gone = false;
  } watch(G_OBJECT(first->gobj()));
  const bool& firstGone = watch.gone;
  // The control and the joke change, the words do not.
  home->update();
  settle();
  ASSERT_FALSE(firstGone);
  EXPECT_EQ(block(), first);
  // New words: a new block, and it says them.
  s->_screenState().beginConnectUiIntent("Connecting...");
  settle();
  Gtk::Widget* connecting = block();
  ASSERT_NE(connecting, nullptr);
  // The old block is hidden at once and destroyed in a later round.
  if (!firstGone) { EXPECT_FALSE(first->get_visible()); }
  EXPECT_TRUE(pumpRealUntil([&] { return firstGone; }, 30000)) << "the old block was destroyed";
  auto* title = Screen::findNamed<Gtk::Label>(*connecting, VpnStatusOverlay::kTitleName);
  ASSERT_NE(title, nullptr);
  const std::string connectingTitle = title->get_text();
  s->_screenState().endConnectUiIntent();
  settle();
  auto* back = Screen::findNamed<Gtk::Label>(*block(), VpnStatusOverlay::kTitleName);
  ASSERT_NE(back, nullptr);
  EXPECT_NE(back->get_text(), connectingTitle);
}

// A part an update adds is measured in a round before the frame that shows
// it (its fonts loaded there), even when that frame is due at once.
TEST_F(MainScreenTest, AnUpdateHasItsNewPartsMeasuredBeforeTheFrameThatShowsThem) {
  start();
  auto* home = screen()->homeView();
  struct Probe : Gtk::DrawingArea {
    int measured = 0;
    int measuredWhenTheFrameBegan = -1;
    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
    void count() const { ++const_cast<Probe*>(this)->measured; }
    void get_preferred_width_vfunc(int& minimum, int& natural) const override {
      count();
      minimum = natural = 40;
    }
    void get_preferred_height_vfunc(int& minimum, int& natural) const override {
      count();
      minimum = natural = 20;
    }
    void get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const override {
      count();
      minimum = natural = 20;
    }
  };
  // A connect's words in another form: the update builds a new status
  // block, and the probe goes into it before the loop runs again.
  // Held, so that the new block cannot take the old one's address.
  GtkWidget* oldBlock = home->overlaySlot().get_children().front()->gobj();
  g_object_ref(oldBlock);
  screen()->_screenState().beginConnectUiIntent("Connecting...");
  home->update();
  auto* block = dynamic_cast<Gtk::Box*>(home->overlaySlot().get_children().front());
  const bool rebuilt = block && GTK_WIDGET(block->gobj()) != oldBlock;
  g_object_unref(oldBlock);
  ASSERT_NE(block, nullptr);
  ASSERT_TRUE(rebuilt) << "a new status block";
  auto* probe = Gtk::manage(new Probe());
  block->pack_end(*probe, false, false);
  probe->show();
  ASSERT_TRUE(probe->get_mapped());
  // Ticks come at the start of a frame, before its layout.
  gtk_widget_add_tick_callback(
      GTK_WIDGET(probe->gobj()),
      [](GtkWidget*, GdkFrameClock*, gpointer self) {
        auto* p = static_cast<Probe*>(self);
        if (p->measuredWhenTheFrameBegan < 0) p->measuredWhenTheFrameBegan = p->measured;
        return G_SOURCE_REMOVE;
      },
      probe, nullptr);
  ASSERT_TRUE(pumpRealUntil(
      [&] { return probe->measuredWhenTheFrameBegan >= 0 && probe->get_allocated_width() > 1; }, 30000));
  EXPECT_GT(probe->measuredWhenTheFrameBegan, 0) << "measured before the frame";
}

TEST_F(MainScreenTest, TheRootsLinkListenersRunAfterTheFirstFrame) {
  // A promotional tap before any window waits; the first frame hands it
  // to the link router (whose unknown target leaves the main screen shown).
  std::vector<std::string> targets;
  AppServices::current().deepLinks.reportDeepLinkOpen = [&](const std::string& t) { targets.push_back(t); };
  PromotionalPushHandler::resetForTesting();
  PromotionalPushHandler::handleNotificationTap(
      R"({"type":"promotional","title":"Spring","body":"Half off","deep_link":"nelvo://spring-sale"})");
  ASSERT_TRUE(PromotionalPushHandler::pendingPayload().has_value());
  start();
  EXPECT_TRUE(AppServices::current().linkServicesBuilt());
  EXPECT_FALSE(PromotionalPushHandler::pendingPayload().has_value());
  EXPECT_EQ(targets, std::vector<std::string>{"spring-sale"});
  AppServices::current().deepLinks.reportDeepLinkOpen = nullptr;
}

// ---------------------------------------------------------------------------
// Initial setup.

// Requests the service got for one server (its configuration, its lease).
int requestsFor(const test::FakeNelvoService& service, const std::string& id) {
  int n = 0;
  for (const auto& r : service.requests())
    if (r.path.find(id) != std::string::npos || r.body.find(id) != std::string::npos) ++n;
  return n;
}

TEST_F(MainScreenTest, APendingConnectIntentSelectsItsServerAndConnectsOnceOnly) {
  // The log shows each connect's start once (it then fails here: the
  // service has no session lease to give).
  auto connects = [&] {
    int n = 0;
    for (const auto& line : log.lines())
      if (line.find("ConnectFacade.connectStandard starting") != std::string::npos) ++n;
    return n;
  };
  const std::string id = test::ServerCatalogue::serverJson(3)["id"].get<std::string>();
  platform::runTask(AppServices::current().authIntents().save({"connect", {{"serverId", id}}}));
  signInAccount();
  start();
  ASSERT_TRUE(pumpRealUntil(
      [&] {
        clock->advance(platform::Millis(50));
        return connects() >= 1;
      },
      30000))
      << log.all();
  // The intent's server was selected and is the one connected to.
  EXPECT_NE(log.all().find("ConnectFacade.connectStandard starting (server=[REDACTED_SERVER] #3 id=" + id),
            std::string::npos)
      << log.all();
  EXPECT_FALSE(platform::runTask(AppServices::current().authIntents().peek()).has_value());
  for (int i = 0; i < 40; ++i) {
    clock->advance(platform::Millis(250));
    settle(10);
  }
  const int first = connects();

  // The next visit finds no intent.
  app->navigator()->replaceStack({namedPageRoute([] { return Gtk::manage(new MainScreen()); }, "main")});
  ASSERT_TRUE(pumpRealUntil([&] { return screen() && screen()->wired(); }, 30000));
  for (int i = 0; i < 20; ++i) {
    clock->advance(platform::Millis(100));
    settle(10);
  }
  EXPECT_EQ(connects(), first) << log.all();
}

TEST_F(MainScreenTest, AnIntentForAnUnlistedServerOpensThePickerInstead) {
  platform::runTask(AppServices::current().authIntents().save({"connect", {{"serverId", "gone-server"}}}));
  start();
  ASSERT_TRUE(pumpRealUntil([&] { return screen()->pickerOpens() == 1; }, 30000));
  EXPECT_EQ(requestsFor(service, "gone-server"), 0);
}

TEST_F(MainScreenTest, ANewVisitShowsTheCachedListBeforeTheSlowRequestEnds) {
  start();
  // The service now answers late; a new visit starts from an empty store.
  auto late = test::FakeResponse::json(200, catalogue.listBody());
  late.delayMs = 1500;
  service.on("GET", "/api/v1/vpn/servers", late);
  AppServices::current().serverList().commit({.servers = VpnServerRows{}, .clearSelected = true});
  app->navigator()->replaceStack({namedPageRoute([] { return Gtk::manage(new MainScreen()); }, "main")});
  ASSERT_TRUE(pumpRealUntil([&] { return screen() && screen()->wired(); }, 30000));
  ASSERT_TRUE(pumpRealUntil([] { return AppServices::current().serverList().servers().size() == 12; }, 30000));
  EXPECT_NE(named(MainScreenUIComponents::kLocationLabelName), nullptr);
  // The late answer arrives before the test's clock goes.
  pumpRealUntil([] { return false; }, 1700);
  clock->runPending();
}

// ---------------------------------------------------------------------------

// The home view's joke block, if the screen shows one.
NelvoHomeJokeBubble* homeJokeBubbleIn(Gtk::Widget& widget) {
  if (auto* bubble = dynamic_cast<NelvoHomeJokeBubble*>(&widget)) return bubble;
  auto* container = dynamic_cast<Gtk::Container*>(&widget);
  if (!container) return nullptr;
  for (auto* child : container->get_children())
    if (auto* bubble = homeJokeBubbleIn(*child)) return bubble;
  return nullptr;
}

class MainScreenShotsTest : public MainScreenTest {
 protected:
  std::vector<testing::ScreenshotShot> shoot(const std::string& state, std::function<void(Gtk::Widget&)> prepare = {}) {
    testing::ScreenshotChecks checks;
    // Servers and countries as the service names them, addresses, and the
    // joke chip's word, which stays English in every language.
    for (const auto& s : AppServices::current().serverList().servers()) {
      checks.untranslated.push_back(s->name);
      checks.untranslated.push_back(s->country);
    }
    // "Finland": the last location, also while the list is empty.
    checks.untranslated.insert(checks.untranslated.end(), {"NelvoVPN", "IP: ", "Joke", "Finland"});
    return testing::captureScreenshots("main_screen", state, [&](Gtk::Widget& page) -> Gtk::Widget* {
      auto* screen = Gtk::manage(new MainScreen());
      dynamic_cast<Gtk::Box&>(page).pack_start(*screen, true, true);
      screen->show();
      settle(150);
      if (prepare) {
        prepare(*screen);
        settle(150);
      }
      // The joke fetched at start cross-fades over the first one; the
      // picture shows the bubble at rest, not both texts half drawn: the
      // fetch ends first, then the fade runs its course on the frame clock.
      if (auto* joke = homeJokeBubbleIn(*screen)) {
        EXPECT_TRUE(pumpRealUntil([joke] { return !joke->loading() && !joke->bubble().fading(); }, 30000))
            << "the start's joke never settled";
      }
      return nullptr;
    }, checks);
  }
  void expectClean(const std::vector<testing::ScreenshotShot>& shots) {
    ASSERT_EQ(shots.size(), 3u);
    for (const auto& shot : shots) EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
  }
};

TEST_F(MainScreenShotsTest, TheJokeBlockSitsBesideTheEyeAtItsPlacedSizeAndHoldsFourLines) {
  start();
  auto* joke = homeJokeBubbleIn(*screen());
  ASSERT_NE(joke, nullptr);
  auto* host = joke->get_parent();
  ASSERT_NE(host, nullptr);
  const double width = host->get_allocated_width(), height = host->get_allocated_height();
  int x = 0, y = 0;
  ASSERT_TRUE(joke->translate_coordinates(*host, 0, 0, x, y));
  // 22 % of the width from the left, the bottom 30 % of the height above the
  // bottom, 72 % of the width clamped to 240..340 px.
  EXPECT_EQ(x, static_cast<int>(width * 0.22));
  EXPECT_EQ(joke->get_allocated_width(), static_cast<int>(std::clamp(width * 0.72, 240.0, 340.0)));
  EXPECT_EQ(y + joke->get_allocated_height(), static_cast<int>(height) - static_cast<int>(height * 0.30));
  EXPECT_LE(x + joke->get_allocated_width(), static_cast<int>(width)) << "inside the window";
  // The longest joke keeps to four lines inside the picture of the bubble.
  auto& bubble = joke->bubble();
  bubble.setText(
      "Why did the scarecrow win an award? Because he was outstanding in his field, and everybody in the village "
      "kept talking about it for years and years afterwards.");
  ASSERT_TRUE(pumpRealUntil([&] { return !bubble.fading(); }, 30000));
  settle();
  EXPECT_LE(bubble.layoutLineCount(), 4);
}

TEST_F(MainScreenShotsTest, States) {
  // First start: the served list, nothing connected.
  expectClean(shoot("first_start"));
  // The bell with its dot: notices wait to be read.
  for (const char* key : {AppNotificationCoordinator::kLeakDetectedPendingKey,
                          AppNotificationCoordinator::kEmailVerifiedPendingKey})
    platform::Preferences::instance().setBool(test::accountDataKey(key), true);
  expectClean(shoot("bell_dot", [this](Gtk::Widget& w) {
    publish(std::make_shared<AppNotificationsChangedEvent>());
    auto* button = dynamic_cast<MainScreenNotificationsButton*>(Screen::findNamed(w, MainScreenNotificationsButton::kName));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(pumpRealUntil(
        [&] {
          clock->runPending();
          return button->dotShown();
        },
        30000));
  }));
  for (const char* key : {AppNotificationCoordinator::kLeakDetectedPendingKey,
                          AppNotificationCoordinator::kEmailVerifiedPendingKey})
    platform::Preferences::instance().remove(test::accountDataKey(key));
  // Connecting: the cancel pill under the control.
  expectClean(shoot("connecting", [](Gtk::Widget& w) {
    static_cast<MainScreen&>(w)._screenState().beginConnectUiIntent(L10nX::l10n(w).connecting());
  }));
  AppServices::current().loadingStates().clearAllLoading();
  // The edge panel open over the home view.
  expectClean(shoot("edge_panel", [this](Gtk::Widget& w) {
    AppServices::current().eventBus().publish(ServerSelectionRequestEvent("main_screen_header"));
    settle(50);
    clock->advance(DesktopServerPanel::kSlide + platform::Millis(50));
    // The list builds its countries and rows over the next frames: the
    // picture waits for all of them, in every language alike.
    DesktopServerPanel* panel = static_cast<MainScreen&>(w).serverPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(pumpRealUntil([&] {
      clock->advance(platform::Millis(16));
      return panel->settled();
    }, 30000)) << "the panel's list never settled";
  }));
  // The server sheet over the home view: its list scrolls on below the
  // window's edge, nothing else may be cut.
  auto sheet = shoot("sheet_open", [](Gtk::Widget& w) { static_cast<MainScreen&>(w)._showServerSelectionBottomSheet(); });
  ASSERT_EQ(sheet.size(), 3u);
  for (const auto& shot : sheet)
    for (const auto& problem : shot.problems)
      EXPECT_NE(problem.find("outside the window height"), std::string::npos) << shot.path << ": " << problem;
  // Loading and an empty list: the service answers late, then with nothing.
  AppServices::current().serverList().commit({.servers = VpnServerRows{}, .clearSelected = true});
  test::ServerCatalogue empty{0};
  empty.install(service);
  auto late = test::FakeResponse::json(200, empty.listBody());
  late.delayMs = 1500;
  service.on("GET", "/api/v1/vpn/servers", late);
  expectClean(shoot("loading", [](Gtk::Widget& w) { static_cast<MainScreen&>(w)._setLoadingServers(true); }));
  empty.install(service);
  pumpRealUntil([] { return false; }, 1600);
  AppServices::current().serverList().commit({.servers = VpnServerRows{}, .clearSelected = true});
  expectClean(shoot("empty_list"));
}

}  // namespace
}  // namespace nelvo
