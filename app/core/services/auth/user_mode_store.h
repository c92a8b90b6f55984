#pragma once
#include <optional>

#include "platform/async/task.h"

namespace nelvo {

namespace platform {
class Preferences;
}

enum class UserMode { owner, shared };

// Whether the user signed in as the account owner or as a shared VPN user.
// Only the owner mode is stored ("nelvo_user_mode"); the shared mode lives in
// this object for the run.
class UserModeStore {
 public:
  explicit UserModeStore(platform::Preferences& preferences) : prefs_(preferences) {}

  platform::Task<std::optional<UserMode>> getMode();
  platform::Task<void> setMode(UserMode mode);
  platform::Task<void> clear();
  // Forgets the mode held in memory for this run; the stored preference stays.
  void forgetHeldMode() { held_.reset(); }

 private:
  platform::Preferences& prefs_;
  std::optional<UserMode> held_;
};

}  // namespace nelvo
