// The entry gates in the real root view (420 x 842 under Xvfb): the first
// screen chosen from what the last run left in the real preference file and
// the file-backed credential store, with DesktopEntryRouting asking
// FakeNelvoService; where a finished sign-in goes; gates that go away; failing
// steps; and the language the screens follow.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/services/cache/standardized_server_list_cache_service.h"
#include "core/services/foundation/app_service_registry.h"
#include "standard_service_registry_phases.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "core/navigation/app_entry_router.h"
#include "ui/screens/dashboard_sign_in_navigation.h"
#include "core/navigation/entry_screens.h"
#include "core/onboarding/nelvo_onboarding_store.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_bootstrap.h"
#include "core/services/auth/auth_service.h"
#include "core/services/bootstrap/bootstrap_state_store.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/async/completer.h"
#include "platform/embedder/engine_binding.h"
#include "platform/io/preferences.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/app_lifecycle.h"
#include "platform/ui/frame_callbacks.h"
#include "platform/ui/screen.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/nelvo_api_fixtures.h"
#include "tests/fakes/plugins/fake_plugins.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"
#include "tests/ui/root_view_bed.h"
#include "ui/screens/onboarding/nelvo_story_onboarding_flow.h"
#include "tests/ui/startup_test_support.h"
#include "ui/screens/app_entry_gate.h"
#include "ui/screens/app_entry_gate_scope.h"
#include "ui/screens/native_onboarding_entry_gate.h"
#include "platform/ui/form_field.h"
#include "ui/screens/auth/auth_screen_layout.h"

namespace nelvo {
namespace {

using platform::runTask;
using platform::Screen;
using startuptest::pumpRealUntil;

// A log line counts as an error for errorLines() only when it carries this mark, so a plain line
// with the same wording is not counted.
constexpr const char* kErrorIcon = "\u274C";

// The completer is a by-value parameter so that it lives in the coroutine frame. The wait lasts
// longer than the call that started it, and a reference to the caller's object could dangle by
// then.
platform::Task<void> waitOn(platform::Completer<void> gate) { co_await gate.wait(); }

// Counts every call and fails the first `failures` of them. With failures = 1, the first call sees
// 0 and throws, the second sees 1 and returns normally, and the counter ends at 2. The shared
// counter stays readable by the test while the hook still holds its own pointer.
platform::Task<void> failHydration(std::shared_ptr<int> calls, int failures) {
  if ((*calls)++ < failures) throw std::runtime_error("credential store unreadable");
  co_return;
}

// Shared setup for tests that run the whole app through startApp() and for tests that put a single
// gate in the window through standalone(). Preferences and sign-ins made before the start play the
// part of what an earlier run left behind.
class EntryGatesTest : public ::testing::Test {
 protected:
  // The fake service must know the account before a test signs in. The tests read the credentials
  // from the same user and vpn objects that are handed over here.
  void SetUp() override {
    bed.serveAccount(user, vpn);
  }
  // GTK keeps the default direction for the whole process, so a right-to-left language chosen in
  // one test would otherwise mirror the widgets of the next.
  void TearDown() override { Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR); }

  platform::Preferences& prefs() { return platform::Preferences::instance(); }

 public:
  // These helpers are public because the lambdas in the FirstScreenCase table call them from
  // outside the class.
  void storyDone() { prefs().setBool(NelvoOnboardingStore::kCompletedKey, true); }
  void noticeShown() { prefs().setBool(PrivacyConsentStore::kNoticeShownKey, true); }
  // A failed ASSERT here returns only from this helper and not from the test that called it. A
  // caller that must stop has to check HasFatalFailure(), as the parameterised test does.
  void signInAccount() {
    ASSERT_TRUE(runTask((*AppServices::current().accountAuthService()).loginDashboard(user->email, user->password)).success);
  }
  // Signs in with the VPN username and password through authService(), while signInAccount() uses
  // the email and password of the dashboard account.
  void holdTunnelSession() { ASSERT_TRUE(runTask(AppServices::current().authService().authenticate(vpn->username, vpn->password)).success); }

 protected:

  // The root view in the window, after its first frame.
  void startApp() {
    // page(), shown() and waitFor() dereference app, which is null until this has succeeded. Tests
    // that use standalone() without starting the app must therefore keep away from those three.
    ASSERT_TRUE(bed.start());
    app = bed.app();
  }
  Gtk::Widget* page() { return app->navigator()->currentPage(); }
  // Searches only the navigator's current page, so a screen on a route further down the stack
  // counts as not shown.
  Gtk::Widget* shown(const std::string& name) { return page() ? Screen::findNamed(*page(), name) : nullptr; }
  bool waitFor(const std::string& name) {
    return pumpRealUntil([&] { return shown(name) != nullptr; }, 30000);
  }
  // A gate in the window on its own (no root view above it).
  template <typename Gate>
  Gate* standalone() {
    // The managed gate is owned by the window once it is added. A Gtk::Window holds one child at a
    // time, so the old child has to be removed first.
    auto* gate = Gtk::manage(new Gate());
    if (auto* old = window->get_child()) window->remove();
    window->add(*gate);
    window->show_all();
    return gate;
  }
  // The walk starts at the parent, so a widget is not above itself. A null widget gives false,
  // which lets callers pass the result of shown() directly.
  static bool isAbove(Gtk::Widget* widget, const std::string& ancestorName) {
    for (Gtk::Widget* w = widget ? widget->get_parent() : nullptr; w; w = w->get_parent())
      if (w->get_name() == ancestorName) return true;
    return false;
  }
  // Both the mark and the text must be in the same line. An empty text is found in every line, so
  // errorLines("") counts all error lines whatever they say.
  int errorLines(const std::string& text) {
    int n = 0;
    for (const auto& line : log.lines())
      if (line.find(kErrorIcon) != std::string::npos && line.find(text) != std::string::npos) ++n;
    return n;
  }
  void blockHydration() {
    // The hook keeps its own copy of the completer, and each hydration started through it waits
    // until the test calls hydration.complete(). Until then a gate cannot choose a screen by
    // itself.
    env.services().entryGate.hydrate = [gate = hydration](AuthService&) { return waitOn(gate); };
  }

  test::FakeNelvoService service;
  platform::ScopedVirtualClock clock;
  test::AppTestEnv env;
  // The bed is built from env and service, so it has to be declared after them: members are
  // constructed in this order and destroyed in reverse.
  startuptest::RootViewBed bed{env, service};
  // A reference to the bed's own pointer, not a second owner, so it follows whatever window the
  // bed holds.
  std::unique_ptr<Gtk::Window>& window = bed.window;
  startuptest::LiveLog log;
  std::shared_ptr<test::FakeAccountUser> user = std::make_shared<test::FakeAccountUser>();
  std::shared_ptr<test::FakeVpnAccount> vpn = std::make_shared<test::FakeVpnAccount>();
  NelvoVPNApp* app = nullptr;
  platform::Completer<void> hydration;
};

// One row of the table: lastRun prepares the stored state before the app starts, and screen is the
// widget name that must then appear.
struct FirstScreenCase {
  std::string name;
  std::function<void(EntryGatesTest&)> lastRun;
  std::string screen;
  // Shown by the second gate, inside its scope.
  bool inEntryGate;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures; without
// it the struct would be dumped as raw bytes.
void PrintTo(const FirstScreenCase& c, std::ostream* os) { *os << c.name; }

class FirstScreenTest : public EntryGatesTest, public ::testing::WithParamInterface<FirstScreenCase> {};

TEST_P(FirstScreenTest, FollowsWhatTheLastRunLeft) {
  const auto& c = GetParam();
  // This has to run before startApp(), because the gate makes its choice from the state it finds
  // at the start.
  c.lastRun(*this);
  if (HasFatalFailure()) return;
  startApp();
  // The first page is the same gate in every case. Only the screen that later appears inside the
  // page differs.
  ASSERT_EQ(page()->get_name(), "NativeOnboardingEntryGate");
  ASSERT_TRUE(waitFor(c.screen)) << log.all();
  Gtk::Widget* screen = shown(c.screen);
  EXPECT_EQ(isAbove(screen, "AppEntryGateScope"), c.inEntryGate);
  EXPECT_EQ(isAbove(screen, "AppEntryGate"), c.inEntryGate);
  // The setter belongs to the second gate. While a story step is showing there is no such gate,
  // and the router has nowhere to send a finished sign-in.
  EXPECT_EQ(AppEntryRouter::hasDestinationSetter(), c.inEntryGate);
  // A signed-in user is never asked for the language.
  if (c.screen != "NelvoStoryLanguageStep") { EXPECT_EQ(shown("NelvoStoryLanguageStep"), nullptr); }
  // The condition is never true, so the loop runs for its full time. That gives a late second
  // decision the chance to replace the screen before it is checked again.
  pumpRealUntil([] { return false; }, 200);
  EXPECT_NE(shown(c.screen), nullptr) << "the gate moved on again";
  EXPECT_EQ(errorLines("Entry gate"), 0) << log.all();
}

// The names become part of the test names, so they must be unique and contain only characters
// GoogleTest accepts there. SignedInNoticeNotShown leaves the story unfinished and still expects
// the privacy step, not the language step: being signed in is enough to skip the language
// question.
INSTANTIATE_TEST_SUITE_P(
    LastRun, FirstScreenTest,
    ::testing::Values(
        FirstScreenCase{"FreshPreferences", [](EntryGatesTest&) {}, "NelvoStoryLanguageStep", false},
        FirstScreenCase{"SignedOutStoryDoneNoticeShown",
                        [](EntryGatesTest& gate) {
                          gate.storyDone();
                          gate.noticeShown();
                        },
                        "UnifiedLoginScreen", true},
        FirstScreenCase{"ValidTunnelSession",
                        [](EntryGatesTest& gate) {
                          gate.storyDone();
                          gate.noticeShown();
                          gate.holdTunnelSession();
                        },
                        "MainScreen", true},
        FirstScreenCase{"SignedInNoticeNotShown", [](EntryGatesTest& gate) { gate.signInAccount(); },
                        "NelvoStoryPrivacyStep", false},
        FirstScreenCase{"SignedOutStoryDoneNoticeNotShown", [](EntryGatesTest& gate) { gate.storyDone(); },
                        "NelvoStoryPrivacyStep", false}),
    [](const auto& param) { return param.param.name; });

TEST_F(EntryGatesTest, AFinishedSignInReachesTheLiveGateThroughThePrivacyStep) {
  storyDone();
  noticeShown();
  startApp();
  ASSERT_TRUE(waitFor("UnifiedLoginScreen")) << log.all();
  // A sign-in pushed as its own route, with a scope elsewhere that must stay unused.
  auto* pushed = EntryScreens::signInScreen();
  (void)app->navigator()->push(namedPageRoute([pushed] { return pushed; }, "auth_login"));
  // The sign-in now lies on top of the root route. This is the starting point for checking that
  // completion also takes the extra route away.
  ASSERT_EQ(app->navigator()->routeNames(), (std::vector<std::string>{"/", "auth_login"}));
  int otherScopeOpened = 0;
  auto* label = Gtk::manage(new Gtk::Label("other"));
  AppEntryGateScope other(*label, [] {}, [&] { ++otherScopeOpened; });

  // A live gate is registered and a scope is passed as well. The gate must win, which is why the
  // counter in the other scope has to stay at 0.
  DashboardSignInNavigation::completeToMain(pushed, &other);
  // Checked without pumping, so the pushed route must be gone by the time completeToMain()
  // returns.
  EXPECT_EQ(app->navigator()->routeNames(), std::vector<std::string>{"/"});
  ASSERT_TRUE(waitFor("MainScreen")) << log.all();
  EXPECT_TRUE(isAbove(shown("MainScreen"), "AppEntryGateScope"));
  EXPECT_EQ(otherScopeOpened, 0);

  // The notice not shown (cleared behind the app's back): the privacy step instead.
  prefs().remove(PrivacyConsentStore::kNoticeShownKey);
  // No context or scope is needed here, since the live gate is reached through the router.
  DashboardSignInNavigation::completeToVpnLogin(nullptr);
  ASSERT_TRUE(waitFor("NelvoStoryPrivacyStep")) << log.all();
  EXPECT_EQ(shown("MainScreen"), nullptr);

  // The scope's own actions: the sign-in screen again, then the main screen.
  auto* scope = AppEntryGateScope::maybeOf(*shown("NelvoStoryPrivacyStep"));
  ASSERT_NE(scope, nullptr);
  scope->showLogin();
  EXPECT_NE(shown("UnifiedLoginScreen"), nullptr);
  noticeShown();
  // The scope is looked up again from the sign-in screen, which also shows that the replacement
  // screen was placed inside a scope.
  AppEntryGateScope::maybeOf(*shown("UnifiedLoginScreen"))->openMain();
  EXPECT_TRUE(waitFor("MainScreen"));
}

TEST_F(EntryGatesTest, AScreenTheGateReplacesIsDestroyedAndHearsNoLaterResume) {
  storyDone();
  noticeShown();
  holdTunnelSession();
  startApp();
  ASSERT_TRUE(waitFor("MainScreen")) << log.all();
  auto* main = shown("MainScreen");
  ASSERT_TRUE(isAbove(main, "AppEntryGateScope"));
  // The token is taken while the screen exists. After the swap, main is a dangling pointer and
  // only the token may still be asked.
  const auto mainAlive = platform::aliveTokenOf(*main);
  // Signed out from inside the main screen's own scope: the sign-in screen takes its place.
  AppEntryGateScope::maybeOf(*main)->showLogin();
  ASSERT_NE(shown("UnifiedLoginScreen"), nullptr);
  EXPECT_TRUE(mainAlive.expired());
  // A resume after the swap reaches only screens that are still there.
  platform::AppLifecycle::instance().notifyResumed();
  // Runs the work that the resume put on the virtual clock, so delayed reactions fall within the
  // test too.
  clock->runPending();
  uitest::settle();
  EXPECT_NE(shown("UnifiedLoginScreen"), nullptr);
}

TEST_F(EntryGatesTest, WithoutALiveGateTheScopeOrTheWholeStackTakesTheMainScreen) {
  startApp();
  // No gate anywhere: a plain page replaces the entry gate.
  app->navigator()->replaceStack({namedPageRoute([] { return Gtk::manage(new Gtk::Label("x")); }, "x")});
  // Gives the replaced gate time to go away and withdraw its setter; the fallbacks below are
  // reached only without one.
  pumpRealUntil([] { return false; }, 50);
  ASSERT_FALSE(AppEntryRouter::hasDestinationSetter());

  struct Path {
    std::string name;
    std::function<void(Gtk::Widget* context, AppEntryGateScope* scope)> complete;
  };
  // Both functions have the same signature and must fall back in the same order: the given scope,
  // a scope above the context, then the whole stack.
  const std::vector<Path> paths = {{"completeToMain", &DashboardSignInNavigation::completeToMain},
                                   {"completeToVpnLogin", &DashboardSignInNavigation::completeToVpnLogin}};
  for (const auto& path : paths) {
    SCOPED_TRACE(path.name);
    // A scope given, or found above the context.
    int opened = 0;
    auto* child = Gtk::manage(new Gtk::Label("signin"));
    auto* scope = Gtk::manage(new AppEntryGateScope(*child, [] {}, [&] { ++opened; }));
    path.complete(nullptr, scope);
    path.complete(child, nullptr);
    // One opening comes from the scope passed directly and one from the scope found above child,
    // so 2 proves that both ways work.
    EXPECT_EQ(opened, 2);
    // The managed scope was never put in a container, so no parent will destroy it.
    gtk_widget_destroy(GTK_WIDGET(scope->gobj()));

    // Neither: the whole stack.
    noticeShown();
    path.complete(nullptr, nullptr);
    // The comparison covers the complete list of routes, so it also proves that nothing is left
    // beneath the new page.
    ASSERT_TRUE(pumpRealUntil([&] { return app->navigator()->routeNames() == std::vector<std::string>{"home"}; }));
    EXPECT_EQ(page()->get_name(), "MainScreen");
    // Without the notice flag the same call must end on the consent route. The flag is set again
    // at the start of this step for the next path.
    prefs().remove(PrivacyConsentStore::kNoticeShownKey);
    path.complete(nullptr, nullptr);
    ASSERT_TRUE(pumpRealUntil(
        [&] { return app->navigator()->routeNames() == std::vector<std::string>{"privacy_consent"}; }));
    EXPECT_NE(shown("NelvoStoryPrivacyStep"), nullptr);
  }
}

// A signed-out start with the story shown asks nothing of the catalogue: no
// entry screen shows a server. The main screen after the sign-in asks for it,
// and that is the start's only request.
TEST_F(EntryGatesTest, ASignedOutStartFetchesTheCatalogueOnceTheMainScreenFollowsTheSignIn) {
  constexpr const char* kListPath = "/api/v1/vpn/servers";
  test::ServerCatalogue catalogue{12};
  catalogue.install(service);
  AppServices::current().connectServerFetchers();
  // The catalogue, the fetchers and the cache phase are all in place before the app starts, so the
  // absence of requests below is not just a matter of missing wiring.
  StandardServiceRegistryPhases phases;
  ServiceLocator locator;
  runTask(phases.cachePhase(locator));
  auto& lists = AppServices::current().serverListCache();
  startApp();
  ASSERT_TRUE(waitFor("NelvoStoryLanguageStep")) << log.all();
  // The two checks complement each other: no refresh is under way, and no request has reached the
  // service.
  EXPECT_FALSE(lists.isRefreshing());
  EXPECT_TRUE(service.requests("GET", kListPath).empty());

  storyDone();
  noticeShown();
  signInAccount();
  // The language step has no second gate and no scope is given, so this takes the whole-stack path
  // to the main screen.
  DashboardSignInNavigation::completeToMain(nullptr, nullptr);
  ASSERT_TRUE(waitFor("MainScreen")) << log.all();
  // Waits for servers to be present and the refresh to be over, so the count that follows is taken
  // after the fetch has settled.
  ASSERT_TRUE(pumpRealUntil(
      [&] { return !AppServices::current().serverList().servers().empty() && !lists.isRefreshing(); }, 30000))
      << log.all();
  EXPECT_EQ(service.requests("GET", kListPath).size(), 1u);
}

TEST_F(EntryGatesTest, OnlyTheNewestLiveGateIsReachedAndAGoneGateSetsNothing) {
  noticeShown();
  storyDone();
  // With hydration held back, neither gate gets a destination by itself, and one that appears on
  // newer must have come through the router.
  blockHydration();
  auto* holder = standalone<Gtk::Box>();
  auto* older = Gtk::manage(new AppEntryGate());
  auto* newer = Gtk::manage(new AppEntryGate());
  holder->pack_start(*older, true, true);
  holder->pack_start(*newer, true, true);
  holder->show_all();
  pumpRealUntil([] { return false; }, 100);

  // The older gate goes first on purpose: its teardown must not remove the setter that the newer
  // gate has registered since.
  gtk_widget_destroy(GTK_WIDGET(older->gobj()));
  ASSERT_TRUE(AppEntryRouter::hasDestinationSetter());
  AppEntryRouter::goToMain(AppServices::current().privacyConsent(), [] { return EntryScreens::mainScreen(); });
  ASSERT_TRUE(pumpRealUntil([&] { return newer->destination() != nullptr; }));
  EXPECT_EQ(newer->destination()->get_name(), "MainScreen");

  // Gone while it resolves: the hydration ends later and nothing is set.
  gtk_widget_destroy(GTK_WIDGET(newer->gobj()));
  EXPECT_FALSE(AppEntryRouter::hasDestinationSetter());
  // Releases the waiting hydrations only after both gates are destroyed, so whatever resumes must
  // notice that its gate is gone.
  hydration.complete();
  pumpRealUntil([] { return false; }, 300);
  clock->runPending();
  EXPECT_EQ(errorLines("Entry gate"), 0) << log.all();
  // With no setter registered, this call must have no effect on the holder, which stays empty.
  AppEntryRouter::goToMain(AppServices::current().privacyConsent(), [] { return EntryScreens::mainScreen(); });
  EXPECT_TRUE(holder->get_children().empty());
}

TEST_F(EntryGatesTest, AFailingHydrationEndsOnTheSignInScreenWithOneErrorLine) {
  auto calls = std::make_shared<int>(0);
  // The limit of 100 is far above the number of attempts expected here, so every hydration in this
  // test fails.
  env.services().entryGate.hydrate = [calls](AuthService&) { return failHydration(calls, 100); };
  auto* gate = standalone<AppEntryGate>();
  ASSERT_TRUE(pumpRealUntil([&] { return gate->destination() != nullptr; })) << log.all();
  EXPECT_EQ(gate->destination()->get_name(), "UnifiedLoginScreen");
  // Work still pending on the virtual clock could log more errors, so it is run before the lines
  // are counted.
  clock->runPending();
  EXPECT_EQ(errorLines("Entry gate could not choose the first screen"), 1) << log.all();
  // The empty text matches every error line. Together with the check above, it proves that the
  // expected line is the only one.
  EXPECT_EQ(errorLines(""), 1) << log.all();
}

TEST_F(EntryGatesTest, AFailingFirstGateHandsOverToASecondGateThatHydratesAgain) {
  storyDone();
  noticeShown();
  auto calls = std::make_shared<int>(0);
  env.services().entryGate.hydrate = [calls](AuthService& auth) {
    (void)auth;
    // Only the first call fails. The first gate uses it up, and the second gate's own hydration
    // succeeds, which makes the total of 2 below.
    return failHydration(calls, 1);
  };
  startApp();
  ASSERT_TRUE(waitFor("UnifiedLoginScreen")) << log.all();
  EXPECT_TRUE(isAbove(shown("UnifiedLoginScreen"), "AppEntryGate"));
  EXPECT_EQ(*calls, 2);
  clock->runPending();
  // The first gate has its own wording, so this line can be told apart from the one a failing
  // second gate logs.
  EXPECT_EQ(errorLines("Entry gate could not choose the onboarding"), 1) << log.all();
}

TEST_F(EntryGatesTest, TheSystemLanguageChoosesTheFirstScreensLanguage) {
  // The first entry is passed over and the second is reduced to its language: "de_AT.UTF-8"
  // selects the "de" catalogue although the region is Austria.
  env.services().locale.systemLanguages = [] { return std::vector<std::string>{"pt_BR.UTF-8", "de_AT.UTF-8"}; };
  startApp();
  ASSERT_TRUE(waitFor("NelvoStoryLanguageStep")) << log.all();
  const auto& de = AppLocalizations::forLocale("de");
  EXPECT_EQ(window->get_title(), de.appTitle());
  // The title belongs to the window and this catalogue to the page, so the two checks cover both
  // places the language has to reach.
  EXPECT_EQ(L10nX::l10n(*page()).localeName(), "de");
  auto* title = Screen::findNamed<Gtk::Label>(*page(), NelvoStoryOnboardingFlow::kHeadlineName);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->get_text(), de.nelvoOnboardingLanguageHeadline());
}

TEST_F(EntryGatesTest, ChangingTheLanguageRelabelsEveryScreenAtOnceAndKeepsTypedText) {
  env.services().locale.systemLanguages = [] { return std::vector<std::string>{"de_DE.UTF-8"}; };
  storyDone();
  noticeShown();
  startApp();
  ASSERT_TRUE(waitFor("UnifiedLoginScreen")) << log.all();
  auto* field = Screen::findNamed<platform::FormTextField>(*page(), "UnifiedLoginScreenEmail");
  auto* title = Screen::findNamed<Gtk::Label>(*page(), AuthScreenFormIntro::kTitleName);
  ASSERT_TRUE(field && title);
  // The address is kept across the language change, so the text check below reads the very entry
  // that was typed into.
  Gtk::Entry* email = &field->entry();
  // Built before it was placed in the gate, it still took the language it landed in.
  const auto& de = AppLocalizations::forLocale("de");
  EXPECT_EQ(title->get_text(), de.signIn());
  EXPECT_EQ(field->decoration().label, de.email());
  uitest::typeInto(*email, *window, "bob@example.test");
  ASSERT_EQ(email->get_text(), "bob@example.test");
  int heard = 0;
  auto listening = app->sharedObjects().localeProvider->addListener([&] {
    // The root attached the new catalogue before anyone else hears of it.
    EXPECT_EQ(L10nX::l10n(*page()).localeName(), "ar");
    ++heard;
  });

  // The relabelling is checked straight after this task ends, with no pumping in between, so a
  // delayed update would fail the test.
  runTask(app->sharedObjects().localeProvider->changeLanguage("ar"));
  const auto& ar = AppLocalizations::forLocale("ar");
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(title->get_text(), ar.signIn());
  EXPECT_EQ(field->decoration().label, ar.email());
  EXPECT_EQ(email->get_text(), "bob@example.test");
  EXPECT_EQ(title->get_direction(), Gtk::TEXT_DIR_RTL);
  // The same pointer must be found again: a rebuilt form could show the right labels and still
  // lose focus or input.
  EXPECT_EQ(Screen::findNamed<platform::FormTextField>(*page(), "UnifiedLoginScreenEmail"), field)
      << "rebuilt instead of relabelled";
  // The choice must also be stored, so that a later start can read it.
  EXPECT_EQ(prefs().getString("selected_language"), "ar");

  // A language code that is not accepted changes nothing: the listener count stays at 1 and the
  // title stays Arabic.
  runTask(app->sharedObjects().localeProvider->changeLanguage("xx"));
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(title->get_text(), ar.signIn());
}

TEST_F(EntryGatesTest, Screenshots) {
  // Keeps the first gate on its splash, and keeps the second from replacing the screen that is set
  // by hand below.
  blockHydration();
  auto splash = testing::captureScreenshots("entry_gate", "splash", [](Gtk::Widget&) -> Gtk::Widget* {
    return Gtk::manage(new AppEntryGate());
  });
  auto signIn = testing::captureScreenshots("entry_gate", "sign_in", [](Gtk::Widget&) -> Gtk::Widget* {
    auto* gate = Gtk::manage(new AppEntryGate());
    gate->_setDestination(EntryScreens::signInScreen());
    return gate;
  });
  for (const auto* shots : {&splash, &signIn})
    for (const auto& shot : *shots) {
      EXPECT_TRUE(shot.problems.empty()) << shot.path << ::testing::PrintToString(shot.problems);
    }
  ASSERT_EQ(signIn.size(), 3u);
  for (const auto& shot : signIn) {
    // Each picture is compared with the catalogue of its own language, so a shot that kept the
    // previous language's text fails.
    const std::string expected = AppLocalizations::forLocale(shot.language).signIn();
    EXPECT_NE(std::find(shot.texts.begin(), shot.texts.end(), expected), shot.texts.end())
        << shot.language << ::testing::PrintToString(shot.texts);
  }
}

}  // namespace
}  // namespace nelvo
