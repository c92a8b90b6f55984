#pragma once
#include <optional>
#include <string>

#include "core/models/wall_time.h"
#include "platform/async/task.h"

namespace nelvo {

// A 90 s window after an access-loss cascade in which account alerts stay
// silent.
class AccountAlertDedupe {
 public:
  static constexpr std::int64_t kWindowMicros = 90'000'000;

  static void beginAccessLossCascade();
  static void markPersistedAccessLossCascade();
  static bool isAccessLossCascadeActive();
  static platform::Task<std::optional<WallTime>> readPersistedCascadeStart();
  static platform::Task<void> hydrateFromPersisted();
  static platform::Task<bool> isPersistedCascadeActive();
  static bool shouldShowTunnelSessionExpired(const std::string& reason);
  static void resetForTesting();
};

}  // namespace nelvo
