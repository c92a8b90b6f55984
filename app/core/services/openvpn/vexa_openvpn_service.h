#pragma once
// The engine: owns the openvpn child, the engine state string, the working
// directory and the two broadcast streams through which the rest of the
// system learns what the tunnel does.
//
// States: "disconnected" (initial), "connecting", "connected", "error" (only
// the dormant adapter support could set it). Everything that goes wrong
// while openvpn runs becomes "disconnected" plus one user-facing text on the
// status stream's error channel; no call fails for it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/models/vpn_status.h"
#include "core/services/openvpn/vexa_openvpn_file_monitor.h"
#include "core/services/openvpn/vexa_openvpn_startup_watchdog.h"
#include "core/services/openvpn/vexa_openvpn_state.h"
#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"
#include "platform/io/process.h"

namespace nelvo {

class AppEventBus;
class VexaOpenVpnConfigSetup;
class VexaOpenVpnUsageTracker;
class VexaOpenVpnManagementClient;
class VexaOpenVpnStreamHandler;
class VexaOpenVpnProcessExitHandler;
class VexaOpenVpnTapMonitor;
class VexaOpenVpnTapRecovery;
struct VexaOpenVpnManagementCredentials;

class VexaOpenVpnService : public std::enable_shared_from_this<VexaOpenVpnService> {
 public:
  static constexpr platform::Millis kStopGrace{10000};
  static constexpr platform::Millis kKillGrace{2000};
  static constexpr const char* kManagementUnavailableText = "VPN initialization failed";

  // Always held by a shared_ptr (spawned work keeps the engine alive).
  static std::shared_ptr<VexaOpenVpnService> create();
  ~VexaOpenVpnService();

  platform::Task<void> initialize();
  // Returns once openvpn has been started; the outcome arrives on the streams.
  platform::Task<void> connectWithConfig(std::string config, std::string password, std::string serverAlias,
                                         std::string username);
  platform::Task<void> disconnect();
  platform::Task<void> forceDisconnect();
  platform::Task<void> refreshUsageStats();
  void restartUsageTrackingIfNeeded();
  platform::Task<void> dispose();
  // Ends an openvpn of an earlier run of this program that still answers on
  // our management socket, then sweeps what it leaves (device, routes,
  // socket). True when one was ended. Nothing while a child of ours runs.
  platform::Task<bool> endLeftoverRun();

  platform::Stream<std::string> stateStream() const { return stateController_.stream(); }
  platform::Stream<VpnStatusUpdate> statusStream() const { return statusController_.stream(); }
  std::string connectionState() const { return std::string(toString(state_)); }
  VexaOpenVpnState state() const { return state_; }

  // Read-only views for callers and tests.
  std::optional<int> processId() const;
  const std::string& profileDir() const { return profileDir_; }
  const std::string& openVpnPath() const { return openVpnPath_; }
  bool pathsReady() const { return pathsReady_; }
  std::optional<std::string> connectionId() const { return connectionId_; }
  bool manualDisconnect() const { return manualDisconnect_; }

  struct Dependencies {
    // Whether a server switch is under way (the connection control knows);
    // none: never.
    std::function<bool()> switchInProgress;
    // Told the profile directory once it is resolved.
    std::function<void(std::string dir)> profileDirectoryResolved;
    // Runs the engine's short-lived system programs (see
    // OpenVpnSystemCommands); none: the programs themselves.
    std::function<platform::Task<platform::ProcessResult>(std::vector<std::string> argv)> systemCommandRunner;
    // Whether a network device of this name exists; none: the kernel's answer.
    std::function<bool(const std::string& name)> networkDeviceProbe;
    // The start-up watchdog's tick and inactivity limit; none: 5 s and 120 s.
    std::optional<platform::Millis> watchdogTick;
    std::optional<int> watchdogLimitSeconds;
    // Hears the connect's progress (the composition root's bus).
    AppEventBus* bus = nullptr;
  };
  // Connected by the composition root.
  static const Dependencies& dependencies();

  // The engine's private operations, reachable for its collaborators.
  void _updateState(VexaOpenVpnState state);
  // The collaborators' form: one of the state texts (any other is ignored).
  void _updateState(const std::string& state);
  void _markOpenVpnActivity();
  // A step that moves the attempt forward (what the start-up watchdog counts).
  void _markProgress();
  void _resetDataUsageMetrics();
  void _startUsageTracking();
  platform::Task<void> _cleanup();
  platform::Task<void> _wipeAuthFilesBestEffort();
  platform::Task<std::optional<std::string>> _resolveExitErrorMessage(int code);

  struct Attempt;

 private:
  VexaOpenVpnService();
  platform::Task<void> _setupPaths();
  void _initHandlers();
  platform::Task<void> _ensureNoStaleProcess();
  platform::Task<void> _resetAfterConnectFailure();
  // SIGTERM with SIGKILL after kStopGrace (graceful), or SIGKILL at once;
  // then state "disconnected" and the clean-up. Never reported as an error.
  platform::Task<void> _stopProcess(bool graceful);
  platform::Task<void> _startOpenVpnProcess(std::string configPath, bool inlineCredentials,
                                            std::optional<VexaOpenVpnManagementCredentials> credentials);
  platform::Task<void> _connectManagementSocket(std::shared_ptr<Attempt> attempt,
                                                std::optional<VexaOpenVpnManagementCredentials> credentials);
  platform::Task<void> _handleProcessExit(std::shared_ptr<Attempt> attempt, int code);
  platform::Task<void> _endAttempt(std::shared_ptr<Attempt> attempt, std::string errorText);
  void _startFileMonitors();
  void _startStartupWatchdog();
  void _onTunnelUp();
  void _onManagementState(const std::shared_ptr<Attempt>& attempt, const std::string& state, const std::string& detail);
  void _reportError(const std::string& text);
  void _connectingFallback();
  void _onWatchdogInactivity(int idleSeconds);
  void _startTapHealthMonitoring();
  void _stopTapHealthMonitoring();
  bool _isCurrent(const std::shared_ptr<Attempt>& attempt) const { return attempt && attempt == attempt_; }
  bool _runEnding() const;
  // Runs `task` detached while holding the engine.
  void spawnHeld(platform::Task<void> task);

  std::shared_ptr<platform::ChildProcess> vpnProcess_;
  VexaOpenVpnState state_ = VexaOpenVpnState::disconnected;
  bool manualDisconnect_ = false;
  VexaOpenVpnStartupWatchdog watchdog_;
  std::optional<platform::Millis> processStartedAt_;
  std::optional<platform::Millis> lastActivityAt_;
  std::optional<platform::Millis> lastProgressAt_;
  const bool adapterMonitoringEnabled_ = true;
  std::optional<std::string> connectionId_;
  platform::StreamController<std::string> stateController_;
  platform::StreamController<VpnStatusUpdate> statusController_;
  VexaOpenVpnFileMonitor fileMonitor_;
  std::string openVpnPath_;
  std::string profileDir_;
  std::unique_ptr<VexaOpenVpnConfigSetup> configSetup_;
  std::unique_ptr<VexaOpenVpnUsageTracker> usageTracker_;
  std::unique_ptr<VexaOpenVpnManagementClient> managementClient_;
  bool pathsReady_ = false;
  std::optional<std::string> authFilePath_;
  std::unique_ptr<VexaOpenVpnTapMonitor> tapMonitor_;
  std::unique_ptr<VexaOpenVpnStreamHandler> streamHandler_;
  std::unique_ptr<VexaOpenVpnProcessExitHandler> processExitHandler_;
  std::unique_ptr<VexaOpenVpnTapRecovery> tapRecovery_;
  int remoteCount_ = 1;
  bool deviceForeign_ = false;

  // The run under way (cleared by the clean-up) and the most recent run
  // (kept, so that a run reports at most one error text).
  std::shared_ptr<Attempt> attempt_;
  std::shared_ptr<Attempt> lastAttempt_;
};

}  // namespace nelvo
