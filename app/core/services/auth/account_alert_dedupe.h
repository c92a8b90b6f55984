#pragma once
#include <optional>
#include <string>

#include "core/models/wall_time.h"
#include "platform/async/task.h"

namespace nelvo {

namespace platform {
class Preferences;
}

// A 90 s window after an access-loss cascade in which account alerts stay
// silent. The window is held here for the run and kept in the preference
// store as a hint across restarts.
class AccountAlertDedupe {
 public:
  static constexpr std::int64_t kWindowMicros = 90'000'000;

  explicit AccountAlertDedupe(platform::Preferences& preferences) : prefs_(preferences) {}

  void beginAccessLossCascade();
  void markPersistedAccessLossCascade();
  bool isAccessLossCascadeActive();
  platform::Task<std::optional<WallTime>> readPersistedCascadeStart();
  platform::Task<void> hydrateFromPersisted();
  platform::Task<bool> isPersistedCascadeActive();
  bool shouldShowTunnelSessionExpired(const std::string& reason);

 private:
  void removeStored();

  platform::Preferences& prefs_;
  std::optional<WallTime> windowStart_;
};

}  // namespace nelvo
