/*
 * Chooses the onboarding from two stored facts and the caller's identity flag. An unfinished story
 * wins over the privacy step, which it contains; otherwise the privacy notice alone decides, so a
 * signed-in user who has not seen it still gets that step.
 */
#include "core/onboarding/onboarding_entry_resolver.h"

#include "core/onboarding/nelvo_onboarding_store.h"
#include "core/services/foundation/privacy_consent_store.h"

namespace nelvo {

platform::Task<OnboardingEntryDestination> OnboardingEntryResolver::resolve(bool hasIdentity,
                                                                           PrivacyConsentStore& privacy,
                                                                           NelvoOnboardingStore& story) {
  const bool noticeShown = co_await privacy.hasShownNotice();
  if (!hasIdentity) {
    const bool completed = co_await story.isCompleted();
    if (!completed) co_return OnboardingEntryDestination::story;
  }
  co_return noticeShown ? OnboardingEntryDestination::standardAuth : OnboardingEntryDestination::privacyOnly;
}

}  // namespace nelvo
