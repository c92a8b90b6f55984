#pragma once
// Whether the story onboarding was completed on this device: a boolean in the
// preference store, read once per process. Only ever set, never cleared.
#include "platform/async/task.h"

namespace nelvo {

namespace platform {
class Preferences;
}

class NelvoOnboardingStore {
 public:
  static constexpr const char* kCompletedKey = "nelvo_story_onboarding_v1_completed";

  explicit NelvoOnboardingStore(platform::Preferences& preferences) : prefs_(preferences) {}

  // Reads the flag on the first call (absent or unreadable: not completed).
  platform::Task<void> ensureLoaded();
  platform::Task<bool> isCompleted();
  // Stores true; a preference file that cannot be written fails the call and
  // leaves the flag as it was.
  platform::Task<void> markCompleted();

  bool loaded() const { return loaded_; }

 private:
  platform::Preferences& prefs_;
  bool completed_ = false;
  bool loaded_ = false;
};

}  // namespace nelvo
