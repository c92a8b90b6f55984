// The onboarding decision of the entry gates, the story's remembered
// completion and the post-connect prompts, on the real preference file.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/onboarding/nelvo_onboarding_store.h"
#include "core/onboarding/onboarding_entry_resolver.h"
#include "core/onboarding/post_connect_prompts_coordinator.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "tests/fakes/app_test_env.h"

namespace nelvo {
namespace {

OnboardingEntryDestination entryFor(bool hasIdentity) {
  AppServices& services = AppServices::current();
  return platform::runTask(
      OnboardingEntryResolver::resolve(hasIdentity, services.privacyConsent(), services.onboardingStore()));
}

using platform::runTask;

class OnboardingEntryTest : public ::testing::Test {
 protected:
  platform::Preferences& prefs() { return platform::Preferences::instance(); }
  test::AppTestEnv env;
};

TEST_F(OnboardingEntryTest, ResolverRows) {
  using D = OnboardingEntryDestination;
  struct Row {
    bool identity;
    std::optional<bool> storyCompleted;  // none: not stored
    bool noticeShown;
    D expected;
  };
  const Row rows[] = {
      {false, std::nullopt, false, D::story}, {false, false, true, D::story},
      {false, true, false, D::privacyOnly},   {false, true, true, D::standardAuth},
      {true, std::nullopt, false, D::privacyOnly}, {true, std::nullopt, true, D::standardAuth},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "identity " << row.identity << " story "
                                      << (row.storyCompleted ? *row.storyCompleted : -1) << " notice "
                                      << row.noticeShown);
    env.restart();
    prefs().clear();
    if (row.storyCompleted) prefs().setBool(NelvoOnboardingStore::kCompletedKey, *row.storyCompleted);
    prefs().setBool("privacy_notice_shown", row.noticeShown);
    EXPECT_EQ(entryFor(row.identity), row.expected);
    // A signed-in user's answer never depends on the story.
    EXPECT_EQ(AppServices::current().onboardingStore().loaded(), !row.identity);
  }
}

TEST_F(OnboardingEntryTest, AStoryNeverCompletedIsShownEvenWithoutANoticeKey) {
  // No key at all: the notice counts as not shown, the story as not completed.
  EXPECT_EQ(entryFor(false), OnboardingEntryDestination::story);
  EXPECT_EQ(entryFor(true), OnboardingEntryDestination::privacyOnly);
}

TEST_F(OnboardingEntryTest, CompletionIsStoredAndReadOncePerProcess) {
  auto& store = AppServices::current().onboardingStore();
  EXPECT_FALSE(runTask(store.isCompleted()));
  // Read once: a change behind the store's back is not seen in this process.
  prefs().setBool(NelvoOnboardingStore::kCompletedKey, true);
  EXPECT_FALSE(runTask(store.isCompleted()));
  prefs().remove(NelvoOnboardingStore::kCompletedKey);

  runTask(store.markCompleted());
  EXPECT_TRUE(runTask(store.isCompleted()));
  EXPECT_EQ(prefs().getBool(NelvoOnboardingStore::kCompletedKey), true);
  env.restart();
  EXPECT_TRUE(runTask(AppServices::current().onboardingStore().isCompleted()));

  // A value of another type reads as not completed.
  prefs().setString(NelvoOnboardingStore::kCompletedKey, "true");
  env.restart();
  EXPECT_FALSE(runTask(AppServices::current().onboardingStore().isCompleted()));
}

TEST_F(OnboardingEntryTest, PostConnectPromptsNeverOfferOneAndRememberWhatWasShown) {
  PostConnectPromptsCoordinator prompts(prefs());
  EXPECT_EQ(runTask(prompts.nextPrompt()), std::nullopt);
  runTask(prompts.markShown(PostConnectPrompt::notifications));
  EXPECT_EQ(prefs().getBool("post_connect_prompts_notifications_shown"), true);
  EXPECT_FALSE(prefs().containsKey("post_connect_prompts_battery_shown"));
  runTask(prompts.markShown(PostConnectPrompt::battery));
  EXPECT_EQ(prefs().getBool("post_connect_prompts_battery_shown"), true);
  EXPECT_EQ(runTask(prompts.nextPrompt()), std::nullopt);
}

}  // namespace
}  // namespace nelvo
