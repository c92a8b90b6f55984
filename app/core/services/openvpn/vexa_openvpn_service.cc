/*
 * Runs one openvpn tunnel at a time, from the profile text to the final clean-up.
 * connectWithConfig() prepares the files and starts the child, and the management socket, log and
 * status monitors then report progress that _updateState() turns into published states. The
 * current run is described by an Attempt, and late callbacks are compared with it so that they
 * cannot disturb a newer run. Stops, failures, timeouts and exits all lead to _cleanup(), which
 * takes the attempt and the child out of the service. initialize() has to finish before the first
 * connect.
 */
#include "core/services/openvpn/vexa_openvpn_service.h"

#include <glib.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <vector>

#include "core/events/app_event_bus.h"
#include "core/services/openvpn/openvpn_system_commands.h"
#include "core/services/openvpn/vexa_openvpn_binary_resolver.h"
#include "core/services/openvpn/vexa_openvpn_cleanup.h"
#include "core/services/openvpn/vexa_openvpn_leftover.h"
#include "core/services/openvpn/vexa_openvpn_config_setup.h"
#include "core/services/openvpn/vexa_openvpn_log_parser.h"
#include "core/services/openvpn/vexa_openvpn_management_client.h"
#include "core/services/openvpn/vexa_openvpn_process_exit_handler.h"
#include "core/services/openvpn/vexa_openvpn_process_runner.h"
#include "core/services/openvpn/vexa_openvpn_stream_handler.h"
#include "core/services/openvpn/vexa_openvpn_trace.h"
#include "core/services/openvpn/vexa_openvpn_usage_tracker.h"
#include "core/services/openvpn/vpn_connect_credential_resolver.h"
#include "core/services/tap/vexa_openvpn_tap_monitor.h"
#include "core/services/tap/vexa_openvpn_tap_recovery.h"
#include "core/utils/app_logger.h"
#include "platform/async/delay.h"
#include "platform/async/errors.h"
#include "platform/async/spawn.h"

namespace nelvo {

namespace fs = std::filesystem;

// Everything that belongs to a single start of openvpn. attempt_ points to the running one and is
// emptied by _cleanup(), while lastAttempt_ keeps the object for errors that are reported
// afterwards.
struct VexaOpenVpnService::Attempt {
  std::string connectionId;
  std::shared_ptr<platform::ChildProcess> child;
  // The engine ended the child itself: its exit is no error.
  bool endedByEngine = false;
  // Set when the state first becomes connected and never taken back, so an exit during a reconnect
  // still counts as a lost connection.
  bool wasConnected = false;
  // Limits a run to one error text, whichever source finds the reason first.
  bool errorReported = false;
  // Cancelled by _cleanup(), which ends a management connect that is still retrying.
  platform::CancelToken managementCancel;
  std::string managementSocketPath;
  // Start states already counted as progress (each counts once).
  std::set<std::string> progressSeen;
  // A tunnel that was up is being re-established by openvpn.
  bool reconnecting = false;
  // The tunnel device existed before this run: another program holds it,
  // and nothing of it is ours to remove.
  bool deviceForeign = false;
  // A stop has begun or "disconnected" was said: openvpn's output still on
  // its way (pipes and socket run behind) must not bring the run back up.
  bool ending = false;
};

namespace {

void traceService(const std::string& m) { VexaOpenVpnTrace::trace("VexaOpenVpnService", m); }

// A missing provider or one that throws counts as no switch in progress.
bool switchInProgress() {
  try {
    const auto& provider = VexaOpenVpnService::dependencies().switchInProgress;
    return provider && provider();
  } catch (...) {
    return false;
  }
}

// Taking self by value puts it into the coroutine frame, so the service cannot be destroyed before
// the task has finished.
platform::Task<void> holdWhile(std::shared_ptr<VexaOpenVpnService> self, platform::Task<void> task) {
  co_await std::move(task);
  (void)self;
}

// The exit code, or none when the child is still running after `limit`.
platform::Task<std::optional<int>> waitAtMost(std::shared_ptr<platform::ChildProcess> child, platform::Millis limit) {
  // A child that has already ended needs no wait. Of the failures, only the timeout becomes an
  // empty result; other exceptions reach the caller.
  if (auto code = child->exitCode()) co_return *code;
  try {
    co_return co_await platform::withTimeout(child->wait(), limit);
  } catch (const platform::TimeoutError&) {
    co_return std::nullopt;
  }
}

// Counts characters instead of bytes, so "é" counts as 1 although it takes 2 bytes. Text that is
// not valid UTF-8 falls back to the byte count.
std::size_t characterCount(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return static_cast<std::size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
  return text.size();
}

}  // namespace

// The service has to be owned by a shared_ptr from the beginning, because shared_from_this() and
// weak_from_this() are used for its background tasks and callbacks.
std::shared_ptr<VexaOpenVpnService> VexaOpenVpnService::create() {
  return std::shared_ptr<VexaOpenVpnService>(new VexaOpenVpnService());
}

VexaOpenVpnService::VexaOpenVpnService() = default;

VexaOpenVpnService::~VexaOpenVpnService() {
  // A child still held here is killed by its ChildProcess (kill on destroy).
  if (attempt_) attempt_->endedByEngine = true;
}

// Starts a task that nobody waits for and keeps the service alive until it ends. Needs an owning
// shared_ptr, so it cannot be used from the constructor or destructor.
void VexaOpenVpnService::spawnHeld(platform::Task<void> task) {
  platform::spawn(holdWhile(shared_from_this(), std::move(task)));
}

std::optional<int> VexaOpenVpnService::processId() const {
  if (!vpnProcess_) return std::nullopt;
  return vpnProcess_->pid();
}

// The order matters: the handlers are created last, so when the binary is missing streamHandler_
// stays empty and connectWithConfig() refuses to run.
platform::Task<void> VexaOpenVpnService::initialize() {
  traceService("Initializing VexaOpenVpnService");
  co_await _setupPaths();
  if (!fs::exists(openVpnPath_)) throw std::runtime_error("OpenVPN binary not found at: " + openVpnPath_);
  traceService("VexaOpenVpnService initialized with OpenVPN at " + openVpnPath_);
  _initHandlers();
}

platform::Task<void> VexaOpenVpnService::_setupPaths() {
  auto paths = co_await VexaOpenVpnBinaryResolver::resolvePaths();
  openVpnPath_ = paths.openVpnPath;
  profileDir_ = paths.profileDir;
  configSetup_ = std::make_unique<VexaOpenVpnConfigSetup>(profileDir_);
  usageTracker_ = std::make_unique<VexaOpenVpnUsageTracker>(
      profileDir_, [this] { return connectionState(); },
      [this](const VpnStatus& s) { statusController_.add(VpnStatusUpdate::ofStatus(s)); },
      [this] { _startTapHealthMonitoring(); });
  // Counts that arrive while a run is ending are dropped, so they cannot fill the metrics again
  // after the reset.
  managementClient_ = std::make_unique<VexaOpenVpnManagementClient>([this](std::int64_t in, std::int64_t out) {
    if (usageTracker_ && !_runEnding()) usageTracker_->applyManagementByteCounts(in, out);
  });
  if (const auto& resolved = dependencies().profileDirectoryResolved) resolved(profileDir_);
  // Profiles left by a run that ended without its clean-up, and the echoes
  // its log may still hold unmasked.
  configSetup_->removeWorkingProfiles();
  configSetup_->maskCommandEchoes();
  // Set only when the tracker, the management client and the configuration helper exist, since
  // other methods take this flag as leave to use them.
  pathsReady_ = true;
}

void VexaOpenVpnService::_initHandlers() {
  tapRecovery_ = std::make_unique<VexaOpenVpnTapRecovery>([this](const std::string& t) { _reportError(t); },
                                                          [] { return switchInProgress(); });
  // The exit handler knows nothing of the service and works only through these callbacks. They
  // capture a plain this, because the service owns the handler.
  VexaOpenVpnProcessExitHandlerCallbacks exit;
  exit.state = [this] { return connectionState(); };
  exit.hasProcess = [this] { return vpnProcess_ != nullptr; };
  exit.manualDisconnect = [this] { return manualDisconnect_; };
  exit.setManualDisconnect = [this](bool v) { manualDisconnect_ = v; };
  exit.cancelWatchdog = [this] { watchdog_.cancel(); };
  exit.resetCounters = [this] { _resetDataUsageMetrics(); };
  exit.updateState = [this](const std::string& s) { _updateState(s); };
  exit.cleanUp = [this] { return _cleanup(); };
  exit.reportError = [this](const std::string& t) { _reportError(t); };
  exit.resolveExitMessage = [this](int code) { return _resolveExitErrorMessage(code); };
  processExitHandler_ = std::make_unique<VexaOpenVpnProcessExitHandler>(std::move(exit));

  tapMonitor_ = std::make_unique<VexaOpenVpnTapMonitor>([this] { return connectionState(); },
                                                        [] { return switchInProgress(); });

  VexaOpenVpnStreamHandlerCallbacks cb;
  // "disconnected" always passes, while any other state is ignored once the run is ending. A
  // "connected" line still in the pipe after a stop would otherwise bring the finished run back.
  cb.updateState = [this](const std::string& s) {
    if (s != "disconnected" && _runEnding()) traceService("State " + s + " of an ending run ignored");
    else _updateState(s);
  };
  cb.resetCounters = [this] { _resetDataUsageMetrics(); };
  cb.cleanUp = [this] { return _cleanup(); };
  cb.startUsageTracking = [this] { _startUsageTracking(); };
  cb.reportError = [this](const std::string& t) { _reportError(t); };
  cb.adapterRecovery = [this](std::string line) { return tapRecovery_->handleCorruption(std::move(line)); };
  cb.adapterHealthCheck = [this] { return tapMonitor_->checkHealth(); };
  cb.adapterMonitoringEnabled = [this] { return adapterMonitoringEnabled_; };
  cb.currentState = [this] { return connectionState(); };
  // Read at the time of the call, because connectWithConfig() sets the count anew for each
  // profile.
  cb.remoteCount = [this] { return remoteCount_; };
  streamHandler_ = std::make_unique<VexaOpenVpnStreamHandler>(std::move(cb));
}

// Prepares a profile and starts openvpn with it. The task finishes once the process is started,
// not when the tunnel is up; the outcome arrives later through the state and status streams. If
// the preparation or the start fails, everything is undone and the exception goes on to the
// caller.
platform::Task<void> VexaOpenVpnService::connectWithConfig(std::string config, std::string password,
                                                           std::string serverAlias, std::string username) {
  traceService("connectWithConfig for " + serverAlias);
  AppLogger::info("OpenVPN connectWithConfig: configLength=" + std::to_string(characterCount(config)), "vpn");
  if (!pathsReady_ || !streamHandler_) throw std::runtime_error("VexaOpenVpnService is not initialized");
  // Stays outside the try block on purpose: it throws when a tunnel is already up, and the failure
  // path below would tear that tunnel down.
  co_await _ensureNoStaleProcess();
  _resetDataUsageMetrics();
  connectionId_ = std::to_string(platform::Clock::current().wallNowMs());
  traceService("Connection id " + *connectionId_);
  // A copy is needed because a stop during one of the waits below resets connectionId_, while the
  // progress events must keep the same id.
  const std::string id = *connectionId_;

  // C++ does not allow co_await inside a catch block, so the exception is stored and the
  // asynchronous clean-up runs after the try statement.
  std::exception_ptr failure;
  try {
    _updateState(VexaOpenVpnState::connecting);
    auto& bus = *dependencies().bus;
    bus.emitVpnConnectionProgress(id, serverAlias, "initializing", 0.1);
    traceService("Creating OpenVPN working files");
    bus.emitVpnConnectionProgress(id, serverAlias, "configuring", 0.3);
    const std::string profilePath = co_await configSetup_->createConfigFile(serverAlias, config);
    remoteCount_ = VexaOpenVpnConfigSetup::countRemotes(config);
    // Three cases follow. Inline credentials are used from the profile, a certificate profile
    // without a user name and password gets none, and in the remaining case openvpn is told to
    // ask. A user name alone is enough for the last one.
    const bool inlineAuth = VpnConnectCredentialResolver::shouldDeferToInlineAuth(config, password);
    // Credentials are asked for only when the profile names auth-user-pass or
    // some were given: asked of a certificate profile, openvpn would end with
    // "could not read Auth username/password".
    const bool asksCredentials =
        !inlineAuth && (VpnConnectCredentialResolver::requiresClientUserPass(config) || !username.empty() ||
                        !password.empty());
    std::optional<VexaOpenVpnManagementCredentials> credentials;
    if (inlineAuth) {
      AppLogger::info("OpenVPN using inline auth-user-pass from profile (no external auth file)", "vpn");
    } else if (!asksCredentials) {
      AppLogger::info("OpenVPN profile asks for no credentials (certificate authentication)", "vpn");
    } else {
      // The credentials go to openvpn over the private management socket
      // when it asks; no file ever holds them.
      credentials = VexaOpenVpnManagementCredentials{username, password};
    }
    authFilePath_.reset();
    // Our own earlier child has ended by now, and its device went with it:
    // a device of our name that still exists belongs to another program.
    deviceForeign_ = OpenVpnSystemCommands::networkDeviceExists(VexaOpenVpnConfigSetup::kTunnelDevice);
    if (deviceForeign_) {
      AppLogger::warning(std::string("OpenVPN device ") + VexaOpenVpnConfigSetup::kTunnelDevice +
                             " is held by another program; it is left alone",
                         "vpn");
    } else {
      co_await VexaOpenVpnConfigSetup::clearConflictingRoutes();
    }
    AppLogger::info(asksCredentials
                        ? "OpenVPN starting process with config file (credentials over the management socket)"
                        : "OpenVPN starting process with config file (no credentials asked)",
                    "vpn");
    bus.emitVpnConnectionProgress(id, serverAlias, "connecting", 0.7);
    // The second argument is true for both cases in which openvpn must not ask: inline credentials
    // and a certificate profile without any.
    co_await _startOpenVpnProcess(profilePath, !asksCredentials, std::move(credentials));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      traceService(std::string("connectWithConfig failed: ") + e.what());
    } catch (...) {
      traceService("connectWithConfig failed");
    }
    co_await _wipeAuthFilesBestEffort();
    co_await _resetAfterConnectFailure();
    // The same exception is thrown again after the clean-up, so the caller learns the cause only
    // when the service is ready for another try.
    std::rethrow_exception(failure);
  }
}

// Ends an openvpn that an earlier run of the program left behind, found by its management socket.
// Returns false when there is nothing to end or when this service has a child of its own, which
// uses the same socket path.
platform::Task<bool> VexaOpenVpnService::endLeftoverRun() {
  if (vpnProcess_ || !configSetup_) co_return false;
  auto self = shared_from_this();
  const std::string socketPath = configSetup_->managementSocketPath();
  const bool ended = co_await VexaOpenVpnLeftover::end(socketPath, kStopGrace);
  // Asked again after the wait, because a connect may have started a child meanwhile and the
  // clean-up would remove the socket and log it is using.
  if (!ended || vpnProcess_) co_return ended;
  VexaOpenVpnCleanupScope scope;
  scope.managementSocketPath = socketPath;
  scope.logFilePath = configSetup_->logFilePath();
  std::weak_ptr<VexaOpenVpnService> weak = self;
  scope.childRunning = [weak] {
    auto s = weak.lock();
    return s && s->vpnProcess_ != nullptr;
  };
  co_await VexaOpenVpnCleanup::run(std::move(scope));
  co_return true;
}

// A connected tunnel is never replaced silently: the caller gets an error and has to disconnect
// first. A child in another state is a remainder and is killed.
platform::Task<void> VexaOpenVpnService::_ensureNoStaleProcess() {
  if (!vpnProcess_) co_return;
  if (state_ == VexaOpenVpnState::connected) throw std::runtime_error("VPN connection already established");
  AppLogger::info("Clearing stale OpenVPN process before reconnect (state=" + connectionState() + ")", "vpn");
  co_await forceDisconnect();
}

// With no child left, the state change and the clean-up are enough. Otherwise forceDisconnect()
// kills the child first and then does the same.
platform::Task<void> VexaOpenVpnService::_resetAfterConnectFailure() {
  _resetDataUsageMetrics();
  if (!vpnProcess_) {
    _updateState(VexaOpenVpnState::disconnected);
    co_await _cleanup();
  } else {
    co_await forceDisconnect();
  }
}

// Starts the child for a prepared profile and binds its callbacks to a new Attempt. The attempt
// becomes current before the first wait, so a stop during the start can be noticed afterwards.
platform::Task<void> VexaOpenVpnService::_startOpenVpnProcess(
    std::string configPath, bool inlineCredentials, std::optional<VexaOpenVpnManagementCredentials> credentials) {
  auto attempt = std::make_shared<Attempt>();
  // A stop asked before this child existed was for the run before it: the
  // state machine stops the engine after a failure, when that run's child
  // has already exited. Left set, it would have this child's own exit (a
  // refused password ends with 0) taken for a stop and its reason unsaid.
  manualDisconnect_ = false;
  attempt->connectionId = connectionId_.value_or("");
  // The runner starts the watchdog before it returns, so the idle time must already count from now
  // and not from the previous run.
  lastProgressAt_ = platform::Clock::current().monotonicNow();
  attempt->deviceForeign = deviceForeign_;
  attempt_ = attempt;
  lastAttempt_ = attempt;
  std::weak_ptr<VexaOpenVpnService> weak = weak_from_this();

  // The child's callbacks hold the attempt weakly: the attempt holds the child.
  std::weak_ptr<Attempt> weakAttempt = attempt;
  VexaOpenVpnStartRequest req;
  req.inlineCredentials = inlineCredentials;
  req.clearLogs = [this] { return configSetup_->clearOpenVpnLogs(); };
  req.configFilePath = configPath;
  attempt->managementSocketPath = configSetup_->managementSocketPath();
  req.managementSocketPath = attempt->managementSocketPath;
  req.markActivity = [weak] {
    if (auto s = weak.lock()) s->_markOpenVpnActivity();
  };
  req.connectingFallback = [weak, weakAttempt] {
    if (auto s = weak.lock(); s && s->_isCurrent(weakAttempt.lock())) s->_connectingFallback();
  };
  // The exit is the one event passed on for an attempt that is no longer current. The exit handler
  // sorts that case out with isCurrentChild.
  req.onExit = [weak, weakAttempt](int code) {
    auto a = weakAttempt.lock();
    if (auto s = weak.lock(); s && a) s->spawnHeld(s->_handleProcessExit(a, code));
  };
  req.onStderrLine = [weak, weakAttempt](const std::string& line) {
    if (auto s = weak.lock(); s && s->_isCurrent(weakAttempt.lock())) s->spawnHeld(s->streamHandler_->handleStderr(line));
  };
  // Output counts only while its attempt is the current one. Each line is handled in its own task,
  // which keeps the service alive.
  req.onStdoutLine = [weak, weakAttempt](const std::string& line) {
    if (auto s = weak.lock(); s && s->_isCurrent(weakAttempt.lock())) s->spawnHeld(s->streamHandler_->handleStdout(line));
  };
  req.programPath = openVpnPath_;
  req.profileDir = profileDir_;
  req.startFileMonitors = [weak, weakAttempt] {
    if (auto s = weak.lock(); s && s->_isCurrent(weakAttempt.lock())) s->_startFileMonitors();
  };
  req.startWatchdog = [weak, weakAttempt] {
    if (auto s = weak.lock(); s && s->_isCurrent(weakAttempt.lock())) s->_startStartupWatchdog();
  };

  std::shared_ptr<platform::ChildProcess> child;
  std::exception_ptr failure;
  try {
    child = co_await VexaOpenVpnProcessRunner::start(std::move(req));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      traceService(std::string("Failed to start OpenVPN process: ") + e.what());
    } catch (...) {
      // Non-standard throws carry no text to trace; the failure is handled below.
    }
    // A stop may already have removed this attempt, so attempt_ is emptied only if it still points
    // to it.
    if (_isCurrent(attempt)) attempt_.reset();
    _resetDataUsageMetrics();
    _updateState(VexaOpenVpnState::disconnected);
    std::rethrow_exception(failure);
  }
  attempt->child = child;
  // A stop during the start found no child to kill, because neither vpnProcess_ nor the attempt
  // held one yet. Killing it therefore falls to this place.
  if (!_isCurrent(attempt)) {
    // Stopped while the start was under way.
    attempt->endedByEngine = true;
    child->signalGroup(SIGKILL);
    co_return;
  }
  vpnProcess_ = child;
  // The three times start together, so time spent on preparing the launch does not count as idle
  // time of the process.
  processStartedAt_ = lastActivityAt_ = lastProgressAt_ = platform::Clock::current().monotonicNow();
  // openvpn waits on the management hold (and asks for the credentials
  // there), so the socket is joined right away, not once the tunnel is up.
  spawnHeld(_connectManagementSocket(attempt, std::move(credentials)));
}

// Joins the management socket of one attempt and feeds its events to the service. Without this
// connection the start hold is never released, so a failure here normally ends the attempt.
platform::Task<void> VexaOpenVpnService::_connectManagementSocket(
    std::shared_ptr<Attempt> attempt, std::optional<VexaOpenVpnManagementCredentials> credentials) {
  if (!managementClient_ || !_isCurrent(attempt)) co_return;
  std::weak_ptr<VexaOpenVpnService> weak = weak_from_this();
  VexaOpenVpnManagementCallbacks callbacks;
  callbacks.onState = [weak, attempt](const std::string& state, const std::string& detail) {
    if (auto s = weak.lock()) s->_onManagementState(attempt, state, detail);
  };
  callbacks.onAuthFailed = [weak, attempt](const std::string&) {
    if (auto s = weak.lock(); s && s->_isCurrent(attempt)) {
      AppLogger::error("OpenVPN authentication failed (credentials refused by the server)", "vpn");
      s->spawnHeld(s->_endAttempt(attempt, VexaOpenVpnStreamHandler::kAuthFailedText));
    }
  };
  callbacks.onEchoToMask = [weak] {
    if (auto s = weak.lock(); s && s->configSetup_) s->configSetup_->maskCommandEchoes();
  };
  // The callbacks must be in place before connect(), because the first states and prompts may
  // follow at once. Setting them also replaces those of the previous attempt.
  managementClient_->setCallbacks(std::move(callbacks));
  const std::string socketPath = attempt->managementSocketPath;
  const bool ok = co_await managementClient_->connect(socketPath, std::move(credentials), attempt->managementCancel);
  // The connect can take up to 15 s. If the attempt was stopped or replaced by then, the result
  // concerns nobody and must not end a newer run.
  if (!_isCurrent(attempt)) co_return;
  if (ok) {
    traceService("OpenVPN management connected on " + socketPath);
    co_return;
  }
  traceService("OpenVPN management unavailable — falling back to status file metrics");
  // Only a live child that is still connecting is ended. If the tunnel has already been seen as up
  // by another way, it goes on with the counts from the status file.
  if (state_ == VexaOpenVpnState::connecting && vpnProcess_ && vpnProcess_->isRunning()) {
    // openvpn holds its start until the hold is released over management.
    AppLogger::error("OpenVPN management interface did not answer; ending the attempt", "vpn");
    co_await _endAttempt(attempt, kManagementUnavailableText);
  }
}

// Turns openvpn's own state names into the service's states. Each notice counts as activity, but
// only some count as progress and so extend the start limit.
void VexaOpenVpnService::_onManagementState(const std::shared_ptr<Attempt>& attempt, const std::string& state,
                                            const std::string& detail) {
  if (!_isCurrent(attempt) || attempt->ending) return;
  _markOpenVpnActivity();
  if (state == "CONNECTED") {
    _markProgress();
    attempt->reconnecting = false;
    // The log or status monitor may have noticed the tunnel first; then nothing is left to
    // announce.
    if (state_ != VexaOpenVpnState::connected) {
      traceService("VPN connection detected via management state");
      _onTunnelUp();
    }
  } else if (state == "WAIT" || state == "AUTH" || state == "GET_CONFIG" || state == "ASSIGN_IP") {
    // Only the first of each moves the attempt on: openvpn retrying a remote
    // that never answers goes through them again and again.
    if (attempt->progressSeen.insert(state).second) _markProgress();
  } else if (state == "RECONNECTING") {
    // Only a tunnel that was up gets a new time limit. During the start a reconnect is one more
    // try within the limit already running, so endless retries cannot stretch it.
    if (state_ == VexaOpenVpnState::connected) {
      AppLogger::warning("OpenVPN is reconnecting (" + detail + ")", "vpn");
      attempt->reconnecting = true;
      _updateState(VexaOpenVpnState::connecting);
      // The tunnel must be back within the start limit, or it is lost.
      _markProgress();
      // The earlier watchdog was cancelled when the tunnel came up. The state has to be connecting
      // by now, because the watchdog treats connected as its sign to stop.
      _startStartupWatchdog();
    }
  } else if (state == "EXITING") {
    AppLogger::info("OpenVPN is exiting (" + detail + ")", "vpn");
  }
}

// Ends an attempt and says why. The state goes to disconnected first and the text comes after the
// clean-up, so listeners never get the error of a run that still looks alive. An empty text ends
// the run without an error.
platform::Task<void> VexaOpenVpnService::_endAttempt(std::shared_ptr<Attempt> attempt, std::string errorText) {
  if (!_isCurrent(attempt)) co_return;
  _resetDataUsageMetrics();
  _updateState(VexaOpenVpnState::disconnected);
  co_await _cleanup();
  if (!errorText.empty()) _reportError(errorText);
}

// Reached from the management state and from both file monitors, whichever sees the tunnel first.
// A second report leaves the state unchanged.
void VexaOpenVpnService::_onTunnelUp() {
  if (_runEnding()) {
    traceService("Tunnel-up report of an ending run ignored");
    return;
  }
  _updateState(VexaOpenVpnState::connected);
  _startUsageTracking();
}

// Only the first text of a run is published. A refused password, for example, can show up in the
// management socket, in the log and in the exit message, and the user should see it once.
void VexaOpenVpnService::_reportError(const std::string& text) {
  if (lastAttempt_) {
    if (lastAttempt_->errorReported) {
      traceService("Further error text of the same run not reported: " + text);
      return;
    }
    lastAttempt_->errorReported = true;
  }
  statusController_.add(VpnStatusUpdate::ofError(text));
}

// Runs 250 ms after the start. It must not touch a run that is already up, stopped or ending,
// hence the checks.
void VexaOpenVpnService::_connectingFallback() {
  if (vpnProcess_ && !_runEnding() && state_ != VexaOpenVpnState::connected &&
      state_ != VexaOpenVpnState::disconnected) {
    traceService("Fallback: Ensuring state is set to connecting");
    _updateState(VexaOpenVpnState::connecting);
  }
}

// Takes the state names used by the handlers and passes them to the typed overload. An unknown
// name changes nothing.
void VexaOpenVpnService::_updateState(const std::string& state) {
  if (auto parsed = parseVexaOpenVpnState(state)) _updateState(*parsed);
  else traceService("Unknown state ignored: " + state);
}

bool VexaOpenVpnService::_runEnding() const { return attempt_ && attempt_->ending; }

void VexaOpenVpnService::_updateState(VexaOpenVpnState state) {
  // Comes before the comparison below, so the run is marked as ending even when the state already
  // is disconnected.
  if (state == VexaOpenVpnState::disconnected && attempt_) attempt_->ending = true;
  if (state == state_) return;
  const std::string old(toString(state_));
  state_ = state;
  const std::string text(toString(state));
  if (state == VexaOpenVpnState::connected && attempt_) attempt_->wasConnected = true;
  // state_ is assigned before the event goes out, so a listener that asks the service gets the new
  // state.
  stateController_.add(text);
  traceService("State " + old + " -> " + text);
  AppLogger::info("OpenVPN state transition: " + old + " -> " + text +
                      " (connectionId: " + connectionId_.value_or("unknown") + ")",
                  "vpn");
  // Both states finish the start phase, so its watchdog and file monitors are no longer needed.
  // The wipe runs as a separate task, because this method cannot wait.
  if (state == VexaOpenVpnState::connected || state == VexaOpenVpnState::disconnected) {
    watchdog_.cancel();
    fileMonitor_.dispose();
    spawnHeld(_wipeAuthFilesBestEffort());
  }
}

void VexaOpenVpnService::_markOpenVpnActivity() { lastActivityAt_ = platform::Clock::current().monotonicNow(); }

// Kept apart from activity, because the watchdog measures from this time. An openvpn that keeps
// logging retries is active but makes no progress, and it still has to time out.
void VexaOpenVpnService::_markProgress() { lastProgressAt_ = platform::Clock::current().monotonicNow(); }

void VexaOpenVpnService::_resetDataUsageMetrics() {
  if (pathsReady_ && usageTracker_) usageTracker_->resetMetrics();
}

// Chooses the source of the byte counts once per call: pushed over the management socket if it is
// connected, otherwise read from the status file.
void VexaOpenVpnService::_startUsageTracking() {
  if (!pathsReady_ || _runEnding()) return;
  const bool countsPushed = managementClient_ && managementClient_->isConnected();
  usageTracker_->start(countsPushed);
  if (countsPushed) {
    // Not forced, so a request sent less than 3 s ago is not repeated.
    managementClient_->enableByteCount();
    traceService("OpenVPN management bytecount enabled");
  } else {
    traceService("OpenVPN management unavailable — falling back to status file metrics");
  }
}

void VexaOpenVpnService::_startTapHealthMonitoring() {
  if (tapMonitor_) tapMonitor_->startHealthMonitoring();
}

void VexaOpenVpnService::_stopTapHealthMonitoring() {
  if (tapMonitor_) tapMonitor_->stopHealthMonitoring();
}

// Because of --log-append openvpn writes to its log file, not to the pipes, so the lines read
// there go through the same handler as stderr. The tunnel can be recognised as up from either
// file.
void VexaOpenVpnService::_startFileMonitors() {
  std::weak_ptr<VexaOpenVpnService> weak = weak_from_this();
  auto stateGetter = [this] { return connectionState(); };
  auto onConnected = [weak] {
    if (auto s = weak.lock()) s->_onTunnelUp();
  };
  fileMonitor_.startLogMonitoring(
      stateGetter, [this] { _markOpenVpnActivity(); }, onConnected,
      [weak](std::string line) -> platform::Task<void> {
        auto s = weak.lock();
        // The monitor expects a task in any case, so a finished one is returned when the service
        // is gone.
        if (!s || !s->streamHandler_) return []() -> platform::Task<void> { co_return; }();
        return holdWhile(s, s->streamHandler_->handleStderr(std::move(line)));
      },
      profileDir_);
  fileMonitor_.startStatusMonitoring(stateGetter, onConnected,
                                     [weak] {
                                       auto s = weak.lock();
                                       if (!s || !s->attempt_) return;
                                       // The empty text ends the run without reporting an error.
                                       s->spawnHeld(s->_endAttempt(s->attempt_, ""));
                                     },
                                     profileDir_);
}

// Guards both the start and a reconnect. It gives up when the state is connected or disconnected,
// and it measures idle time from the last progress.
void VexaOpenVpnService::_startStartupWatchdog() {
  std::weak_ptr<VexaOpenVpnService> weak = weak_from_this();
  watchdog_.start([this] { return state_ == VexaOpenVpnState::connected || state_ == VexaOpenVpnState::disconnected; },
                  [this] { return lastProgressAt_; },
                  [weak](int idle) {
                    if (auto s = weak.lock()) s->_onWatchdogInactivity(idle);
                  },
                  [this] { return processStartedAt_; });
}

// Two outcomes: a tunnel that did not come back is reported as a lost connection, while a start
// that stalled goes to disconnected with no text from here. In both, endedByEngine is set before
// the signal, so the exit handler takes the coming exit as expected.
void VexaOpenVpnService::_onWatchdogInactivity(int idleSeconds) {
  if (attempt_ && attempt_->reconnecting) {
    AppLogger::error("OpenVPN did not recover within " + std::to_string(idleSeconds) +
                         "s after reconnecting; the tunnel is lost",
                     "vpn");
    attempt_->endedByEngine = true;
    if (vpnProcess_) {
      try {
        vpnProcess_->terminate();
      } catch (...) {
        // The process may already be gone; its exit is handled by the process watcher.
      }
    }
    spawnHeld(_endAttempt(attempt_, VexaOpenVpnProcessExitHandler::kConnectionLostText));
    return;
  }
  AppLogger::error("OpenVPN start watchdog triggered after " + std::to_string(idleSeconds) + "s of inactivity", "vpn");
  if (vpnProcess_) {
    if (attempt_) attempt_->endedByEngine = true;
    try {
      vpnProcess_->terminate();
    } catch (...) {
      // The process may already be gone; its exit is handled by the process watcher.
    }
  }
  _resetDataUsageMetrics();
  _updateState(VexaOpenVpnState::disconnected);
  // The clean-up kills the child if it has not reacted to the signal above, so nothing has to wait
  // for it here.
  spawnHeld(_cleanup());
}

platform::Task<void> VexaOpenVpnService::disconnect() { return _stopProcess(true); }

platform::Task<void> VexaOpenVpnService::forceDisconnect() { return _stopProcess(false); }

// Shared body of both stops. A graceful stop sends SIGTERM, waits for kStopGrace and falls back to
// SIGKILL; a forced stop begins with SIGKILL. The clean-up follows in each case, even without a
// child or after a failed signal.
platform::Task<void> VexaOpenVpnService::_stopProcess(bool graceful) {
  traceService(graceful ? "Disconnecting OpenVPN" : "Force-disconnecting OpenVPN");
  manualDisconnect_ = true;
  // Set before the first wait, so output arriving while the child shuts down can no longer change
  // the state.
  if (attempt_) attempt_->ending = true;
  connectionId_.reset();
  // openvpn drops its routes (the IPv6 block among them) as soon as it has
  // the signal, long before its exit is seen here: "connected" ends now.
  if (state_ == VexaOpenVpnState::connected) _updateState(VexaOpenVpnState::disconnected);
  // The local copy keeps the child alive through the waits, during which the exit handler's
  // clean-up may empty vpnProcess_.
  if (auto child = vpnProcess_) {
    if (attempt_) attempt_->endedByEngine = true;
    try {
      if (graceful) {
        traceService("Sending SIGTERM to OpenVPN (pid " + std::to_string(child->pid()) + ")");
        child->terminate();
        auto code = co_await waitAtMost(child, kStopGrace);
        if (!code) {
          traceService("OpenVPN did not exit gracefully; sending SIGKILL");
          child->signalGroup(SIGKILL);
          co_await waitAtMost(child, kKillGrace);
          code = -1;
        }
        traceService("OpenVPN exit code: " + std::to_string(*code));
      } else {
        traceService("Sending SIGKILL to OpenVPN (pid " + std::to_string(child->pid()) + ")");
        child->signalGroup(SIGKILL);
        auto code = co_await waitAtMost(child, kKillGrace);
        if (!code) traceService("OpenVPN may still be running after SIGKILL");
      }
    } catch (const std::exception& e) {
      traceService(std::string(graceful ? "Stopping OpenVPN failed: " : "Killing OpenVPN failed: ") + e.what());
    }
    // Cleared only if it is still the same child, so one started during the wait is not lost.
    if (vpnProcess_ == child) vpnProcess_.reset();
  }
  _resetDataUsageMetrics();
  _updateState(VexaOpenVpnState::disconnected);
  co_await _cleanup();
  traceService(graceful ? "Disconnect finished" : "Force disconnect finished");
}

// The common end of each run. It can be called again without harm to the members it empties, since
// a second call finds neither attempt nor child. The child is ended before its profile, device and
// routes are removed, because it uses them until then.
platform::Task<void> VexaOpenVpnService::_cleanup() {
  if (pathsReady_ && usageTracker_) usageTracker_->stop();
  co_await _wipeAuthFilesBestEffort();
  if (managementClient_) co_await managementClient_->disconnect();
  // Taking the attempt out of the service is what makes late callbacks of this run recognisable as
  // outdated.
  auto attempt = std::exchange(attempt_, nullptr);
  if (attempt) attempt->managementCancel.cancel();
  _stopTapHealthMonitoring();
  fileMonitor_.dispose();
  auto child = std::exchange(vpnProcess_, nullptr);
  // _stopProcess() empties vpnProcess_ even when the child survived its signals. The attempt still
  // knows the child, so it gets another SIGKILL here.
  if (!child && attempt) child = attempt->child;
  connectionId_.reset();
  if (child && child->isRunning()) {
    if (attempt) attempt->endedByEngine = true;
    try {
      child->signalGroup(SIGKILL);
      co_await waitAtMost(child, kKillGrace);
    } catch (...) {
      // A child that already exited cannot be signalled; teardown goes on.
    }
  }
  // Without finished path setup there are no files to remove.
  if (!configSetup_) co_return;
  // The tunnel has ended (stop, failure, exit): its profile goes with it.
  configSetup_->removeWorkingProfiles();
  // An echo whose confirmation never arrived (openvpn ended or the socket
  // closed right after the command) is masked now that openvpn is done.
  configSetup_->maskCommandEchoes();
  std::weak_ptr<VexaOpenVpnService> weak = weak_from_this();
  VexaOpenVpnCleanupScope scope;
  // Device and routes are swept only after a run of ours that made them.
  scope.sweepDevice = attempt && !attempt->deviceForeign;
  // With no attempt there was no run to tidy up after, so the socket and log paths stay unset and
  // the device is not swept.
  if (attempt) {
    scope.managementSocketPath = attempt->managementSocketPath;
    scope.logFilePath = configSetup_->logFilePath();
  }
  // Asked during the sweep, so a child started in the meantime can be noticed. The weak pointer
  // keeps the sweep from prolonging the service's life.
  scope.childRunning = [weak] {
    auto s = weak.lock();
    return s && s->vpnProcess_ && s->vpnProcess_->isRunning();
  };
  co_await VexaOpenVpnCleanup::run(std::move(scope));
}

platform::Task<void> VexaOpenVpnService::_wipeAuthFilesBestEffort() {
  if (!pathsReady_ || !configSetup_) co_return;
  // The path is taken out first, so two wipes running at once do not both work on it.
  auto path = std::exchange(authFilePath_, std::nullopt);
  try {
    co_await configSetup_->wipeAuthFiles(path);
  } catch (...) {
    // The wipe traces its own failures, and every later wipe sweeps the whole profile folder.
  }
}

// Looks for the reason of an exit in openvpn's log. Only codes 0 and 1 are examined; an empty
// result tells the exit handler to use its general text, or to stay silent for code 0.
platform::Task<std::optional<std::string>> VexaOpenVpnService::_resolveExitErrorMessage(int code) {
  if (code != 1 && code != 0) co_return std::nullopt;
  try {
    const std::string path = (fs::path(profileDir_) / VexaOpenVpnConfigSetup::kLogFileName).string();
    if (profileDir_.empty() || !fs::exists(path)) co_return std::nullopt;
    std::vector<std::string> lines;
    std::ifstream f(path);
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    const std::size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
    // Reads from the newest line backwards and stops at the first match, so the latest reason
    // wins. With 100 lines from is 60, and the loop visits the indexes 99 down to 60.
    for (std::size_t i = lines.size(); i-- > from;) {
      const std::string& line = lines[i];
      if (VexaOpenVpnLogParser::isTunnelDeviceBusy(line))
        co_return std::string(VexaOpenVpnStreamHandler::kDeviceBusyText);
      if (code == 1 && VexaOpenVpnLogParser::isLinuxTunPermissionFailure(line))
        co_return std::string(
            "VPN requires network privileges on Linux. Run: sudo setcap cap_net_admin+ep ~/.local/nelvo/openvpn");
      // The exit handler also asks after code 0, because openvpn can end normally after a refused
      // login. The wording depends on the code.
      if (line.find("AUTH_FAILED") != std::string::npos)
        co_return code == 1 ? std::string("Authentication failed - please check your credentials and try again.")
                            : std::string(VexaOpenVpnStreamHandler::kAuthFailedText);
    }
  } catch (...) {
    // An unreadable log gives no specific reason; the generic one below applies.
  }
  co_return std::nullopt;
}

platform::Task<void> VexaOpenVpnService::refreshUsageStats() {
  if (!pathsReady_ || !usageTracker_) co_return;
  co_await usageTracker_->_updateUsageStats();
}

void VexaOpenVpnService::restartUsageTrackingIfNeeded() {
  if (pathsReady_ && usageTracker_) usageTracker_->restartIfNeeded();
}

// The child is marked as ended by the engine before it is killed, so its exit is not reported as
// an error. The streams are closed last, after the clean-up has finished.
platform::Task<void> VexaOpenVpnService::dispose() {
  traceService("Disposing VexaOpenVpnService");
  if (vpnProcess_ && attempt_) attempt_->endedByEngine = true;
  co_await _cleanup();
  VexaOpenVpnConfigSetup::releaseManagementSocketDirectory();
  stateController_.close();
  statusController_.close();
}

// Copies the facts about the attempt before the handler runs, because its clean-up removes the
// attempt from the service and the comparison would then fail.
platform::Task<void> VexaOpenVpnService::_handleProcessExit(std::shared_ptr<Attempt> attempt, int code) {
  VexaOpenVpnExitContext ctx;
  ctx.exitCode = code;
  ctx.isCurrentChild = _isCurrent(attempt);
  ctx.endedByEngine = attempt->endedByEngine;
  ctx.wasConnected = attempt->wasConnected;
  if (!processExitHandler_) co_return;
  co_await processExitHandler_->handle(ctx);
}

}  // namespace nelvo
