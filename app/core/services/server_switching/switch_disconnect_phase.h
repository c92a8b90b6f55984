#pragma once
// The first phase of a locked switch: takes the old tunnel down with the
// origin "server_switch" (which keeps the session lease), starts the
// seamless connect to the target as soon as the teardown is seen, and waits
// a bounded time for the disconnect flags and lock to clear. Failures are
// logged; only a cancel of the run leaves it early.
#include <memory>

#include "core/services/server_switching/switch_engine.h"

namespace nelvo {

class SwitchDisconnectPhase {
 public:
  static constexpr platform::Millis kTeardownWait{5000};
  static constexpr platform::Millis kUnconfirmedPause{300};
  static constexpr platform::Millis kGuardLimit{3000};
  static constexpr platform::Millis kGuardPoll{150};

  static platform::Task<void> run(std::shared_ptr<SwitchEngine> engine, std::shared_ptr<SwitchRunContext> run);
  static void _maybeKickoffAtCheckpoint(const std::shared_ptr<SwitchEngine>& engine,
                                        const std::shared_ptr<SwitchRunContext>& run);
  static void _kickoffSeamless(const std::shared_ptr<SwitchEngine>& engine,
                               const std::shared_ptr<SwitchRunContext>& run);

 private:
  // Handler A's and C's step after a teardown was seen.
  static void afterTeardown(const std::shared_ptr<SwitchEngine>& engine, const std::shared_ptr<SwitchRunContext>& run);
  static platform::Task<void> teardown(std::shared_ptr<SwitchEngine> engine, std::shared_ptr<SwitchRunContext> run);
  static platform::Task<void> guard(std::shared_ptr<SwitchEngine> engine, std::shared_ptr<SwitchRunContext> run);
};

}  // namespace nelvo
