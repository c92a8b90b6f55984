// The story onboarding in the real root view under Xvfb: real clicks through
// the X server, real pointer drags on the pager, the real privacy store,
// preference store, language service and logger; the recording URL launcher.
#include "ui/screens/onboarding/nelvo_story_onboarding_flow.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <fstream>
#include <optional>

#include "core/ads/analytics_service.h"
#include "core/constants/app_constants.h"
#include "core/onboarding/nelvo_onboarding_store.h"
#include "core/providers/locale_provider.h"
#include "core/services/cache/app_cache_user_prefs.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "core/utils/app_logger.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "platform/ui/navigator.h"
#include "platform/ui/page_view.h"
#include "splash_transition_guard.h"
#include "tests/ui/root_view_bed.h"
#include "tests/ui/startup_test_support.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/plugins/fake_plugins.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"
#include "platform/ui/frame_callbacks.h"
#include "platform/ui/images.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/auth/auth_screen_layout.h"
#include "ui/screens/app_entry_gate.h"

namespace nelvo {
namespace {

using Flow = NelvoStoryOnboardingFlow;
using startuptest::pumpRealUntil;

class StoryFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setAsyncErrorHook([this](std::exception_ptr) { ++asyncErrors; });
    AnalyticsService::setSinkForTesting([this](const AnalyticsEvent& e) { events.push_back(e); });
  }
  void TearDown() override {
    platform::setAsyncErrorHook(nullptr);
    AnalyticsService::setSinkForTesting(nullptr);
    platform::Preferences::useFile(std::nullopt);
  }
  platform::Preferences& prefs() { return platform::Preferences::instance(); }

  // Starts the root view and waits for the story it shows at a fresh start.
  Flow* startApp() {
    EXPECT_TRUE(bed.start());
    app = bed.app();
    pumpRealUntil([&] { return flow() && flow()->get_mapped(); });
    uitest::settle();
    return flow();
  }
  // The privacy-only story in place of the root page.
  Flow* startPrivacyOnly() {
    startApp();
    (void)app->navigator()->pushReplacement(
        platform::namedPageRoute([] { return Gtk::manage(new Flow(true)); }, "privacy_consent"));
    pumpRealUntil([&] { return flow() && flow()->privacyOnly() && flow()->get_mapped(); });
    uitest::settle();
    return flow();
  }
  Flow* flow() { return uitest::findNamed<Flow>(window.get(), Flow::kName); }
  Gtk::Widget* find(const std::string& name) { return uitest::findNamed(window.get(), name); }
  // A real click on the widget named `name`, then the loop until the flow is
  // idle again.
  void click(const std::string& name) {
    auto* w = find(name);
    ASSERT_TRUE(w && w->get_mapped()) << name;
    uitest::clickThroughServer(*w, *window);
    settleFlow();
  }
  void settleFlow() {
    pumpRealUntil([&] { return !flow() || (!flow()->busy() && !flow()->pager()->animating()); }, 30000);
    uitest::pumpFor(80);
  }
  std::string text(const std::string& name) {
    auto* w = find(name);
    if (auto* label = dynamic_cast<Gtk::Label*>(w)) return label->get_text();
    return {};
  }
  std::string route() const { return app->navigator()->currentRouteName(); }
  bool switchValue(const char* name) {
    auto* s = uitest::findNamed<PremiumSettingsSwitch>(window.get(), name);
    return s && s->value();
  }
  std::optional<bool> stored(const char* key) { return prefs().getBool(key); }
  int countEvents(const std::string& name, const std::string& key, const std::string& value) const {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const AnalyticsEvent& e) {
      return e.name == name && e.parameters.contains(key) && e.parameters[key] == value;
    }));
  }
  // Language step -> privacy step.
  void toPrivacy() {
    click(Flow::kMainButtonName);
    ASSERT_TRUE(flow()->privacyStep());
  }

  test::FakeNelvoService service;
  test::AppTestEnv env;
  startuptest::RootViewBed bed{env, service};
  std::unique_ptr<Gtk::Window>& window = bed.window;
  testing::FakePlugins& plugins = bed.plugins;
  NelvoVPNApp* app = nullptr;
  int asyncErrors = 0;
  std::vector<AnalyticsEvent> events;
};

TEST_F(StoryFlowTest, AFreshStartOffersTheSixLanguagesWithTheAppLanguageHighlighted) {
  auto* f = startApp();
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->languageStep());
  const std::vector<std::string> order = {"en", "es", "fr", "de", "ar", "ru"};
  std::vector<int> ys, xs;
  for (const auto& code : order) {
    auto* tile = find(std::string(Flow::kTileName) + "_" + code);
    ASSERT_TRUE(tile && tile->get_mapped()) << code;
    int x = 0, y = 0;
    tile->translate_coordinates(*window, 0, 0, x, y);
    xs.push_back(x);
    ys.push_back(y);
    // Tiles keep their 2.35 proportion.
    EXPECT_NEAR(static_cast<double>(tile->get_allocated_width()) / tile->get_allocated_height(), 2.35, 0.05) << code;
  }
  // Two columns, in reading order.
  for (std::size_t i = 0; i + 1 < order.size(); i += 2) {
    EXPECT_EQ(ys[i], ys[i + 1]);
    EXPECT_LT(xs[i], xs[i + 1]);
    if (i + 2 < order.size()) { EXPECT_LT(ys[i], ys[i + 2]); }
  }
  auto* provider = AppSharedObjects::maybeOf(*f)->localeProvider.get();
  EXPECT_EQ(f->selectedLanguage(), provider->locale());
  // The dots: the first active in amber.
  auto* dots = uitest::findNamed<Flow::PillDotProgress>(window.get(), Flow::PillDotProgress::kName);
  ASSERT_TRUE(dots);
  EXPECT_EQ(dots->active(), 0);
}

// The libraries the language step, the privacy step and the first beat must
// draw without: each costs start-up time and a megabyte or more resident.
bool storyProcessHasLibrary(const std::string& soname) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/" + soname) != std::string::npos) return true;
  return false;
}

TEST_F(StoryFlowTest, TheFirstStepsDrawWithoutTheVectorCryptographyOrDateLibraries) {
  const std::vector<std::string> libraries = {"librsvg-2.so", "libcrypto.so", "libicui18n.so"};
  for (const auto& library : libraries) ASSERT_FALSE(storyProcessHasLibrary(library)) << library << " before the start";
  // Every widget of the window drawn once, as the screen shows it.
  const auto drawWindow = [&] {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window->get_allocated_width(),
                                               window->get_allocated_height());
    gtk_widget_draw(GTK_WIDGET(window->gobj()), Cairo::Context::create(surface)->cobj());
  };
  startApp();
  ASSERT_TRUE(flow()->languageStep());
  drawWindow();
  toPrivacy();
  drawWindow();
  click(Flow::kMainButtonName);
  ASSERT_EQ(flow()->beatIndex(), 0);
  drawWindow();
  for (const auto& library : libraries) EXPECT_FALSE(storyProcessHasLibrary(library)) << library;
}

// The language step placed at its first frame is the one the user clicks:
// nothing puts new, not yet placed buttons in its place after that frame
// while the language stays the same.
TEST_F(StoryFlowTest, TheLanguageStepKeepsItsPlacedButtonsAfterItsFirstFrame) {
  startApp();
  Flow* first = nullptr;
  Gtk::Widget* placed = nullptr;
  int placedWidth = 0;
  std::optional<bool> keptAfterTheFrame;
  (void)app->navigator()->pushReplacement(platform::namedPageRoute(
      [&] {
        first = Gtk::manage(new Flow(false));
        platform::addPostFrameCallback(*first, [&] {
          placed = uitest::findNamed(first, Flow::kMainButtonName);
          placedWidth = placed ? placed->get_allocated_width() : 0;
          // Once every piece of work after that frame has run, the flow's
          // own included, before anything is laid out again.
          Glib::signal_idle().connect_once(
              [&] { keptAfterTheFrame = uitest::findNamed(first, Flow::kMainButtonName) == placed; },
              Glib::PRIORITY_HIGH);
        });
        return first;
      },
      "story_again"));
  ASSERT_TRUE(pumpRealUntil([&] { return keptAfterTheFrame.has_value(); }, 30000));
  EXPECT_GT(placedWidth, 100);
  EXPECT_TRUE(*keptAfterTheFrame);
  EXPECT_TRUE(first->languageStep());
}

TEST_F(StoryFlowTest, ALanguageTileTurnsEveryTextIntoThatLanguageAtOnce) {
  startApp();
  click(std::string(Flow::kTileName) + "_de");
  const auto& de = AppLocalizations::forLocale("de");
  EXPECT_EQ(flow()->selectedLanguage(), "de");
  EXPECT_EQ(text(Flow::kHeadlineName), de.nelvoOnboardingLanguageHeadline());
  EXPECT_EQ(text(Flow::kSublineName), de.nelvoOnboardingLanguageSubline());
  EXPECT_EQ(text(AuthPrimaryCtaButton::kLabelName), de.nelvoOnboardingContinue());
  EXPECT_EQ(AppSharedObjects::maybeOf(*flow())->localeProvider->locale(), "de");
  // The next step comes in German too.
  toPrivacy();
  EXPECT_EQ(text(Flow::kHeadlineName), de.nelvoOnboardingPrivacyHeadline());
}

TEST_F(StoryFlowTest, ContinueWithoutATapStoresTheLanguageAsChosenByHand) {
  startApp();
  const std::string language = flow()->selectedLanguage();
  toPrivacy();
  AppCacheUserPrefs stored(env.services().appCache());
  auto code = platform::runTask(stored.getUserLanguage());
  ASSERT_TRUE(code.isSuccess());
  EXPECT_EQ(code.data(), language);
  auto manual = platform::runTask(stored.isLanguageManuallySelected());
  ASSERT_TRUE(manual.isSuccess());
  EXPECT_EQ(manual.data(), true);
  EXPECT_TRUE(AppSharedObjects::maybeOf(*flow())->localeProvider->manuallySelected());
}

TEST_F(StoryFlowTest, OpeningCustomiseSwitchesBothChoicesOnAgain) {
  // The stage's share of the flow's height: 3 : 2, or 2 : 3 where the panel
  // holds more (the language grid, the two choices).
  auto stageShare = [&] {
    return static_cast<double>(find(Flow::kStageName)->get_allocated_height()) / flow()->get_allocated_height();
  };
  startApp();
  EXPECT_NEAR(stageShare(), 0.4, 0.01) << "language step";
  toPrivacy();
  EXPECT_NEAR(stageShare(), 0.6, 0.01) << "privacy step";
  click(Flow::kCustomizeName);
  ASSERT_TRUE(flow()->customiseOpen());
  EXPECT_NEAR(stageShare(), 0.4, 0.01) << "choices open";
  click(Flow::kAnalyticsSwitchName);
  EXPECT_FALSE(switchValue(Flow::kAnalyticsSwitchName));
  click(Flow::kCustomizeName);  // "Back"
  ASSERT_FALSE(flow()->customiseOpen());
  click(Flow::kCustomizeName);
  EXPECT_TRUE(switchValue(Flow::kAnalyticsSwitchName));
  EXPECT_TRUE(switchValue(Flow::kFileLogsSwitchName));
}

struct PrivacyChoiceCase {
  std::string label;
  std::vector<std::string> clicks;
  bool accepted, analytics, fileLogs;
};

class PrivacyChoiceTest : public StoryFlowTest, public ::testing::WithParamInterface<PrivacyChoiceCase> {};

TEST_P(PrivacyChoiceTest, StoresItsValuesSwitchesFileLogsAndGoesOnToTheStory) {
  const auto& c = GetParam();
  platform::runTask(AppLogger::setFileLoggingEnabled(!c.fileLogs));
  startApp();
  toPrivacy();
  for (const auto& name : c.clicks) click(name);
  EXPECT_EQ(stored(PrivacyConsentStore::kNoticeShownKey), true);
  EXPECT_EQ(stored(PrivacyConsentStore::kNoticeAcceptedKey), c.accepted);
  EXPECT_EQ(stored(PrivacyConsentStore::kAllowAnalyticsKey), c.analytics);
  EXPECT_EQ(stored(PrivacyConsentStore::kAllowFileLogsKey), c.fileLogs);
  EXPECT_EQ(AppLogger::fileLoggingActive(), c.fileLogs);
  EXPECT_FALSE(flow()->privacyStep());
  EXPECT_EQ(flow()->beatIndex(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, PrivacyChoiceTest,
    ::testing::Values(PrivacyChoiceCase{"Reject", {Flow::kRejectName}, false, false, false},
                      PrivacyChoiceCase{"AcceptWithCustomiseClosed", {Flow::kMainButtonName}, true, true, true},
                      PrivacyChoiceCase{"SaveChoicesWithFileLogsOff",
                                        {Flow::kCustomizeName, Flow::kFileLogsSwitchName, Flow::kMainButtonName},
                                        true,
                                        true,
                                        false}),
    [](const auto& param) { return param.param.label; });

TEST_F(StoryFlowTest, AChoiceTheStoreCannotWriteLeavesTheStepAsItWas) {
  startApp();
  toPrivacy();
  // A preference file below a plain file: no write succeeds, even as root.
  const std::string plain = env.file("plain");
  std::ofstream(plain) << "x";
  platform::Preferences::useFile(plain + "/preferences.json");
  for (const char* name : {Flow::kMainButtonName, Flow::kRejectName}) {
    SCOPED_TRACE(name);
    const int before = asyncErrors;
    click(name);
    EXPECT_TRUE(flow()->privacyStep());
    EXPECT_FALSE(flow()->busy());
    EXPECT_GT(asyncErrors, before) << "the failure reaches the error hook";
  }
  click(Flow::kCustomizeName);
  click(Flow::kMainButtonName);  // "Save choices"
  EXPECT_TRUE(flow()->privacyStep());
  EXPECT_TRUE(flow()->customiseOpen());
  platform::Preferences::useFile(std::nullopt);
  EXPECT_FALSE(platform::runTask(AppServices::current().onboardingStore().isCompleted()));
}

TEST_F(StoryFlowTest, ADoubleClickOnContinueOrAcceptActsOnce) {
  startApp();
  auto doubleClickMain = [&] {
    auto* button = find(Flow::kMainButtonName);
    ASSERT_TRUE(button);
    // Two clicks on the same spot; the first one rebuilds the panel.
    int x = 0, y = 0;
    button->translate_coordinates(*window, button->get_allocated_width() / 2, button->get_allocated_height() / 2, x,
                                  y);
    uitest::clickWindowAt(*window, x, y);
    uitest::clickWindowAt(*window, x, y);
    settleFlow();
  };
  doubleClickMain();
  EXPECT_TRUE(flow()->privacyStep());
  EXPECT_EQ(countEvents("nelvo_onboarding_step", "beat", "privacy"), 1) << "the privacy step opened once";
  doubleClickMain();
  EXPECT_EQ(flow()->beatIndex(), 0) << "the second click did not go on to the next beat";
  EXPECT_EQ(countEvents("analytics_consent_changed", "value", "accepted"), 1) << "one stored choice";
}

TEST_F(StoryFlowTest, TheBeatsAdvanceByContinueAndByADragAndEndOnTheSignInScreen) {
  startApp();
  toPrivacy();
  click(Flow::kMainButtonName);  // Accept
  ASSERT_EQ(flow()->beatIndex(), 0);
  auto* dots = uitest::findNamed<Flow::PillDotProgress>(window.get(), Flow::PillDotProgress::kName);
  click(Flow::kMainButtonName);
  EXPECT_EQ(flow()->beatIndex(), 1);
  // A drag from right to left on the stage.
  auto* pager = flow()->pager();
  int x = 0, y = 0;
  pager->translate_coordinates(*window, pager->get_allocated_width() * 3 / 4, pager->get_allocated_height() / 2, x, y);
  uitest::realDrag(*window, x, y, -pager->get_allocated_width() / 2, 0);
  settleFlow();
  EXPECT_EQ(flow()->beatIndex(), 2);
  EXPECT_EQ(countEvents("nelvo_onboarding_step", "beat", "switch"), 1) << "the beat the drag settled on is reported";
  // The dots follow, and have finished moving.
  pumpRealUntil([&] { return !dots->animating(); });
  EXPECT_EQ(dots->active(), 4);
  for (int i = 0; i < Flow::PillDotProgress::kCount; ++i)
    EXPECT_DOUBLE_EQ(dots->dotWidth(i), i == 4 ? 22.0 : 7.0) << i;
  const auto& l = AppLocalizations::forLocale(AppSharedObjects::maybeOf(*flow())->localeProvider->locale());
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(uitest::findNamed(
                static_cast<Gtk::Stack*>(find(Flow::kBeatTextsName))->get_visible_child(), Flow::kHeadlineName))
                ->get_text(),
            l.nelvoOnboardingSwitchHeadline());
  for (int beat = 3; beat <= 5; ++beat) {
    click(Flow::kMainButtonName);
    EXPECT_EQ(flow()->beatIndex(), beat);
  }
  EXPECT_FALSE(platform::runTask(AppServices::current().onboardingStore().isCompleted()));
  click(Flow::kMainButtonName);
  pumpRealUntil([&] { return route() == "auth_login"; });
  EXPECT_EQ(route(), "auth_login");
  EXPECT_EQ(prefs().getBool(NelvoOnboardingStore::kCompletedKey), true);
  EXPECT_EQ(dynamic_cast<Flow*>(app->navigator()->currentPage()), nullptr);
}

TEST_F(StoryFlowTest, BackFromTheFirstBeatShowsThePrivacyStepEvenWhenItWasSkipped) {
  prefs().setBool(PrivacyConsentStore::kNoticeShownKey, true);
  startApp();
  click(Flow::kMainButtonName);  // the notice was shown: straight to the story
  ASSERT_FALSE(flow()->privacyStep());
  ASSERT_EQ(flow()->beatIndex(), 0);
  click(Flow::kBackButtonName);
  EXPECT_TRUE(flow()->privacyStep());
  EXPECT_FALSE(flow()->customiseOpen());
  // Back on the privacy step shows the language step.
  click(Flow::kBackButtonName);
  EXPECT_TRUE(flow()->languageStep());
  EXPECT_EQ(find(Flow::kBackButtonName), nullptr) << "no back button on the language step";
}

// The story from the keyboard alone, with real key presses: arrows and
// Enter choose a language tile, Enter presses each step's main button,
// Tab and Space flip a privacy choice, and Escape and Alt+Left go back a
// step where the step has a back button.
TEST_F(StoryFlowTest, TheKeyboardChoosesTheLanguageWalksTheStoryAndGoesBack) {
  startApp();
  auto key = [&](guint keyval, GdkModifierType modifiers = static_cast<GdkModifierType>(0)) {
    uitest::pressKey(*window, keyval, modifiers);
    settleFlow();
  };
  auto focusedName = [&]() -> std::string {
    auto* f = window->get_focus();
    return f ? std::string(f->get_name()) : std::string();
  };
  // Tab into the tiles, then arrows move between them; Enter picks one.
  const std::string tile = Flow::kTileName;
  for (int i = 0; i < 12 && focusedName().rfind(tile, 0) != 0; ++i) key(GDK_KEY_Tab);
  ASSERT_EQ(focusedName().rfind(tile, 0), 0u) << "Tab never reached a language tile: " << focusedName();
  const std::string before = focusedName();
  key(GDK_KEY_Right);
  if (focusedName() == before) key(GDK_KEY_Left);
  const std::string chosen = focusedName();
  ASSERT_NE(chosen, before) << "an arrow moves between the tiles";
  ASSERT_EQ(chosen.rfind(tile, 0), 0u) << chosen;
  key(GDK_KEY_Return);
  pumpRealUntil([&] { return flow()->selectedLanguage() == chosen.substr(tile.size() + 1); }, 30000);
  EXPECT_EQ(flow()->selectedLanguage(), chosen.substr(tile.size() + 1));

  // With nothing in focus (the step rebuilt in the new language), Enter
  // presses the step's main button.
  window->unset_focus();
  key(GDK_KEY_Return);
  ASSERT_TRUE(flow()->privacyStep());
  // Escape goes back to the language step, Enter comes forward again.
  key(GDK_KEY_Escape);
  ASSERT_TRUE(flow()->languageStep());
  key(GDK_KEY_Return);
  ASSERT_TRUE(flow()->privacyStep());

  // Customise, by Tab and Enter on its text button; then Tab to the first
  // choice and Space flips it.
  for (int i = 0; i < 12 && focusedName() != Flow::kCustomizeName; ++i) key(GDK_KEY_Tab);
  ASSERT_EQ(focusedName(), Flow::kCustomizeName);
  key(GDK_KEY_Return);
  ASSERT_TRUE(flow()->customiseOpen());
  for (int i = 0; i < 12 && focusedName() != Flow::kAnalyticsSwitchName; ++i) key(GDK_KEY_Tab);
  ASSERT_EQ(focusedName(), Flow::kAnalyticsSwitchName);
  EXPECT_TRUE(switchValue(Flow::kAnalyticsSwitchName));
  key(GDK_KEY_space);
  EXPECT_FALSE(switchValue(Flow::kAnalyticsSwitchName));
  EXPECT_FALSE(flow()->analyticsChoice());

  // With the focus given up, Enter presses the main button: it saves the
  // choices and opens the first beat. On a beat nothing else is in focus.
  window->unset_focus();
  key(GDK_KEY_Return);
  ASSERT_FALSE(flow()->privacyStep());
  ASSERT_EQ(flow()->beatIndex(), 0);
  EXPECT_EQ(stored(PrivacyConsentStore::kAllowAnalyticsKey), false);
  key(GDK_KEY_Return);
  EXPECT_EQ(flow()->beatIndex(), 1);
  key(GDK_KEY_Return);
  EXPECT_EQ(flow()->beatIndex(), 2);
  key(GDK_KEY_Left, GDK_MOD1_MASK);
  EXPECT_EQ(flow()->beatIndex(), 1);
  key(GDK_KEY_Escape);
  EXPECT_EQ(flow()->beatIndex(), 0);
  key(GDK_KEY_Escape);
  EXPECT_TRUE(flow()->privacyStep()) << "back from the first beat shows the privacy step";
}

struct PrivacyOnlyCase {
  std::string label;
  std::vector<std::string> clicks;
};

class PrivacyOnlyTest : public StoryFlowTest, public ::testing::WithParamInterface<PrivacyOnlyCase> {};

TEST_P(PrivacyOnlyTest, EndsOnANewEntryGateAndStoresTheCompletion) {
  auto* f = startPrivacyOnly();
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->privacyStep());
  EXPECT_EQ(find(Flow::kBackButtonName), nullptr);
  auto* dots = uitest::findNamed<Flow::PillDotProgress>(window.get(), Flow::PillDotProgress::kName);
  ASSERT_TRUE(dots);
  EXPECT_EQ(dots->active(), 1);
  for (const auto& name : GetParam().clicks) click(name);
  pumpRealUntil([&] { return route() == "home"; });
  EXPECT_EQ(route(), "home");
  EXPECT_NE(dynamic_cast<AppEntryGate*>(app->navigator()->currentPage()), nullptr);
  EXPECT_EQ(prefs().getBool(NelvoOnboardingStore::kCompletedKey), true);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, PrivacyOnlyTest,
    ::testing::Values(PrivacyOnlyCase{"Accept", {Flow::kMainButtonName}}, PrivacyOnlyCase{"Reject", {Flow::kRejectName}},
                      PrivacyOnlyCase{"SaveChoices", {Flow::kCustomizeName, Flow::kMainButtonName}}),
    [](const auto& param) { return param.param.label; });

TEST_F(StoryFlowTest, ThePrivacyLinkOpensThePolicyPageOfTheWebSite) {
  // The recording launcher opens nothing; the address is the build's kind.
  AppConstants::setWebSiteUrlForTesting("https://nelvovpn.test");
  startApp();
  toPrivacy();
  click(Flow::kPrivacyLinkName);
  pumpRealUntil([&] { return !plugins.urlLauncher->launched.empty(); });
  ASSERT_EQ(plugins.urlLauncher->launched.size(), 1u);
  EXPECT_EQ(plugins.urlLauncher->launched[0], AppConstants::webSiteUrl() + "/privacy-policy");
  EXPECT_EQ(plugins.urlLauncher->launched[0].rfind("https://", 0), 0u);
  // A refused opening is not tried a second time.
  plugins.urlLauncher->launchSucceeds = false;
  click(Flow::kPrivacyLinkName);
  pumpRealUntil([&] { return plugins.urlLauncher->launched.size() > 1; });
  uitest::pumpFor(100);
  EXPECT_EQ(plugins.urlLauncher->launched.size(), 2u);
  AppConstants::setWebSiteUrlForTesting(std::nullopt);
}

TEST_F(StoryFlowTest, AMissingPictureLeavesTheStageEmpty) {
  platform::AssetImages::setAssetRoot(env.dir().path());
  startApp();
  toPrivacy();
  click(Flow::kMainButtonName);
  click(Flow::kMainButtonName);
  EXPECT_EQ(flow()->beatIndex(), 1);
  platform::AssetImages::setAssetRoot("");
}

// Every state in pictures, in each language of the harness, in the real root
// view: the language is switched through the language service as a tile would.
class StoryPicturesTest : public StoryFlowTest {
 protected:
  void shoot(const std::string& state) {
    auto* provider = AppSharedObjects::maybeOf(*flow())->localeProvider.get();
    for (const auto& language : nelvo::testing::screenshotLanguages()) {
      SCOPED_TRACE(state + " " + language);
      platform::runTask(provider->changeLanguage(language));
      pumpRealUntil([&] { return !flow()->pager()->animating(); });
      // The first picture is taken right after the start: the splash's cover
      // may still be fading off the story.
      uitest::pumpUntil([&] {
        auto* guard = uitest::findNamed<SplashTransitionGuard>(window.get(), "SplashTransitionGuard");
        return !guard || !guard->coverShown();
      });
      uitest::pumpFor(300);  // cross-fades and dots
      auto shot = nelvo::testing::captureWindow(*window, "story", state, language);
      EXPECT_TRUE(shot.problems.empty()) << ::testing::PrintToString(shot.problems);
    }
  }
};

TEST_F(StoryPicturesTest, EveryStepAndBeatInEveryLanguage) {
  startApp();
  shoot("language");
  toPrivacy();
  shoot("privacy");
  click(Flow::kCustomizeName);
  shoot("privacy_customize");
  click(Flow::kCustomizeName);
  click(Flow::kMainButtonName);
  shoot("beat0");
  for (int beat = 1; beat <= 4; ++beat) {
    click(Flow::kMainButtonName);
    ASSERT_EQ(flow()->beatIndex(), beat);
    shoot("beat" + std::to_string(beat));
  }
  click(Flow::kMainButtonName);
  shoot("beat5");
}

TEST_F(StoryPicturesTest, ThePrivacyOnlyStory) {
  startPrivacyOnly();
  shoot("privacy_only");
}

}  // namespace
}  // namespace nelvo
