// The root view against recording plugins: its wrappers and first screen, the
// root keys, and the steps after the first frame on a virtual clock.
#include "app_services.h"
#include "nelvo_vpn_app.h"

#include "core/events/app_events.h"
#include "ui/screens/settings/vpn_profiles_settings_screen.h"
#include "platform/ui/form_field.h"
#include "platform/ui/navigator.h"
#include "platform/ui/page_view.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "ui/screens/auth/unified_login_screen.h"
#include "ui/screens/main_screen/main_screen.h"
#include "ui/screens/onboarding/nelvo_story_onboarding_flow.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <gtkmm.h>

#include "core/constants/app_constants.h"
#include "core/navigation/app_entry_router.h"
#include "core/services/auth/auth_service.h"
#include "core/services/bootstrap/bootstrap_state_store.h"
#include "core/services/shell/desktop_window_service.h"
#include "core/services/shell/system_tray_service.h"
#include "core/services/foundation/privacy_consent_gate.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "core/events/app_event_bus.h"
#include "core/ads/ad_prompt_gate.h"
#include "core/services/vpn/catalog_feedback_api_service.h"
#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/embedder/engine_binding.h"
#include "platform/io/preferences.h"
#include "platform/io/user_dirs.h"
#include "platform/ui/frame_callbacks.h"
#include "platform/ui/overlay.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "platform/ui/screen.h"
#include "splash_transition_guard.h"
#include "ui/components/contact_support_dialog.h"
#include "ui/widgets/catalog_server_removed_dialog.h"
#include "ui/widgets/desktop_layout.h"
#include "ui/widgets/vpn_connection_failed_dialog.h"
#include "startup_test_support.h"
#include "tests/ui/root_view_bed.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/plugins/fake_plugins.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo {
namespace {

using namespace std::chrono_literals;
using startuptest::pumpRealUntil;

// Two kinds of time run side by side: timers of the code under test wait on the virtual clock and
// move only when a test advances it, while loopback requests and GTK drawing need the real main
// loop, which pumpRealUntil turns. A test that waits on the wrong one sees nothing happen.
class NelvoVpnAppTest : public ::testing::Test {
 protected:
  // Creates the root view in the window and waits (real time) for its first frame.
  void startApp() {
    // An ASSERT in a helper leaves only the helper, so after a failure here the test body goes on
    // with app still unset.
    ASSERT_TRUE(bed.start());
    app = bed.app();
    // Work already due after the first frame runs here, without using up virtual time: the relock
    // test still counts its 50 ms from this point.
    clock->runPending();
  }
  // Reads the widget name of the page on top of the navigator, so it needs a started app and
  // changes as soon as the gate swaps its page.
  std::string pageName() const { return app->navigator()->currentPage()->get_name(); }
  std::size_t bootstrapRequests() const { return service.requests("GET", kBootstrapPath).size(); }
  // Real time: the request goes through the loopback service. Log lines of
  // the refresh reach the live stream on the (virtual) clock's next turn.
  bool waitForBootstrapEnd() {
    // Both halves are needed. A store that has not begun its refresh is not refreshing either, so
    // the wait first asks for a request that reached the service and then for the end of the
    // refresh.
    const bool ended =
        pumpRealUntil([&] { return bootstrapRequests() > 0 && !AppServices::current().bootstrapState().isRefreshing(); });
    clock->runPending();
    // The result is taken before the pending log lines are run, so a timeout is still reported as
    // false.
    return ended;
  }

  static constexpr const char* kBootstrapPath = startuptest::RootViewBed::kBootstrapPath;
  // Members are built in this order and destroyed in reverse. The bed takes env and service by
  // reference, so both must stand above it and outlive it, and the clock must be in place before
  // either the environment or the bed is built.
  test::FakeNelvoService service;
  platform::ScopedVirtualClock clock;
  test::AppTestEnv env{{.preferences = false, .machineId = false, .services = {}}};
  startuptest::RootViewBed bed{env, service};
  // This and the references below are aliases into the bed, not copies. Assigning a new window
  // through the alias therefore replaces the window the bed starts the app in.
  testing::FakePlugins& plugins = bed.plugins;
  startuptest::LiveLog log;
  std::shared_ptr<startuptest::RecordingKillSwitchService>& ks = bed.ks;
  std::unique_ptr<Gtk::Window>& window = bed.window;
  // Not owned: the widget belongs to the window's tree, so the pointer is stale once the window or
  // the view is destroyed.
  NelvoVPNApp* app = nullptr;
};

TEST_F(NelvoVpnAppTest, WrappersSitBetweenTheNavigatorAndTheWindowChromeInOrder) {
  startApp();
  // The list starts with the navigator itself and goes outwards, so a later index means a wrapper
  // further out.
  auto names = startuptest::ancestorNames(GTK_WIDGET(app->navigator()->gobj()));
  EXPECT_EQ(names.front(), "RootNavigator");
  // The overlay for dialogs and snack bars sits right above the navigator.
  ASSERT_NE(platform::Overlay::maybeOf(*app->navigator()), nullptr);
  // Dialogs and snack bars share one overlay: the one found from the navigator is the one behind
  // the messenger key.
  EXPECT_EQ(platform::Overlay::maybeOf(*app->navigator()), rootScaffoldMessengerKey().currentState());
  auto guard = std::find(names.begin(), names.end(), "SplashTransitionGuard");
  ASSERT_NE(guard, names.end());
  // Read from the inside out: the guard is the innermost of the six and the text-scaling clamp the
  // outermost.
  const std::vector<std::string> expected = {"SplashTransitionGuard",       "EmailVerificationLinkListener",
                                             "PromotionalPushLinkListener", "AppNotificationListener",
                                             "AppUpdateListener",           "_clampDesktopTextScaling"};
  // Checked before the range is built, because stepping an iterator past the end of the list would
  // be undefined.
  ASSERT_GE(names.end() - guard, static_cast<long>(expected.size()));
  EXPECT_EQ(std::vector<std::string>(guard, guard + expected.size()), expected);
  // The root view only has to be somewhere among the ancestors; other containers may sit between
  // it and the clamp.
  EXPECT_NE(std::find(names.begin(), names.end(), "NelvoVPNApp"), names.end());
  // The first screen is the entry gate, showing the application title.
  EXPECT_EQ(pageName(), "NativeOnboardingEntryGate");
  EXPECT_EQ(app->navigator()->currentRouteName(), "/");
  EXPECT_EQ(window->get_title(), "NelvoVPN");
  // Root keys and the shared objects.
  EXPECT_EQ(rootNavigatorKey().currentState(), app->navigator());
  EXPECT_NE(rootScaffoldMessengerKey().currentState(), nullptr);
  EXPECT_EQ(ProviderLocator::tryAuthService(), &AppServices::current().authService());
  // Looked up from the page, as a screen would do it, which shows that the shared objects can be
  // reached from below the navigator.
  auto* shared = AppSharedObjects::maybeOf(*app->navigator()->currentPage());
  ASSERT_NE(shared, nullptr);
  EXPECT_NE(shared->unifiedVpnService, nullptr);
  // Compares addresses: the provider must work on the same loading state as the other users of the
  // shared objects, not on one of its own.
  EXPECT_EQ(&shared->mainScreenStateProvider->loadingStateManager(), shared->loadingStateManager);
  EXPECT_TRUE(log.has("LocaleProvider initialized")) << log.all();
}

// One answer of the bootstrap endpoint, with the page name and the log line that must follow from
// it.
struct BootstrapCase {
  std::string name;
  int status;
  nlohmann::json body;
  std::string firstScreen;
  std::string logLine;
};

// googletest finds this by argument lookup and prints the case name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const BootstrapCase& c, std::ostream* os) { *os << c.name; }

class NelvoVpnAppBootstrapTest : public NelvoVpnAppTest, public ::testing::WithParamInterface<BootstrapCase> {};

// Each case fixes the answer, starts the app, waits for the refresh to end and then for the gate
// to settle on a page. The second half provokes further refreshes and checks that the count of
// requests stays at one.
TEST_P(NelvoVpnAppBootstrapTest, OneColdStartRequestDecidesTheFirstScreen) {
  const BootstrapCase& c = GetParam();
  // Must be set before the start, since the request goes out during it.
  service.onJson("GET", kBootstrapPath, c.status, c.body);
  startApp();
  ASSERT_TRUE(waitForBootstrapEnd()) << log.all();
  // The page change follows the end of the refresh with a delay of its own, so it is awaited and
  // not read at once.
  EXPECT_TRUE(pumpRealUntil([&] { return pageName() == c.firstScreen; }, 30000)) << pageName() << "\n" << log.all();
  // The gate replaces the whole stack under the root route.
  EXPECT_EQ(app->navigator()->routeNames(), std::vector<std::string>{"/"});
  EXPECT_TRUE(log.has(c.logLine)) << log.all();
  EXPECT_FALSE(log.has("Bootstrap refresh failed")) << log.all();

  // Later frames, the services after the first frame and a rebuild do not ask again.
  clock->advance(2s);
  // The condition is never true, so this simply turns the real loop for 200 ms and gives an
  // unwanted second request time to arrive.
  pumpRealUntil([] { return false; }, 200);
  // Notifies without any change of state, which makes the listeners rebuild.
  AppServices::current().bootstrapState().notifyListeners();
  // Fatal on purpose: front() on the next line needs a request to be there, and with exactly one
  // it is the cold-start request.
  ASSERT_EQ(bootstrapRequests(), 1u);
  const auto request = service.requests("GET", kBootstrapPath).front();
  EXPECT_EQ(request.queryParam("current_version"), AppConstants::appVersion());
  EXPECT_EQ(pageName(), c.firstScreen);
}

// Used with two statuses: with 200 it leads to the update gate, with 503 the same body must be
// ignored.
const nlohmann::json kMandatory = {
    {"data",
     {{"config", {{"maintenance", false}}},
      {"update", {{"is_mandatory", true}, {"latest_version", "9.0.0"}, {"store_url", "https://example.test/get"}}}}}};

// The first screen changes only for a mandatory flag that is a JSON boolean. The text "true"
// counts as false, and maintenance is logged but leaves the entry gate in place. Bodies with and
// without the outer "data" object are both read. The name of a case becomes the suffix of the test
// name, so it may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Answers, NelvoVpnAppBootstrapTest,
    ::testing::Values(
        BootstrapCase{"MandatoryUpdate", 200, kMandatory, "MandatoryUpdateGate",
                      "Bootstrap ok (maintenance=false, mandatory=true)"},
        BootstrapCase{"OptionalUpdate", 200,
                      {{"data", {{"update", {{"is_mandatory", false}, {"latest_version", "9.0.0"}}}}}},
                      "NativeOnboardingEntryGate", "Bootstrap ok (maintenance=false, mandatory=false)"},
        BootstrapCase{"MandatoryAsText", 200, {{"update", {{"is_mandatory", "true"}}}}, "NativeOnboardingEntryGate",
                      "Bootstrap ok (maintenance=false, mandatory=false)"},
        BootstrapCase{"Maintenance", 200, {{"config", {{"maintenance", true}}}}, "NativeOnboardingEntryGate",
                      "Bootstrap ok (maintenance=true, mandatory=false)"},
        BootstrapCase{"ServiceFails", 503, kMandatory, "NativeOnboardingEntryGate",
                      "Bootstrap unreachable \xE2\x80\x94 continuing with cached/defaults"}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// The root attaches the catalogue of the user's language, so every screen's
// texts (a Screen built on the current page included) resolve in it, and
// Arabic runs right to left inside the window frame.
TEST_F(NelvoVpnAppTest, ScreensResolveTheirTextsInTheUserLanguage) {
  struct Case {
    const char* language;
    const char* title;
    Gtk::TextDirection direction;
  };
  // Regional codes are used for German and English, the bare code for Arabic, which is also the
  // only right-to-left case. English comes last and so follows a right-to-left run.
  const Case cases[] = {
      {"de_DE", "Support kontaktieren", Gtk::TEXT_DIR_LTR},
      {"ar", "\u062A\u0648\u0627\u0635\u0644 \u0645\u0639 \u0627\u0644\u062F\u0639\u0645", Gtk::TEXT_DIR_RTL},
      {"en_GB", "Contact support", Gtk::TEXT_DIR_LTR},
  };
  // An unset variable and an empty one both become an empty string here, and both end as unset
  // after the loop.
  const std::string saved = g_getenv("LANGUAGE") ? g_getenv("LANGUAGE") : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    // Set before the view is created, because the root takes up the language while it is being
    // built.
    g_setenv("LANGUAGE", c.language, TRUE);
    // Replaces the window of the bed, through the alias, so that each language gets a root view of
    // its own.
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(420, 842);
    startApp();
    Gtk::Widget* page = app->navigator()->currentPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(L10nX::l10n(*page).contactSupportTitle(), c.title);
    // The dialog is built on the page but never put into a container, so no parent would release
    // it; it is destroyed by hand once its title has been read.
    auto* dialog = Gtk::manage(new ContactSupportDialog(*page, std::nullopt, false));
    auto* title = platform::Screen::findNamed<Gtk::Label>(*dialog, ContactSupportDialog::kTitleName);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->get_text(), c.title);
    gtk_widget_destroy(GTK_WIDGET(dialog->gobj()));
    // The page takes the direction of the language, while the check further down wants the row of
    // the close button left to right even in Arabic.
    EXPECT_EQ(page->get_direction(), c.direction);
    clock->advance(1s);  // past the start cover
    // Drawing needs the real loop: the virtual second ends the cover, and these 300 ms let GTK
    // paint the page before the capture.
    startuptest::pumpRealUntil([] { return false; }, 300);
    // The first two letters name the picture: "de_DE" gives "de", "en_GB" gives "en".
    auto shot = testing::captureWindow(*window, "root_view", "first_screen", std::string(c.language).substr(0, 2));
    EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
    // The frame sits in the holder of the window's fixed size.
    auto* holder = dynamic_cast<Gtk::Container*>(app->get_children().front());
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->get_name(), "FixedWindowSize");
    auto* frame = dynamic_cast<DesktopLayout*>(holder->get_children().front());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->closeButton()->get_parent()->get_direction(), Gtk::TEXT_DIR_LTR);
    // The view goes first, then its request is allowed to finish, so that the next language does
    // not start in the middle of the old refresh.
    window.reset();
    pumpRealUntil([] { return !AppServices::current().bootstrapState().isRefreshing(); });
  }
  if (saved.empty()) g_unsetenv("LANGUAGE");
  else g_setenv("LANGUAGE", saved.c_str(), TRUE);
  // The default direction is one setting for the whole process, so it is put back for the tests
  // that run after this one.
  Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR);
}

TEST_F(NelvoVpnAppTest, TheFirstScreenFollowsTheStoreWhenItChanges) {
  service.onJson("GET", kBootstrapPath, 200, kMandatory);
  startApp();
  ASSERT_TRUE(waitForBootstrapEnd()) << log.all();
  ASSERT_TRUE(pumpRealUntil([&] { return pageName() == "MandatoryUpdateGate"; }, 30000)) << log.all();
  // Clears the stored answer without a new request; the gate has to react to the store's
  // notification alone.
  AppServices::current().bootstrapState().setResultForTesting(std::nullopt);
  EXPECT_TRUE(pumpRealUntil([&] { return pageName() == "NativeOnboardingEntryGate"; }, 30000));
  EXPECT_EQ(app->navigator()->routeNames(), std::vector<std::string>{"/"});
}

TEST_F(NelvoVpnAppTest, AfterTheFirstFrameServicesStartInOrderAndTheWindowIsRelocked) {
  startApp();
  const std::vector<std::string> order = {"Initializing core services",       "Initializing desktop services",
                                          "Desktop services initialized",     "Initializing system tray service",
                                          "System tray service initialized"};
  // Each search begins one past the last hit, so the lines must appear in this order, though
  // others may lie between them.
  int at = 0;
  for (const auto& line : order) {
    const int found = log.indexOf(line, at);
    ASSERT_GE(found, 0) << "missing or out of order: " << line << "\n" << log.all();
    at = found + 1;
  }
  // The view hands out the shared services, not instances of its own.
  EXPECT_EQ(app->desktopWindowService(), &AppServices::current().windowService());
  EXPECT_EQ(app->systemTrayService(), &AppServices::current().trayService());
  // Exactly one call, and it switches the kill switch off: start-up clears left-over rules and
  // never turns the switch on.
  EXPECT_EQ(ks->enabledCalls, std::vector<bool>{false});

  // Re-locks about 50, 300 and 1,050 ms after the frame.
  auto& wm = *plugins.windowManager;
  // Start-up sets the size as well; without this those calls would be counted as relocks.
  wm.clearCalls();
  // The waits add up to 49, 50, 299, 300, 1,049, 1,050 and 6,050 ms, which puts one check just
  // before and one on each relock. The expected counts are running totals, and the last step shows
  // that no fourth relock follows.
  const std::vector<std::pair<platform::Millis, int>> steps = {{49ms, 0}, {1ms, 1}, {249ms, 1}, {1ms, 2},
                                                                {749ms, 2}, {1ms, 3}, {5s, 3}};
  for (const auto& [by, expected] : steps) {
    clock->advance(by);
    EXPECT_EQ(wm.count("setSize 420x842"), expected) << "after " << clock->monotonicNow().count() << " ms";
  }
}

TEST_F(NelvoVpnAppTest, ARootViewGoneBeforeTheRelocksStopsThemAndDisposesItsServices) {
  startApp();
  // Lets the first relock pass, so the ones due at 300 and 1,050 ms are still open when the view
  // is destroyed.
  clock->advance(50ms);
  auto& wm = *plugins.windowManager;
  wm.clearCalls();
  gtk_widget_destroy(GTK_WIDGET(app->gobj()));
  // The widget is gone, so the pointer must not be used again.
  app = nullptr;
  // Goes past both open relocks; a timer that outlived the view would show up as a setSize call.
  clock->advance(2s);
  EXPECT_EQ(wm.count("setSize 420x842"), 0);
  EXPECT_TRUE(log.has("Disposing services")) << log.all();
  EXPECT_TRUE(log.has("Services disposed")) << log.all();
}

// The root view binds the server-removed notice: a burst of reports gives
// one notice with the first label, snack bars make way for it and the shared
// prompt count returns once it closes.
TEST_F(NelvoVpnAppTest, TheRootViewPresentsTheServerRemovedNotice) {
  // Both keep state for the whole process, so what an earlier test left behind would change the
  // result here.
  CatalogServerRemovedUiBinder::resetForTesting();
  CatalogFeedbackApiService::resetForTesting();
  startApp();
  // The count is shared by the process, so the checks compare with this value and not with zero.
  const int before = AdPromptGate::count();
  EXPECT_TRUE(CatalogServerRemovedUiBinder::isBound());
  platform::Overlay* messenger = rootScaffoldMessengerKey().currentState();
  ASSERT_NE(messenger, nullptr);
  platform::SnackBarOptions snack;
  snack.message = "Saved";
  // Far longer than the 200 ms this test moves the clock before its checks, so a bar that
  // disappears was removed and did not run out.
  snack.duration = 60s;
  auto onScreen = messenger->showSnackBar(snack);
  auto queued = messenger->showSnackBar(snack);
  ASSERT_TRUE(onScreen->isShown());

  auto& feedback = AppServices::current().catalogFeedback();
  // The second report comes 50 ms after the first and the check 150 ms later, 200 ms in all. By
  // then the burst must have become one modal, labelled "Paris" and not "Rome".
  feedback.notifyServerRemoved("srv-a", std::string("Paris"));
  clock->advance(50ms);
  feedback.notifyServerRemoved("srv-b", std::string("Rome"));
  clock->advance(150ms);
  ASSERT_EQ(messenger->openModalCount(), 1u);
  auto* title = platform::Screen::findNamed<Gtk::Label>(*messenger->topModal()->content(),
                                                        CatalogServerRemovedDialog::kTitleName);
  ASSERT_NE(title, nullptr);
  EXPECT_NE(title->get_text().find("Paris"), std::string::npos);
  EXPECT_FALSE(onScreen->isShown());
  // The waiting bar is closed without having been shown; otherwise it would come up as soon as the
  // first one left.
  EXPECT_TRUE(queued->isClosed());
  EXPECT_EQ(messenger->currentSnackBar(), nullptr);
  EXPECT_EQ(AdPromptGate::count(), before + 1);
  // The pending mark covers only the wait before the notice; once the dialog is up it is cleared,
  // and the prompt count takes over.
  EXPECT_FALSE(feedback.catalogRemovedNoticePending);

  messenger->closeTopModal();
  // Closing is finished on the clock's next turn, and only then does the count drop back.
  clock->runPending();
  EXPECT_EQ(AdPromptGate::count(), before);
  EXPECT_FALSE(CatalogServerRemovedUiBinder::isShowing());
}

// A failed connection reported on the bus opens the connection-failed dialog
// once, not while a server-removed notice is pending, and the main screen's
// own call for the same failure adds no second one.
TEST_F(NelvoVpnAppTest, AFailedConnectionOpensOneConnectionFailedDialog) {
  VpnConnectionFailedDialog::resetForTesting();
  CatalogFeedbackApiService::resetForTesting();
  startApp();
  platform::Overlay* overlay = rootScaffoldMessengerKey().currentState();
  ASSERT_NE(overlay, nullptr);
  auto& feedback = AppServices::current().catalogFeedback();
  // Set by hand, to stand for a notice that is waiting but not yet on screen.
  feedback.catalogRemovedNoticePending = true;
  AppServices::current().eventBus().publish(VpnConnectionCompletedEvent(false, std::string("TLS handshake failed")));
  clock->runPending();
  EXPECT_EQ(overlay->openModalCount(), 0u);

  feedback.catalogRemovedNoticePending = false;
  // The same event again. The count of one afterwards also shows that the first event was dropped
  // and not kept for later.
  AppServices::current().eventBus().publish(VpnConnectionCompletedEvent(false, std::string("TLS handshake failed")));
  clock->runPending();
  ASSERT_EQ(overlay->openModalCount(), 1u);
  EXPECT_EQ(overlay->topModal()->content()->get_name(), VpnConnectionFailedDialog::kName);
  // Stands for the main screen's own call while the dialog from the bus is open; it is run to its
  // next wait below and must leave the count at one.
  platform::spawn(VpnConnectionFailedDialog::show("TLS handshake failed", "VPN connection failed"));
  clock->runPending();
  EXPECT_EQ(overlay->openModalCount(), 1u);

  overlay->closeTopModal();
  clock->runPending();
  EXPECT_FALSE(VpnConnectionFailedDialog::isShowing());
  VpnConnectionFailedDialog::resetForTesting();
}

// The road a new user walks, in a window fixed as the program fixes its
// own (not resizable, 420 x 842 its smallest and its largest size): every
// allocation of the toplevel, from the language step through the story,
// sign-in, sign-up and the main screen to its sheet and every page it
// pushes, is 420 x 842.
class EntryRoadTest : public ::testing::Test {
 protected:
  // Works on a window that exists but has no app yet: the account, the preference and the size
  // limits must be in place before the test calls bed.start().
  void SetUp() override {
    bed.serveAccount(user, vpn);
    catalogue.install(service);
    // Makes the flow include its privacy step, which the test walks after the language step.
    platform::Preferences::instance().setBool(PrivacyConsentStore::kNoticeShownKey, false);
    // As the program fixes its window: not resizable (GTK then sizes it to
    // what its content would like to have), with the fixed size as its
    // smallest and largest size.
    bed.window->set_resizable(false);
    bed.window->resize(420, 842);
    // Zeroed first, then minimum and maximum are made equal, which leaves the window manager no
    // other size to choose. The flags passed below tell GTK which of the fields to read.
    GdkGeometry fixed{};
    fixed.min_width = fixed.max_width = 420;
    fixed.min_height = fixed.max_height = 842;
    gtk_window_set_geometry_hints(bed.window->gobj(), nullptr, &fixed,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    // Wrong sizes are collected and not failed on the spot, so one run lists each of them with its
    // step, also those that lasted a single layout pass.
    allocated_ = bed.window->signal_size_allocate().connect([this](Gtk::Allocation& a) {
      ++allocations;
      if (a.get_width() != 420 || a.get_height() != 842)
        wrong.push_back(step + ": " + std::to_string(a.get_width()) + " x " + std::to_string(a.get_height()));
    });
  }
  // The handler writes to members that are destroyed before the bed and its window, so it has to
  // be cut off while they still exist.
  void TearDown() override { allocated_.disconnect(); }

  Gtk::Widget* find(const std::string& name) { return uitest::findNamed(bed.window.get(), name); }
  // Null while the flow is not in the window, before it is shown and after sign-in has replaced
  // it; callers test for that.
  NelvoStoryOnboardingFlow* flow() {
    return uitest::findNamed<NelvoStoryOnboardingFlow>(bed.window.get(), NelvoStoryOnboardingFlow::kName);
  }
  std::string route() { return bed.app()->navigator()->currentRouteName(); }
  // The step now walked; waits until the window has laid it out.
  void at(const std::string& name) {
    // Allocations carry the name set last, so those made while a new page slides in are reported
    // under the step before it.
    step = name;
    auto& navigator = *bed.app()->navigator();
    ASSERT_TRUE(pumpRealUntil([&] { return !navigator.transitioning() && (!flow() || !flow()->busy()); }, 30000));
    // A layout pass after the step's widgets are in: the window has answered it.
    const int before = allocations;
    // A settled page may have no reason to be laid out again, so a pass is asked for and the
    // counter shows when it has taken place.
    bed.window->queue_resize();
    ASSERT_TRUE(pumpRealUntil([&] { return allocations > before; }, 30000)) << step;
    // Only for the failure text: it tells whether the content itself asks for more than 420 x 842.
    int minW = 0, natW = 0, minH = 0, natH = 0;
    bed.app()->get_preferred_width(minW, natW);
    bed.app()->get_preferred_height_for_width(420, minH, natH);
    const std::string wants = " (the view asks for " + std::to_string(minW) + ".." + std::to_string(natW) + " x " +
                              std::to_string(minH) + ".." + std::to_string(natH) + ")";
    EXPECT_EQ(bed.window->get_allocated_width(), 420) << step << wants;
    EXPECT_EQ(bed.window->get_allocated_height(), 842) << step << wants;
  }
  void click(const std::string& name) {
    Gtk::Widget* w = nullptr;
    // The widget is looked up anew on each turn, as a page change may replace it, and it must be
    // mapped, since a hidden one cannot take a click.
    ASSERT_TRUE(pumpRealUntil([&] { return (w = find(name)) && w->get_mapped(); }, 30000)) << name;
    uitest::clickThroughServer(*w, *bed.window);
  }

  test::FakeNelvoService service;
  test::AppTestEnv env;
  startuptest::RootViewBed bed{env, service};
  test::ServerCatalogue catalogue{12};
  std::shared_ptr<test::FakeAccountUser> user = std::make_shared<test::FakeAccountUser>();
  std::shared_ptr<test::FakeVpnAccount> vpn = std::make_shared<test::FakeVpnAccount>();
  std::string step = "start";
  // Counts right and wrong passes alike; at() compares it before and after to see that one has
  // happened.
  int allocations = 0;
  std::vector<std::string> wrong;

 private:
  sigc::connection allocated_;
};

// Each stage follows one pattern: act, wait until the route or widget of the next stage is there,
// then let at() measure it. The handler from SetUp watches the sizes in between.
TEST_F(EntryRoadTest, TheWindowKeepsItsSizeFromTheFirstStepToEveryPushedPage) {
  using Flow = NelvoStoryOnboardingFlow;
  // The account object is shared with the fake service, so these must be the same values that are
  // typed into the form later.
  user->email = "road@example.com";
  user->password = "road-secret";
  ASSERT_TRUE(bed.start());
  ASSERT_TRUE(pumpRealUntil([&] { return flow() && flow()->get_mapped(); }, 30000));
  at("language");
  click(Flow::kMainButtonName);
  // The click only starts the change of step; the flow must have left the language step and be
  // idle before the next one is read.
  ASSERT_TRUE(pumpRealUntil([&] { return !flow()->languageStep() && !flow()->busy(); }, 30000))
      << ::testing::PrintToString(wrong);
  ASSERT_TRUE(flow()->privacyStep());
  at("privacy");
  click(Flow::kMainButtonName);
  // One click for each beat; the click on the last one leaves the story for the sign-in page.
  for (int beat = 0; beat < static_cast<int>(Flow::beats().size()); ++beat) {
    ASSERT_TRUE(pumpRealUntil([&] { return flow() && !flow()->busy() && flow()->beatIndex() == beat; }, 30000));
    // The beat index can be right while the pager is still sliding, and at() does not wait for the
    // pager.
    ASSERT_TRUE(pumpRealUntil([&] { return !flow()->pager()->animating(); }, 30000));
    at("story beat " + std::to_string(beat));
    click(Flow::kMainButtonName);
  }
  ASSERT_TRUE(pumpRealUntil([&] { return route() == "auth_login"; }, 30000)) << route();
  at("sign-in");
  click(UnifiedLoginScreen::kSignUpName);
  ASSERT_TRUE(pumpRealUntil([&] { return route() == "auth_signup"; }, 30000)) << route();
  at("sign-up");
  bed.app()->navigator()->pop();
  ASSERT_TRUE(pumpRealUntil([&] { return route() == "auth_login"; }, 30000));
  at("sign-in again");
  auto* email = uitest::findNamed<platform::FormTextField>(bed.window.get(), UnifiedLoginScreen::kEmailName);
  auto* password = uitest::findNamed<platform::FormTextField>(bed.window.get(), UnifiedLoginScreen::kPasswordName);
  ASSERT_TRUE(email && password);
  uitest::typeInto(email->entry(), *bed.window, user->email);
  uitest::typeInto(password->entry(), *bed.window, user->password);
  // Return in the password field submits the form, so no button has to be found.
  uitest::pressKey(*bed.window, GDK_KEY_Return);
  // Being on screen is not enough: the next step calls the main screen directly, so its wiring
  // must be done.
  ASSERT_TRUE(pumpRealUntil([&] { return bed.mainScreen() && bed.mainScreen()->wired(); }, 30000)) << route();
  at("main screen");
  bed.mainScreen()->_showServerSelectionBottomSheet();
  auto* overlay = platform::Overlay::maybeOf(*bed.mainScreen());
  ASSERT_TRUE(pumpRealUntil([&] { return overlay->openModalCount() == 1; }, 30000));
  at("server sheet");
  overlay->closeTopModal();
  ASSERT_TRUE(pumpRealUntil([&] { return overlay->openModalCount() == 0; }, 30000));
  // Kept so that after each pop the test can tell it is back on the same page.
  const std::string home = route();
  auto& navigator = *bed.app()->navigator();
  // The destination sent over the bus and the route it opens can differ: "referrals" opens
  // "settings_referrals".
  const std::vector<std::pair<const char*, const char*>> pushes = {{"settings", "settings"},
                                                                   {"referrals", "settings_referrals"},
                                                                   {"logs", "logs"},
                                                                   {"notifications", "notifications"},
                                                                   {"support_tickets", "settings_support"}};
  for (const auto& [destination, pushed] : pushes) {
    AppServices::current().eventBus().publish(NavigationRequestEvent(destination));
    ASSERT_TRUE(pumpRealUntil([&] { return route() == pushed; }, 30000)) << destination << ": " << route();
    at(std::string("pushed page ") + pushed);
    navigator.pop();
    // The old route name is back before the slide has ended, so the transition is awaited too; the
    // next push then starts from a resting navigator.
    ASSERT_TRUE(pumpRealUntil([&] { return route() == home && !navigator.transitioning(); }, 30000)) << route();
  }
  (void)bed.app()->navigator()->push(
      platform::namedPageRoute(&makeVpnProfilesSettingsScreen, VpnProfilesSettingsScreen::kRouteName));
  ASSERT_TRUE(pumpRealUntil([&] { return route() == "settings_vpn_profiles"; }, 30000)) << route();
  at("pushed page settings_vpn_profiles");
  // Covers the whole walk, including sizes that were wrong only for a moment between two measured
  // steps.
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

}  // namespace
}  // namespace nelvo
