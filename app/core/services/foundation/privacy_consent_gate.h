#pragma once
// Whether the user still has to pass the privacy step before the main entry,
// and the three ways of showing the main entry or that step.
#include "core/navigation/app_entry_router.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "platform/async/task.h"

namespace nelvo::platform {
class Navigator;
}

namespace nelvo {

class PrivacyConsentGate {
 public:
  static constexpr const char* kPrivacyRouteName = "privacy_consent";
  static constexpr const char* kMainRouteName = "home";

  // Whether the privacy notice has been shown, as `store` remembers it.
  static platform::Task<bool> isCompleted(PrivacyConsentStore& store);
  // The main screen when completed, otherwise the privacy-only onboarding
  // (a managed widget).
  static platform::Task<Gtk::Widget*> mainOrPrivacy(PrivacyConsentStore& store, ScreenBuilder buildMain);
  // Replaces the whole stack of `navigator` with that screen, as a route named
  // "privacy_consent" for the privacy step and "home" otherwise. Nothing
  // happens when the navigator is gone by the time the answer is known.
  static platform::Task<void> replaceStackWithMainOrPrivacy(PrivacyConsentStore& store, ScreenBuilder buildMain,
                                                           platform::Navigator* navigator);
  // Hands that screen to the entry gate's destination setter.
  static platform::Task<void> setMainOrPrivacy(PrivacyConsentStore& store, ScreenBuilder buildMain,
                                              EntryGateDestinationSetter setDestination);
};

}  // namespace nelvo
