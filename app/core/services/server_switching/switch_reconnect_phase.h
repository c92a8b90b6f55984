#pragma once
// The second phase of a locked switch: stops for a user cancel, makes sure a
// seamless connect to the target runs, watches for connects that never
// start and for locks an idle engine left behind, and waits up to 45 s for
// the new tunnel. It then hands over to the success or the failure handler.
//
// Only news about the run's target counts as its success, and only while
// the run's switch id is current. Once the run is cancelled nothing here
// starts another connect.
#include <chrono>
#include <memory>
#include <optional>

#include "core/services/server_switching/switch_engine.h"
#include "platform/async/clock.h"
#include "platform/async/stream.h"

namespace nelvo {

// A snapshot of the engine's activity.
struct SwitchReconnectEngineLocks {
  static constexpr platform::Millis kStaleAfter{3000};

  bool isConnecting = false;
  bool isDisconnecting = false;
  bool connectLockActive = false;
  bool disconnectLockActive = false;
  std::optional<platform::Millis> connectLockAge;
  std::optional<platform::Millis> disconnectLockAge;

  static SwitchReconnectEngineLocks read(const SwitchEngine& engine);
  bool staleConnectLock() const;
  bool staleDisconnectLock() const;
};

// The wait's subscriptions and the baseline watcher's timer.
struct SwitchReconnectEventHandles {
  platform::Subscription stateChanges;
  platform::Subscription connectionCompleted;
  platform::Subscription disconnectionCompleted;
  platform::Timer baselineTimer;
  void dispose();
};

class SwitchReconnectPhase {
 public:
  static constexpr platform::Millis kConnectWait{45000};
  static constexpr platform::Millis kBaselinePeriod{200};
  static constexpr platform::Millis kWatchdogDelay{1000};

  static platform::Task<void> run(std::shared_ptr<SwitchEngine> engine, std::shared_ptr<SwitchRunContext> run);

  // The runner: the time until the tunnel was seen connected, none when the
  // kickoff stopped for a user cancel.
  static platform::Task<std::optional<std::chrono::microseconds>> execute(std::shared_ptr<SwitchEngine> engine,
                                                                          std::shared_ptr<SwitchRunContext> run);
  static SwitchReconnectEventHandles attach(const std::shared_ptr<SwitchEngine>& engine,
                                            const std::shared_ptr<SwitchRunContext>& run, SwitchSignal signal);
  static platform::Timer startBaselineWatcher(const std::shared_ptr<SwitchEngine>& engine, SwitchSignal signal);
  static platform::Task<void> waitForConnected(std::shared_ptr<SwitchEngine> engine,
                                               std::shared_ptr<SwitchRunContext> run, SwitchSignal signal);
  // True when a connect is under way, none when it stopped for a user cancel.
  static platform::Task<std::optional<bool>> kickoff(std::shared_ptr<SwitchEngine> engine,
                                                     std::shared_ptr<SwitchRunContext> run, SwitchSignal signal);

  static void scheduleKickoffObservation(const std::shared_ptr<SwitchEngine>& engine,
                                         const std::shared_ptr<SwitchRunContext>& run);
  static void schedulePostKickoffCheck(const std::shared_ptr<SwitchEngine>& engine,
                                       const std::shared_ptr<SwitchRunContext>& run, SwitchSignal signal);
  static void _maybeForceFallbackKickoff(const std::shared_ptr<SwitchEngine>& engine,
                                         const std::shared_ptr<SwitchRunContext>& run);
  static void _fallbackKickoff(const std::shared_ptr<SwitchEngine>& engine, const std::shared_ptr<SwitchRunContext>& run,
                               SwitchSignal signal, bool releaseConnectLock = false, bool releaseDisconnectLock = false);

 private:
  static bool shouldAbortReconnectForUserCancel(SwitchEngine& engine, SwitchRunContext& run);
  static void _tryHardReconnect(const std::shared_ptr<SwitchEngine>& engine,
                                const std::shared_ptr<SwitchRunContext>& run, SwitchSignal signal);
  // Starts a tracked seamless connect unless the run is cancelled; `signal`
  // (when given) fails with an error the connect raises.
  static void startConnect(const std::shared_ptr<SwitchEngine>& engine, const std::shared_ptr<SwitchRunContext>& run,
                           std::optional<SwitchSignal> signal);
  // Releases `lock` unless its run still owns it; true when it is gone.
  static bool releaseIfStale(SwitchEngine& engine, const char* lock);
  static platform::Task<void> later(std::shared_ptr<SwitchEngine> engine, std::shared_ptr<SwitchRunContext> run,
                                    std::optional<SwitchSignal> signal, bool postKickoff);
};

}  // namespace nelvo
