/*
 * Keeps the completion flag in memory after one read of the preferences. The other calls load it
 * first, so callers need not do so themselves.
 */
#include "core/onboarding/nelvo_onboarding_store.h"

#include <stdexcept>

#include "platform/io/preferences.h"

namespace nelvo {

platform::Task<void> NelvoOnboardingStore::ensureLoaded() {
  if (loaded_) co_return;
  completed_ = prefs_.getBool(kCompletedKey).value_or(false);
  loaded_ = true;
}

platform::Task<bool> NelvoOnboardingStore::isCompleted() {
  co_await ensureLoaded();
  co_return completed_;
}

platform::Task<void> NelvoOnboardingStore::markCompleted() {
  co_await ensureLoaded();
  // The flag in memory changes only after the write succeeded.
  if (!prefs_.setBool(kCompletedKey, true))
    throw std::runtime_error("Could not store the story onboarding as completed");
  completed_ = true;
}

}  // namespace nelvo
