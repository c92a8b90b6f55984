#pragma once
#include <optional>

#include "platform/async/task.h"

namespace nelvo {

enum class UserMode { owner, shared };

// Whether the user signed in as the account owner or as a shared VPN user.
// Only the owner mode is stored ("nelvo_user_mode"); the shared mode lives in
// memory for this process.
class UserModeStore {
 public:
  static platform::Task<std::optional<UserMode>> getMode();
  static platform::Task<void> setMode(UserMode mode);
  static platform::Task<void> clear();
  // Forgets the mode held in memory for this run; the stored preference stays.
  static void forgetHeldMode();
  static void resetForTesting();
};

}  // namespace nelvo
