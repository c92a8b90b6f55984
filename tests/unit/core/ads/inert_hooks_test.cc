// The analytics, advertising and review hooks do nothing visible: the error
// categories and buckets they would report, the one "ads" log line per
// placement, the count of modal prompts, and the haptic signals.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ads/ad_prompt_gate.h"
#include "core/ads/ad_service.h"
#include "core/ads/analytics_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/ui_haptics.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/ui/haptics.h"
#include "tests/fakes/app_test_env.h"

namespace nelvo {
namespace {

using platform::runTask;

// Records every analytics event through a test sink and every log line through a stream
// subscription, so a test can check both what a hook reports and what it leaves out of the log.
class InertHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink and the log listener both capture this fixture by pointer, so neither may be called
    // after the fixture is gone.
    AnalyticsService::setSinkForTesting([this](const AnalyticsEvent& e) { events.push_back(e); });
    logSub = AppLogger::appLogStream().listen([this](const std::string& line) { lines.push_back(line); });
  }
  // The sink is static and would outlive the fixture, so it is cleared before the vector it writes
  // to is destroyed.
  void TearDown() override { AnalyticsService::setSinkForTesting(nullptr); }
  std::vector<std::string> linesWith(const std::string& text) {
    // Pending work on the virtual clock runs first, so that lines still waiting for delivery are
    // collected before the search. Without this an empty result would prove little.
    clock->runPending();
    std::vector<std::string> found;
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) found.push_back(l);
    return found;
  }

  // Declared before the environment, so the environment is built and torn down while the virtual
  // clock is in place.
  platform::ScopedVirtualClock clock;
  test::AppTestEnv env;
  std::vector<AnalyticsEvent> events;
  std::vector<std::string> lines;
  // Declared last and therefore destroyed first, while the vector its callback appends to still
  // exists.
  platform::Subscription logSub;
};

// Matching ignores case, and the order of the tests matters: a text with both "timeout" and "TAP"
// counts as "tap". An empty text is "unknown", whereas a text that matches nothing is "other".
TEST(AnalyticsCategories, ConnectionErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "unknown"},
      {"Connection TIMED OUT after 30 s", "timeout"},
      {"TAP adapter missing", "tap"},
      {"AUTH_FAILED from server", "auth"},
      {"bad credentials", "auth"},
      {"handshake timeout on the TAP adapter", "tap"},
      {"stale profile", "stale_config"},
      {"config download failed", "stale_config"},
      {"user cancelled", "cancelled"},
      {"route add failed", "other"},
  };
  for (const auto& [text, category] : cases) EXPECT_EQ(AnalyticsService::categorizeErrorMessage(text), category) << text;
}

// A recognised code decides even against the message: "Invalid password" with code 429 is
// "rate_limited". An unrecognised code such as "weird_code" falls through to the message. Codes
// are compared without surrounding blanks or case, and a blank code with an empty message gives
// "unknown".
TEST(AnalyticsCategories, AccountErrorsByCodeFirstThenMessage) {
  using O = std::optional<std::string>;
  struct Case {
    O message, code;
    std::string category;
  };
  const std::vector<Case> cases = {
      {"Invalid password", "429", "rate_limited"},
      {O{}, " INVALID_CREDENTIALS ", "invalid_credentials"},
      {O{}, "network_error", "network"},
      {O{}, "email_unverified", "email_unverified"},
      {O{}, "verify_email", "email_unverified"},
      {O{}, "user_cancelled", "cancelled"},
      {O{}, "session_expired", "session"},
      {O{}, "403", "forbidden"},
      {O{}, "internal_server", "server"},
      {"The password is invalid", O{}, "invalid_credentials"},
      {"socket closed", "", "network"},
      {"Please verify your email", "weird_code", "email_unverified"},
      {"session gone", O{}, "session"},
      {"Too many requests", O{}, "rate_limited"},
      {"cancelled by user", O{}, "cancelled"},
      {"something else", O{}, "other"},
      {O{}, O{}, "unknown"},
      {"", "   ", "unknown"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AnalyticsService::categorizeAuthError(c.message, c.code), c.category)
        << c.message.value_or("<none>") << " / " << c.code.value_or("<none>");
}

// Both edges of each bounded bucket are covered, and a negative count falls into the same bucket
// as zero.
TEST(AnalyticsCategories, SupportInboxBuckets) {
  const std::vector<std::pair<int, std::string>> cases = {{-1, "0"},  {0, "0"},    {1, "1_2"},   {2, "1_2"},
                                                          {3, "3_5"}, {5, "3_5"},  {6, "6_10"},  {10, "6_10"},
                                                          {11, "11_plus"}, {500, "11_plus"}};
  for (const auto& [count, bucket] : cases) EXPECT_EQ(AnalyticsService::supportInboxBucket(count), bucket) << count;
}

TEST_F(InertHooksTest, HooksHandTheirParametersOnlyToTheSink) {
  runTask(AnalyticsService::supportInboxOpen(2));
  runTask(AnalyticsService::authRegisterFailure(std::string("Too many attempts"), std::string("rate_limited")));
  runTask(AnalyticsService::syncVpnCrashContext("connected", "srv-1", "main_screen", false));
  runTask(AnalyticsService::supportTicketOpen(""));
  runTask(AnalyticsService::authSocialSuccess(true, false));
  // Five calls leave six events, so one call reports twice. The breadcrumb at index 3 carries the
  // phase that was passed to syncVpnCrashContext.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].parameters, (nlohmann::json{{"ticket_count", "1_2"}}));
  EXPECT_EQ(events[1].parameters["error_category"], "rate_limited");
  EXPECT_EQ(events[3].name, "breadcrumb");
  EXPECT_EQ(events[3].parameters["text"], "vpn_phase=connected");
  // An empty argument is left out altogether, giving an empty object rather than a key with an
  // empty value.
  EXPECT_EQ(events[4].parameters, nlohmann::json::object());
  EXPECT_FALSE(events[5].parameters.contains("from_signup"));
  // Nothing reaches the log.
  EXPECT_TRUE(linesWith("srv-1").empty());
  EXPECT_TRUE(linesWith("vpn_phase").empty());
}

TEST_F(InertHooksTest, EachAdPlacementIsSkippedWithOneWarningAndNoReview) {
  struct Case {
    std::function<platform::Task<void>()> call;
    std::string name;
  };
  const std::vector<Case> cases = {
      {[] { return AdService::instance().maybeShowPreConnectInterstitial(); }, "pre_connect"},
      {[] { return AdService::instance().maybeShowPreSwitchInterstitial(); }, "pre_switch"},
      {[] { return AdService::instance().maybeShowPostDisconnectInterstitial("user"); }, "post_disconnect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both collectors are emptied for each placement, so the exact counts of one below belong to
    // this call alone.
    lines.clear();
    events.clear();
    runTask(c.call());
    auto ads = linesWith("Ad skip");
    ASSERT_EQ(ads.size(), 1u);
    // A warning of a category without an icon of its own ("ads").
    const auto at = ads[0].find("[NelvoVPN]");
    ASSERT_NE(at, std::string::npos);
    // Comparing from the tag onwards ignores whatever the logger puts in front of it, but pins the
    // rest of the line, including the two spaces before the icon.
    EXPECT_EQ(ads[0].substr(at), "[NelvoVPN]  \u26A0\uFE0F Ad skip " + c.name + ": notAndroid");
    clock->runPending();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "ad_event");
    EXPECT_EQ(events[0].parameters, (nlohmann::json{{"placement", c.name}, {"result", "notAndroid"}}));
  }
  auto& review = PlayInAppReviewCoordinator::instance();
  EXPECT_EQ(review.evaluateAutoPromptEligibility(false), PlayReviewSkipReason::notAndroid);
  runTask(review.maybeRequestAfterCleanDisconnect(false));
  runTask(review.recordSuccessfulConnectDay());
  review.noteUnhappySignal();
  // The single event is still the one left by the last placement in the loop, so the four
  // coordinator calls above added none.
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(std::string(adPlacementLogName(AdPlacement::settingsBanner)), "settings_banner");
}

TEST(AdPromptGateTest, RunBlockedHoldsTheCountWhileTheActionRunsAndRestoresItOnFailure) {
  // The count is static and shared by the whole process; the numbers below hold only if it starts
  // at zero.
  ASSERT_EQ(AdPromptGate::count(), 0);
  AdPromptGate::raise();
  // The task is created before runBlocked can raise the count, so reading 2 shows that its body
  // starts only when it is awaited: 1 from raise() plus 1 from runBlocked.
  auto seen = [] () -> platform::Task<int> { co_return AdPromptGate::count(); };
  EXPECT_EQ(runTask(AdPromptGate::runBlocked<int>(seen())), 2);
  EXPECT_EQ(AdPromptGate::count(), 1);

  auto failing = []() -> platform::Task<void> {
    EXPECT_TRUE(AdPromptGate::isPromptInProgress());
    throw std::runtime_error("dialog failed");
    // Unreachable, but its presence makes the lambda a coroutine, so the exception travels through
    // the task instead of leaving the call itself.
    co_return;
  };
  EXPECT_THROW(runTask(AdPromptGate::runBlocked<void>(failing())), std::runtime_error);
  // Back to 1 after the exception: runBlocked gives up its own share and leaves the one from
  // raise().
  EXPECT_EQ(AdPromptGate::count(), 1);

  AdPromptGate::lower();
  // One call more than there are raises left: the count goes from 1 to 0 and then stays there
  // instead of turning negative.
  AdPromptGate::lower();
  EXPECT_EQ(AdPromptGate::count(), 0);
  EXPECT_FALSE(AdPromptGate::isPromptInProgress());
}

TEST(UiHapticsTest, EachHelperAsksForItsSignal) {
  using K = platform::HapticKind;
  struct Case {
    std::function<platform::Task<void>()> call;
    K kind;
  };
  const std::vector<Case> cases = {{&UiHaptics::toggle, K::kSelectionClick},
                                   {&UiHaptics::selection, K::kSelectionClick},
                                   {&UiHaptics::longPress, K::kLightImpact}};
  for (const auto& c : cases) {
    // The counters are static, so each row starts again from zero.
    platform::Haptics::resetCounts();
    runTask(c.call());
    EXPECT_EQ(platform::Haptics::count(c.kind), 1);
    // The sum over the three kinds must also be 1, which rules out a helper that sends a second
    // signal besides the expected one.
    EXPECT_EQ(platform::Haptics::count(K::kSelectionClick) + platform::Haptics::count(K::kLightImpact) +
                  platform::Haptics::count(K::kLongPress),
              1);
  }
}

}  // namespace
}  // namespace nelvo
