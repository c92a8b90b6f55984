#pragma once
// The records every part of the server switch shares: what the switch is
// built with, the one session of a switching service, the record of one run
// of the locked switch, the outcome signal its waits meet at, and the end of
// a request before it begins.
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/providers/main_screen_state_provider.h"
#include "core/services/cache/server_list_store.h"
#include "core/services/foundation/unified_lock_service.h"
#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"

namespace nelvo {

class AnimationManager;
class AppEventBus;
class LoadingStateManager;
class ServerSwitchStateStore;
class StandardizedConfigCacheService;
class StandardizedServerListCacheService;
class SwitchConnectFacade;
class SwitchServerSelection;
class SwitchEventPublisher;
class UnifiedVpnService;
class VpnConnectionStateStore;
struct SwitchConnectResult;

// Ends a switch request before it begins; the main screen ends quietly on it.
class SwitchAbortedException : public std::runtime_error {
 public:
  explicit SwitchAbortedException(std::string reason)
      : std::runtime_error("SwitchAbortedException(" + reason + ")"), reason(std::move(reason)) {}
  std::string reason;
};

enum class SwitchPreludeOutcome { proceed, skipped };

// The two settings the switch copies at setup; they reach only the kill
// switch hook, which does nothing.
struct SwitchKillSwitchSettings {
  bool killSwitchEnabled = false;
  bool alwaysEnableKillSwitchOnSwitch = false;
};

// What a switching service is built with. The first nine are the main
// screen's; AppServices::switchDependencies() fills the program's services
// after them, which must all be set (tests hand in their own).
struct ServerSwitchDependencies {
  MainScreenStateProvider* screenState = nullptr;
  LoadingStateManager* loadingStateManager = nullptr;
  // Null: no pulse (nothing on screen to animate).
  AnimationManager* animationManager = nullptr;
  SwitchServerSelection* serverCoordinator = nullptr;
  std::shared_ptr<UnifiedVpnService> unifiedVpnService;
  // Remembers the server as the last selected one; swallows its failures.
  std::function<platform::Task<void>(VpnServerRow)> saveSelectedServer;
  std::shared_ptr<SwitchConnectFacade> switchConnect;
  // True for connected and paused.
  std::function<bool(VpnStage)> isConnectedState;
  // Asks the main screen to show a state after a failed switch.
  std::function<void(VpnStage)> requestVpnState;

  UnifiedLockService* locks = nullptr;
  AppEventBus* bus = nullptr;
  ServerListStore* serverListStore = nullptr;
  ServerSwitchStateStore* switchStateStore = nullptr;
  VpnConnectionStateStore* connectionStateStore = nullptr;
  StandardizedConfigCacheService* configCache = nullptr;
  StandardizedServerListCacheService* serverListCache = nullptr;
  SwitchEventPublisher* events = nullptr;
  // The settings at setup.
  std::function<SwitchKillSwitchSettings()> killSwitchSettings;
  // The pre-switch advertising placement; none: no placement.
  std::function<platform::Task<void>()> preSwitchAdHook;
};

// One per switching service, shared by every run.
struct SwitchSession {
  std::optional<platform::Millis> lastTapAt;  // monotonic
  std::optional<std::string> activeSwitchId;
};

// One run of the locked switch.
struct SwitchRunContext {
  SwitchRunContext(VpnServerRow target, std::string fromServerId, std::string switchId)
      : target(std::move(target)), fromServerId(std::move(fromServerId)), switchId(std::move(switchId)) {}

  VpnServerRow target;
  std::string fromServerId;
  std::string switchId;
  bool killSwitchEnabled = false;
  bool alwaysEnableKillSwitchOnSwitch = false;
  bool aborted = false;
  bool kickoffStarted = false;
  bool kickoffInFlight = false;
  bool kickoffNeedsRetry = false;
  // The reconnect phase's wait is over and the outcome handlers own the
  // run: its watchdogs start nothing any more (a fallback connect would
  // race the failover's or the retry's own connect).
  bool reconnectSettled = false;
  // The lock run of "switch_server" that this run is.
  std::optional<LockOwner> switchLock;
  // Cancelled when the lock's 45 s bound runs out: the phases then stop at
  // their next wait and start no connect.
  platform::CancelToken cancel;

  void beginSeamlessKickoff();
  void completeSeamlessKickoff(bool success, bool suppressed = false);
};

// Starts `connect` without waiting for it; the run's kickoff flags follow its
// outcome. `onFailure` hears an error the connect raised.
void trackSeamlessKickoff(const std::shared_ptr<SwitchRunContext>& run, platform::Task<SwitchConnectResult> connect,
                          std::function<void(std::exception_ptr)> onFailure = {});

// A one-shot outcome: the first completion wins, later ones are ignored.
class SwitchSignal {
 public:
  SwitchSignal();
  bool isCompleted() const;
  bool complete(bool value = true);
  bool fail(std::exception_ptr error);
  bool fail(const std::string& message);
  // Waits at most `limit`: the value, none on the time-out; raises the
  // signal's error, or CancelledError once `cancel` is cancelled.
  platform::Task<std::optional<bool>> wait(platform::Millis limit, platform::CancelToken cancel) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The kill switch is never armed in this system; the switch calls this
// where it would arm it.
struct SwitchKillSwitchPhase {
  platform::Task<void> armForSwitchGap(const std::string& reason, bool killSwitchEnabled) const;
};

// Waits `duration` on the clock; a cancel of the run ends the wait with
// CancelledError.
platform::Task<void> switchPause(platform::Millis duration, platform::CancelToken cancel);

// The text form of an error ("" when none).
std::string switchErrorText(const std::exception_ptr& error);

}  // namespace nelvo
