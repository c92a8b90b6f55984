// PrivacyConsentStore over a preference file of its own, with the logger's
// files in a private directory.
#include "core/services/foundation/privacy_consent_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/ads/analytics_service.h"
#include "core/utils/app_logger.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "platform/io/user_dirs.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
namespace {

// What the analytics hooks were told, as "event parameters".
std::vector<std::string>& hookCalls() {
  // Static because the sink lambda captures nothing and needs somewhere to write. The list lives
  // on between tests, so SetUp clears it.
  static std::vector<std::string> calls;
  return calls;
}

// A file that cannot be opened reads as empty text, so a check that a line is absent also passes
// when the file is gone.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives each test its own temporary directory, preferences and store, and records log lines and
// analytics events as they come. Member order matters: the preferences need the directory's path,
// and the store is built on the preferences and is destroyed before them.
class PrivacyConsentStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UserDirs::setOverrideRoot(dir.path());
    AppLogger::resetForTests();
    hookCalls().clear();
    AnalyticsService::setSinkForTesting(
        [](const AnalyticsEvent& e) { hookCalls().push_back(e.name + " " + e.parameters.dump()); });
    sub = AppLogger::appLogStream().listen([this](const std::string& l) { lines.push_back(l); });
  }
  void TearDown() override {
    AnalyticsService::setSinkForTesting(nullptr);
    // The callback writes to lines through this, so the subscription ends before the fixture goes.
    // What is still queued on the clock runs while the members exist.
    sub.cancel();
    clock->runPending();
    AppLogger::resetForTests();
    platform::UserDirs::setOverrideRoot(std::nullopt);
  }
  // Log lines reach the listener through queued work, which has to run before the search. The
  // search covers everything heard since SetUp.
  bool logged(const std::string& text) {
    clock->runPending();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  template <typename T>
  T run(platform::Task<T> task) {
    return platform::runTask(std::move(task));
  }

  platform::ScopedVirtualClock clock;
  test::TempDir dir;
  platform::Preferences prefs{dir.file("preferences.json")};
  PrivacyConsentStore store{prefs};
  std::vector<std::string> lines;
  platform::Subscription sub;
};

// With nothing stored, the two choices default in opposite directions. The static resolved
// functions must give the same answers as the store's own methods.
TEST_F(PrivacyConsentStoreTest, FreshInstallationShowsNoticeWithFileLogsOnAndAnalyticsOff) {
  EXPECT_FALSE(run(store.hasShownNotice()));
  EXPECT_FALSE(run(store.allowAnalytics()));
  EXPECT_TRUE(run(store.allowFileLogs()));
  EXPECT_TRUE(PrivacyConsentStore::resolvedFileLogsEnabled(prefs));
  EXPECT_FALSE(PrivacyConsentStore::resolvedAnalyticsEnabled(prefs));
}

TEST_F(PrivacyConsentStoreTest, ResolvedReadsOverStoredValues) {
  struct Case {
    std::optional<bool> shown, analytics, fileLogs;
    bool expectAnalytics, expectFileLogs;
  };
  // In the second case analytics is stored as true but the notice was not shown, so the answer is
  // false. File logs follow their stored value whatever the notice says, and count as on when it
  // is missing.
  const std::vector<Case> cases = {
      {true, std::nullopt, std::nullopt, true, true},  // shown, analytics missing: allowed
      {false, true, false, false, false},              // analytics counts only after the notice
      {true, false, true, false, true},
      {std::nullopt, std::nullopt, false, false, false},
  };
  for (const auto& c : cases) {
    // An empty optional means an absent key, not a stored false, so leftovers of the previous case
    // have to go.
    prefs.clear();
    if (c.shown) prefs.setBool(PrivacyConsentStore::kNoticeShownKey, *c.shown);
    if (c.analytics) prefs.setBool(PrivacyConsentStore::kAllowAnalyticsKey, *c.analytics);
    if (c.fileLogs) prefs.setBool(PrivacyConsentStore::kAllowFileLogsKey, *c.fileLogs);
    EXPECT_EQ(run(store.allowAnalytics()), c.expectAnalytics);
    EXPECT_EQ(run(store.allowFileLogs()), c.expectFileLogs);
  }
}

TEST_F(PrivacyConsentStoreTest, FullChoicesStoreAllFourKeysAndTellTheHooks) {
  struct Case {
    std::string name;
    std::function<platform::Task<void>(PrivacyConsentStore&)> choose;
    bool accepted, analytics, fileLogs;
    std::vector<std::string> hooks;
  };
  // Accepted is false just for rejectOptional; a custom choice counts as accepted even with
  // analytics off. saveCustom takes analytics first, then file logs. Turning analytics down sends
  // a rejected event and then the change, while allowing it sends the change alone.
  const std::vector<Case> cases = {
      {"acceptAll", [](PrivacyConsentStore& s) { return s.acceptAll(); }, true, true, true,
       {R"(analytics_consent_changed {"value":"accepted"})"}},
      {"rejectOptional", [](PrivacyConsentStore& s) { return s.rejectOptional(); }, false, false, false,
       {"analytics_consent_rejected {}", R"(analytics_consent_changed {"value":"rejected"})"}},
      {"custom logs only", [](PrivacyConsentStore& s) { return s.saveCustom(false, true); }, true, false, true,
       {"analytics_consent_rejected {}", R"(analytics_consent_changed {"value":"rejected"})"}},
      {"custom analytics only", [](PrivacyConsentStore& s) { return s.saveCustom(true, false); }, true, true, false,
       {R"(analytics_consent_changed {"value":"accepted"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prefs.clear();
    hookCalls().clear();
    run(c.choose(store));
    // The key texts are written out instead of using the constants, so a changed constant, which
    // would lose choices already stored, fails here.
    EXPECT_EQ(prefs.getBool("privacy_notice_shown"), true);
    EXPECT_EQ(prefs.getBool("privacy_notice_accepted"), c.accepted);
    EXPECT_EQ(prefs.getBool("privacy_allow_analytics"), c.analytics);
    EXPECT_EQ(prefs.getBool("privacy_allow_file_logs"), c.fileLogs);
    EXPECT_TRUE(run(store.hasShownNotice()));
    EXPECT_EQ(run(store.allowAnalytics()), c.analytics);
    EXPECT_EQ(run(store.allowFileLogs()), c.fileLogs);
    EXPECT_EQ(hookCalls(), c.hooks);
    EXPECT_EQ(AppLogger::fileLoggingActive(), c.fileLogs);
    EXPECT_TRUE(logged(std::string("File logging preference set: ") + (c.fileLogs ? "true" : "false")));
    EXPECT_TRUE(logged(std::string("Analytics collection enabled: ") + (c.analytics ? "true" : "false")));
  }
}

TEST_F(PrivacyConsentStoreTest, RefusingFileLogsEmptiesAndClosesTheLogFiles) {
  run(AppLogger::setFileLoggingEnabled(true));
  ASSERT_TRUE(AppLogger::fileLoggingActive());
  // The path is copied while the files are open, so the same file can be read after the refusal.
  const std::string appLog = *AppLogger::appLogPath();
  AppLogger::info("a line before the refusal", "system");
  ASSERT_NE(slurp(appLog).find("a line before the refusal"), std::string::npos);

  run(store.rejectOptional());
  EXPECT_FALSE(AppLogger::fileLoggingActive());
  EXPECT_FALSE(AppLogger::fileLoggingEnabled());
  EXPECT_EQ(slurp(appLog).find("a line before the refusal"), std::string::npos);
  AppLogger::info("a line after the refusal", "system");
  EXPECT_EQ(slurp(appLog).find("a line after the refusal"), std::string::npos);
  // Listeners still hear log lines while the files are closed.
  EXPECT_TRUE(logged("File logging preference set: false"));

  // The settings switch turns the files back on.
  run(store.setFileLogsEnabled(true));
  EXPECT_TRUE(AppLogger::fileLoggingActive());
  EXPECT_EQ(prefs.getBool("privacy_allow_file_logs"), true);
  EXPECT_TRUE(logged("File logging preference set: true"));
}

TEST_F(PrivacyConsentStoreTest, SettingsSwitchesChangeOnlyTheirOwnChoice) {
  run(store.acceptAll());
  // Unlike rejectOptional, this switch leaves the accepted mark and the file log choice as
  // acceptAll stored them.
  run(store.setAnalyticsEnabled(false));
  EXPECT_FALSE(run(store.allowAnalytics()));
  EXPECT_TRUE(run(store.allowFileLogs()));
  EXPECT_EQ(prefs.getBool("privacy_notice_accepted"), true);
  EXPECT_TRUE(logged("Analytics collection enabled: false"));
}

TEST_F(PrivacyConsentStoreTest, UnwritablePreferenceStoreFailsTheChoiceAndLeavesTheRestUndone) {
  // A preference file below a plain file: no write can succeed, whatever the rights.
  const std::string notADirectory = dir.file("plain");
  std::ofstream(notADirectory) << "x";
  platform::Preferences readOnly(notADirectory + "/preferences.json");
  PrivacyConsentStore blocked(readOnly);
  // Turned on first, so that the check below can tell whether the refusal got as far as the
  // logger.
  run(AppLogger::setFileLoggingEnabled(true));
  // The write comes before the logger and the hooks are told, so its failure passes to the caller
  // and stops the rest. The key then reads back without a value, so memory does not run ahead of
  // the file.
  EXPECT_THROW(run(blocked.rejectOptional()), std::exception);
  EXPECT_FALSE(readOnly.getBool("privacy_notice_shown").has_value());
  // The logger was never told.
  EXPECT_TRUE(AppLogger::fileLoggingActive());
  EXPECT_TRUE(hookCalls().empty());
}

}  // namespace
}  // namespace nelvo
