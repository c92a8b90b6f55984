// The application language: system names read through ICU, the stored choice
// in the real preference file, and when listeners hear of a change.
#include "core/providers/locale_provider.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/utils/app_logger.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "tests/fakes/app_test_env.h"

namespace nelvo {
namespace {

using platform::runTask;

// The list is walked in order and the first entry with a supported language wins; region, encoding
// and modifier do not count. "C" and "POSIX" name no language and must not stop the search, so the
// Russian entry behind them is found. English is the answer only when the list runs out.
TEST(LocaleProviderNames, FirstSupportedLocaleSkipsWhatNamesNoSupportedLanguage) {
  struct Case {
    std::vector<std::string> names;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"pt-BR", "de-AT"}, "de"},
      {{"pt_BR", "de_AT"}, "de"},
      {{"pt_BR.UTF-8@euro", "fr_FR.UTF-8"}, "fr"},
      {{"C.UTF-8", "C", "POSIX", "ru_RU.UTF-8"}, "ru"},
      {{"", "###", "\xff\xfe", "es"}, "es"},
      {{"ar_EG"}, "ar"},
      {{"it_IT", "pt"}, "en"},
      {{}, "en"},
      {{"C.UTF-8"}, "en"},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the raw bytes, so a failing case stays readable in the trace.
    SCOPED_TRACE(::testing::PrintToString(c.names));
    EXPECT_EQ(LocaleProvider::firstSupportedLocale(c.names), c.expected);
  }
}

TEST(LocaleProviderNames, SupportedLanguagesAndTheirNames) {
  std::vector<std::string> codes;
  for (const auto& l : LocaleProvider::getSupportedLanguages()) codes.push_back(l.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"en", "es", "fr", "de", "ar", "ru"}));
  EXPECT_EQ(LocaleProvider::getLanguageDisplayName("de"), "Deutsch");
  EXPECT_EQ(LocaleProvider::getLanguageDisplayName("ar"), "\u0627\u0644\u0639\u0631\u0628\u064a\u0629");
  // An unsupported code has no name of its own and is shown in upper case.
  EXPECT_EQ(LocaleProvider::getLanguageDisplayName("pt"), "PT");
  EXPECT_TRUE(LocaleProvider::isSupportedLanguageCode("ru"));
  // Only the bare lower-case code matches, so a caller has to strip the region and fold the case
  // first.
  EXPECT_FALSE(LocaleProvider::isSupportedLanguageCode("de_AT"));
  EXPECT_FALSE(LocaleProvider::isSupportedLanguageCode("EN"));
}

class LocaleProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads `system` when it is called, so a test can change the list after SetUp.
    env.services().locale.systemLanguages = [this] { return system; };
  }
  platform::Preferences& prefs() { return platform::Preferences::instance(); }
  int notifications = 0;
  std::vector<std::string> system{"en_US.UTF-8"};
  // The clock is declared before env, so it exists first and is destroyed last, and the services
  // live entirely under virtual time.
  platform::ScopedVirtualClock clock;
  test::AppTestEnv env;
};

TEST_F(LocaleProviderTest, InitializeChoosesBetweenTheStoredChoiceAndTheSystem) {
  struct Case {
    std::string name;
    std::vector<std::string> system;
    std::function<void(platform::Preferences&)> stored;
    std::string locale;
    bool manual;
  };
  // A supported stored language counts as chosen even if its flag is missing or not a boolean. An
  // unsupported one gives way to the system language but leaves the manual flag standing, and a
  // stored number is treated as no choice at all.
  const std::vector<Case> cases = {
      {"nothing stored", {"de_AT.UTF-8"}, [](auto&) {}, "de", false},
      {"nothing supported", {"pt_BR", "it"}, [](auto&) {}, "en", false},
      {"language without flag counts as chosen", {"en_US"},
       [](auto& p) { p.setString("selected_language", "fr"); }, "fr", true},
      {"manual choice wins", {"de"},
       [](auto& p) {
         p.setString("selected_language", "ru");
         p.setBool("language_manually_selected", true);
       },
       "ru", true},
      {"manual but unsupported", {"es_ES"},
       [](auto& p) {
         p.setString("selected_language", "it");
         p.setBool("language_manually_selected", true);
       },
       "es", true},
      {"stored as a number", {"fr_CA"}, [](auto& p) { p.setInt("selected_language", 7); }, "fr", false},
      {"flag not a boolean", {"ar"},
       [](auto& p) {
         p.setString("selected_language", "de");
         p.setString("language_manually_selected", "yes");
       },
       "de", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The restart comes first so that the reader set next belongs to the services this case's
    // provider will use.
    env.restart();
    env.services().locale.systemLanguages = [&] { return c.system; };
    prefs().clear();
    c.stored(prefs());
    LocaleProvider provider;
    runTask(provider.initialize());
    EXPECT_EQ(provider.locale(), c.locale);
    EXPECT_EQ(provider.manuallySelected(), c.manual);
    EXPECT_TRUE(provider.initialized());
    // The flag has to end up stored as a real true, also in the cases that left it out or stored a
    // text.
    if (c.manual) { EXPECT_EQ(prefs().getBool("language_manually_selected"), true); }
  }
}

TEST_F(LocaleProviderTest, InitializeAnnouncesAChangeOnlyAfterTheFrameAndOnlyOnce) {
  prefs().setString("selected_language", "fr");
  LocaleProvider provider;
  std::vector<std::function<void()>> frames;
  // Callbacks are collected instead of run, so the test decides when the frame happens and can
  // look at the time between the change and its announcement.
  provider.setFrameScheduler([&](std::function<void()> callback) { frames.push_back(std::move(callback)); });
  auto listening = provider.addListener([&] { ++notifications; });
  // Before initialize the provider shows the system language; the stored "fr" replaces it only
  // there.
  EXPECT_EQ(provider.locale(), "en");
  runTask(provider.initialize());
  EXPECT_EQ(provider.locale(), "fr");
  EXPECT_EQ(notifications, 0);
  // An ASSERT, because front() on an empty vector would be undefined.
  ASSERT_EQ(frames.size(), 1u);
  frames.front()();
  EXPECT_EQ(notifications, 1);

  // Settled for good: neither a second run nor ensureInitialized looks again.
  prefs().setString("selected_language", "de");
  runTask(provider.initialize());
  runTask(provider.ensureInitialized());
  EXPECT_EQ(provider.locale(), "fr");
  EXPECT_EQ(frames.size(), 1u);
}

TEST_F(LocaleProviderTest, InitializeWithoutAChangeAnnouncesNothing) {
  LocaleProvider provider;
  auto listening = provider.addListener([&] { ++notifications; });
  runTask(provider.initialize());
  // Running what is pending would deliver a queued announcement, so a count of zero afterwards
  // means none was queued.
  clock->runPending();
  EXPECT_EQ(provider.locale(), "en");
  EXPECT_EQ(notifications, 0);
}

TEST_F(LocaleProviderTest, ChangeLanguageStoresTheChoiceAndNotifiesAtOnce) {
  LocaleProvider provider;
  runTask(provider.initialize());
  // The listener joins after initialize, so the count covers changeLanguage alone.
  auto listening = provider.addListener([&] { ++notifications; });

  // An unknown code and a code with a region are both ignored: language, flag, listeners and
  // preference file stay as they were.
  runTask(provider.changeLanguage("xx"));
  runTask(provider.changeLanguage("de_AT"));
  EXPECT_EQ(provider.locale(), "en");
  EXPECT_FALSE(provider.manuallySelected());
  EXPECT_EQ(notifications, 0);
  EXPECT_FALSE(prefs().containsKey("selected_language"));

  runTask(provider.changeLanguage("ar"));
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(provider.locale(), "ar");
  EXPECT_TRUE(provider.manuallySelected());
  EXPECT_EQ(prefs().getString("selected_language"), "ar");
  EXPECT_EQ(prefs().getBool("language_manually_selected"), true);

  // The next start keeps it whatever the system says.
  system = {"de_DE"};
  env.restart();
  env.services().locale.systemLanguages = [this] { return system; };
  LocaleProvider next;
  // The constructor knows only the system language; the stored "ar" appears once initialize has
  // run.
  EXPECT_EQ(next.locale(), "de");
  runTask(next.initialize());
  EXPECT_EQ(next.locale(), "ar");
}

TEST_F(LocaleProviderTest, AProviderGoneBeforeItsFrameNotifiesNobody) {
  prefs().setString("selected_language", "ru");
  auto provider = std::make_unique<LocaleProvider>();
  auto listening = provider->addListener([&] { ++notifications; });
  runTask(provider->initialize());
  // The announcement is still waiting when the provider goes, so the callback must cope with its
  // owner being gone when the clock runs it.
  provider.reset();
  clock->runPending();
  EXPECT_EQ(notifications, 0);
}

TEST_F(LocaleProviderTest, AnUnreadablePreferenceFileGivesTheSystemLanguage) {
  prefs().setString("selected_language", "fr");
  prefs().setBool("language_manually_selected", true);
  const std::string path = prefs().path();
  // The temporary stream closes at the end of the statement, so the cut-off JSON is on disk before
  // the file is opened again.
  std::ofstream(path, std::ios::trunc) << "{\"selected_language\": \"fr\", ";
  platform::Preferences::useFile(path);
  system = {"ru_RU.UTF-8"};
  LocaleProvider provider;
  runTask(provider.initialize());
  EXPECT_EQ(provider.locale(), "ru");
  EXPECT_FALSE(provider.manuallySelected());
}

TEST_F(LocaleProviderTest, SystemLanguagesThatCannotBeReadGiveEnglish) {
  // A reader that throws must not reach the caller; the language falls back to English.
  env.services().locale.systemLanguages = []() -> std::vector<std::string> {
    throw std::runtime_error("no environment");
  };
  EXPECT_EQ(LocaleProvider::resolveSystemLocale(), "en");
  env.services().locale.systemLanguages = nullptr;
  // Calling an empty std::function throws, so this setting needs its own handling. Only the
  // absence of an exception is checked, not which language comes out.
  EXPECT_NO_THROW(LocaleProvider::resolveSystemLocale());
}

}  // namespace
}  // namespace nelvo
