#pragma once
// Every timer of the unified VPN service and the rules that run on them: the
// synchronisation with the engine's own state (every 2 s, every 10 s while
// steadily connected), the health check, the metrics save, and the two
// watchdogs of a connect attempt (45 s connection, 18 s handshake progress).
#include <optional>
#include <string>

#include "core/services/vpn/vpn_runtime_state.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"

namespace nelvo {

class PlatformVpnService;
class UnifiedLockService;
class VpnMetricsStore;

class VpnLifecycleTimers {
 public:
  static constexpr platform::Millis kSyncInterval{2000};
  static constexpr platform::Millis kSteadySyncInterval{10000};
  static constexpr platform::Millis kEngineAnswerLimit{2000};
  static constexpr platform::Millis kEngineUpkeepLimit{500};
  static constexpr platform::Millis kConnectionTimeout{45000};
  static constexpr platform::Millis kHandshakeProgressTimeout{18000};

  VpnLifecycleTimers(VpnRuntimeState& runtime, UnifiedLockService& locks, PlatformVpnService& platformVpn,
                     VpnMetricsStore& metrics, VpnLifecycleCallbacks callbacks);
  ~VpnLifecycleTimers();
  VpnLifecycleTimers(const VpnLifecycleTimers&) = delete;
  VpnLifecycleTimers& operator=(const VpnLifecycleTimers&) = delete;

  void startSyncTimer();
  platform::Millis syncIntervalForCurrentPhase() const;
  bool _isSteadyConnectedForSync() const;
  void ensureSyncTimerMatchesPhase();
  // One pass; never fails. A timer tick that finds a pass still running
  // (one waiting on a slow engine, or the first pass of start-up) does
  // nothing, so a hung engine never has two passes at once.
  platform::Task<void> synchronize();
  bool isSyncPassRunning() const { return passesRunning_ > 0; }

  void startHealthCheckTimer();
  platform::Task<void> performHealthCheck();
  void startMetricsTimer();

  void startConnectionTimeout();
  void cancelConnectionTimeout();
  platform::Task<void> handleConnectionTimeout();

  // Stops the synchronisation, health and metrics timers (the service's
  // disposal: no timer outlives it).
  void stopPeriodicTimers();

  std::optional<platform::Millis> currentSyncInterval() const { return currentSyncInterval_; }
  bool isSyncTimerActive() const { return syncTimer_.isActive(); }
  bool isConnectionTimeoutArmed() const { return connectionTimeoutTimer_.isActive(); }
  bool isHandshakeTimeoutArmed() const { return handshakeProgressTimer_.isActive(); }

 private:
  void startSyncTimerWith(platform::Millis period);
  bool switchInProgress() const;
  bool lockHeld(const char* name) const;
  bool showsSession() const;
  bool attemptUnderWay() const;
  void count();
  static platform::Task<void> runPass(VpnLifecycleTimers* self, platform::AliveToken alive);
  static platform::Task<void> decide(VpnLifecycleTimers* self, platform::AliveToken alive, VpnStage stage);
  static platform::Task<void> syncTick(VpnLifecycleTimers* self, platform::AliveToken alive);
  static platform::Task<void> connectionWatchdogFired(VpnLifecycleTimers* self, platform::AliveToken alive);
  static platform::Task<void> handshakeWatchdogFired(VpnLifecycleTimers* self, platform::AliveToken alive);

  VpnRuntimeState& runtime_;
  UnifiedLockService& locks_;
  PlatformVpnService& platformVpn_;
  VpnMetricsStore& metrics_;
  VpnLifecycleCallbacks callbacks_;
  platform::Timer syncTimer_;
  platform::Timer connectionTimeoutTimer_;
  platform::Timer handshakeProgressTimer_;
  platform::Timer healthTimer_;
  platform::Timer metricsTimer_;
  std::optional<platform::Millis> currentSyncInterval_;
  int passesRunning_ = 0;
  platform::AliveScope alive_;
};

}  // namespace nelvo
