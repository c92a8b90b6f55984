#pragma once
// Which onboarding, if any, the entry gates show first.
#include <string>

#include "platform/async/task.h"

namespace nelvo {

enum class OnboardingEntryDestination {
  // The full story: language step, privacy step, story beats.
  story,
  // Only the story's privacy step.
  privacyOnly,
  // No onboarding: sign-in or the main screen.
  standardAuth,
};

class NelvoOnboardingStore;
class PrivacyConsentStore;

class OnboardingEntryResolver {
 public:
  // The privacy notice is read first in every case; the story's completion
  // only for a user without an account identity.
  static platform::Task<OnboardingEntryDestination> resolve(bool hasIdentity, PrivacyConsentStore& privacy,
                                                            NelvoOnboardingStore& story);
};

}  // namespace nelvo
