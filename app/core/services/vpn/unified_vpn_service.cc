/*
 * Wires the VPN collaborators to one shared runtime record through callbacks and runs their
 * lifecycle. Stage reports from the connect, disconnect, timer and progression parts go into the
 * state controller, whose own callbacks come back here to change runtime_, commit it to the store
 * and tell listeners. The constructor builds most parts, but the connection flow and the two
 * coordinators come from the first pass of initialize(), so that has to run before connectVpn() or
 * disconnectVpn(). The long-running coroutines hold an alive token and stop once it has expired,
 * because the service may be destroyed while they are suspended.
 */
#include "core/services/vpn/unified_vpn_service.h"

#include "core/events/app_event_bus.h"
#include "core/services/auth/auth_service.h"
#include "core/services/vpn/optimized_connection_flow_service.h"
#include "core/services/platform_vpn/platform_vpn_service.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/unified_vpn_connect_attempt_controller.h"
#include "core/services/vpn/unified_vpn_managed_status.h"
#include "core/services/vpn/unified_vpn_state_progression.h"
#include "core/services/vpn/unified_vpn_ui_bridge.h"
#include "core/services/vpn/vpn_connect_coordinator.h"
#include "core/services/vpn/vpn_connection_context.h"
#include "core/services/vpn/vpn_connection_duration_ticker.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/services/vpn/vpn_disconnect_coordinator.h"
#include "core/services/vpn/vpn_lifecycle_timers.h"
#include "core/services/vpn/vpn_runtime_connection_duration.h"
#include "core/services/vpn/vpn_state_controller.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "core/utils/text_utils.h"
#include "platform/async/attempt.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"

namespace nelvo {

namespace {
constexpr const char* kUnifiedVpnServiceCategory = "vpn";
using S = VpnConnectionState;
}  // namespace

// The match is exact and case-sensitive: "user_cancel" counts, "User" does not.
bool UnifiedVpnService::isUserDisconnectOrigin(const std::string& origin) {
  return origin == "user" || origin == "user_cancel";
}

bool UnifiedVpnService::shouldSuppressReconnectAfterDisconnect(const std::optional<std::string>& origin) {
  // A missing or empty origin gives false. So does "force", the origin forceDisconnect() records,
  // because it is neither a user origin nor one of the three session endings listed below.
  if (!origin || origin->empty()) return false;
  return isUserDisconnectOrigin(*origin) || *origin == "fcm_session_expired" || *origin == "session_lease_expired" ||
         *origin == "session_lease_quota";
}

// No pointer in the dependencies may be null: all but platformVpn are dereferenced in this
// initialiser list, and platformVpn is dereferenced further down. Only platformVpn is shared; the
// objects bound as references must outlive the service.
UnifiedVpnService::UnifiedVpnService(Dependencies d)
    : persistence_(*d.preferences),
      platformVpn_(d.platformVpn),
      configCache_(*d.configCache),
      locks_(*d.locks),
      bus_(*d.bus),
      stateStore_(*d.stateStore),
      auth_(*d.auth),
      lease_(*d.lease) {
  // The kill switch reads the connected server through the context; it
  // reads nothing once this service is gone.
  VpnConnectionContext::selectedServerProvider = [this, alive = alive_.token()]() -> std::optional<Server> {
    if (alive.expired()) return std::nullopt;
    return runtime_.connectedServer;
  };
  // Build order matters. uiBridge_ and lifecycleTimers_ must exist before connectAttempt_, which
  // takes both by reference. The lambdas look up their members when they are called, so they may
  // name parts built further down, such as stateController_, but a call made before the
  // constructor ends could meet a null pointer.
  uiBridge_ = std::make_unique<UnifiedVpnUiBridge>(
      runtime_, [this](std::string message) { return _handleConnectionError(std::move(message)); },
      [this] { return runtime_.connectionState; });

  UnifiedVpnStateProgression::Hooks hooks;
  hooks.handleVpnStateChange = [this](VpnStage stage, std::string origin) {
    _handleVpnStateChange(stage, std::move(origin));
  };
  hooks.updateConnectionState = [this](VpnConnectionState state) { _updateConnectionState(state); };
  hooks.notifyListeners = [this] { notifyListeners(); };
  hooks.isActuallyConnected = [this] { return isActuallyConnected(); };
  stateProgression_ = std::make_unique<UnifiedVpnStateProgression>(runtime_, locks_, *platformVpn_, std::move(hooks));

  VpnLifecycleCallbacks lifecycle;
  lifecycle.isActuallyConnected = [this] { return isActuallyConnected(); };
  lifecycle.isUserConnectInProgress = [this] { return stateProgression_->isUserConnectInProgress(); };
  lifecycle.shouldAllowProgressionDuringTeardown = [this] {
    return stateProgression_->shouldAllowProgressionDuringTeardown();
  };
  lifecycle.handleVpnStateChange = [this](VpnStage stage, std::string origin) {
    _handleVpnStateChange(stage, std::move(origin));
  };
  lifecycle.handleConnectionError = [this](std::string message) { return _handleConnectionError(std::move(message)); };
  lifecycle.addRecentError = [this](std::string type, std::string message) { _addRecentError(type, message); };
  lifecycle.saveMetrics = [this] { return _saveMetrics(); };
  lifecycle.saveConnectionHistory = [this] { return _saveConnectionHistory(); };
  lifecycle.ensureConnectionDurationTicker = [this] { _ensureConnectionDurationTicker(); };
  lifecycleTimers_ =
      std::make_unique<VpnLifecycleTimers>(runtime_, locks_, *platformVpn_, metrics_, std::move(lifecycle));

  connectAttempt_ = std::make_unique<UnifiedVpnConnectAttemptController>(
      runtime_, *uiBridge_, *lifecycleTimers_, [this](VpnConnectionState state) { _updateConnectionState(state); },
      [this] {
        // Commits before notifying, so that a listener which reads the store finds the flags the
        // attempt has just changed.
        commitStore();
        notifyListeners();
      });

  durationTicker_ = std::make_unique<VpnConnectionDurationTicker>([this] { return getConnectionDurationAsDuration(); });

  VpnStateCallbacks callbacks;
  callbacks.updateConnectionState = [this](VpnConnectionState state) { _updateConnectionState(state); };
  callbacks.updateAnimationState = [this](bool animating) { uiBridge_->updateAnimationState(animating); };
  callbacks.updateErrorState = [this](std::optional<std::string> message) { uiBridge_->updateErrorState(message); };
  callbacks.notifyListeners = [this] { notifyListeners(); };
  callbacks.persistState = [this] { _persistState(); };
  callbacks.cancelConnectionTimeout = [this] { lifecycleTimers_->cancelConnectionTimeout(); };
  callbacks.markHasEverConnectedVpn = [this] { _markHasEverConnectedVpn(); };
  callbacks.restartConnectionDurationTicker = [this] { _restartConnectionDurationTicker(); };
  // Built last, when the parts its callbacks use are in place. commitStore() goes through this
  // object, so no state can be committed before this point.
  stateController_ = std::make_unique<VpnStateController>(std::move(callbacks), bus_, locks_, *platformVpn_, runtime_,
                                                          d.collaborators, stateStore_);
}

UnifiedVpnService::~UnifiedVpnService() {
  // Expires the tokens first: a coroutine that resumes from here on returns instead of touching a
  // service that is being destroyed.
  alive_.reset();
  if (stateController_) stateController_->disposeListeners();
}

// ---------------------------------------------------------------------------
// Lifecycle.

ServiceMetadata& UnifiedVpnService::metadata() {
  // Each call builds the metadata afresh in the same member, so changes a caller made through an
  // earlier reference are dropped.
  metadata_.emplace("UnifiedVpnService", ServiceType::of<UnifiedVpnService>(), ServicePriority::high,
                    std::vector<ServiceType>{ServiceType::of<PlatformVpnService>(),
                                             ServiceType::of<StandardizedConfigCacheService>(),
                                             ServiceType::of<UnifiedLockService>()});
  // Thirty seconds leaves room for the first pass, whose synchronisation alone may take up to
  // kInitialSyncLimit (5 s) after the leftover tunnel has been ended.
  metadata_->initializationTimeout = platform::Millis(30000);
  metadata_->isRequired = false;
  metadata_->version = "1.0.0";
  return *metadata_;
}

platform::Task<void> UnifiedVpnService::initialize() {
  // This test has to come before the one on isInitialized. The first pass sets that flag halfway,
  // before it waits for the tunnel cleanup and the synchronisation, so a second caller testing it
  // first would start a reconcile in the middle of the pass.
  if (firstPassDone_) {
    // The local copy keeps the completer alive while this caller waits, since the first caller
    // resets the member before completing it.
    auto running = firstPassDone_;
    co_await running->wait();
    co_return;
  }
  if (runtime_.isInitialized) {
    co_await reconcileWithPlatformAfterForeground();
    co_return;
  }
  auto done = std::make_shared<platform::Completer<void>>();
  firstPassDone_ = done;
  platform::AliveToken alive = alive_.token();
  co_await firstPass(this, alive);
  // The member may be touched only while the service lives, but `done` is local and is completed
  // either way, so waiting callers are released even if the service went away during the pass.
  if (!alive.expired()) firstPassDone_.reset();
  done->complete();
}

// The token is taken by value and so lives in the coroutine's own frame, where it can still be
// asked after the service is gone.
platform::Task<void> UnifiedVpnService::firstPass(UnifiedVpnService* self, platform::AliveToken alive) {
  auto& r = self->runtime_;
  const auto started = platform::Clock::current().monotonicNow();
  // Both try blocks below store their exception here, and one block at the end handles either. A
  // failure in the first block also skips the tunnel cleanup, the synchronisation and the timers.
  std::exception_ptr failure;
  try {
    self->metrics_.initializeDefaults();
    self->metrics_.loadFromPersistence(self->persistence_);
    if (auto snapshot = self->persistence_.loadConnectionState()) {
      VpnPersistenceAdapter::applyConnectionState(r, ImproperLaunchVpnRecovery::sanitizePersistedSnapshot(*snapshot));
      self->commitStore();
    }
    self->hasEverConnectedVpn_ = self->persistence_.loadHasEverConnectedVpn();
    // Cleared after the snapshot is applied, so a new run starts with no disconnect under way,
    // whatever was restored.
    r.isDisconnecting = false;
    r.isForceDisconnecting = false;
    self->commitStore();
    // Created before the coordinators, because both take it by reference.
    self->optimizedConnectionFlow_ = std::make_unique<OptimizedConnectionFlowService>();
    VpnConnectCallbacks connect;
    connect.canConnect = [self] { return self->canConnect(); };
    connect.isActuallyConnected = [self] { return self->isActuallyConnected(); };
    connect.synchronizeWithActualState = [self] { return self->synchronizeWithActualState(); };
    connect.updateConnectionState = [self](VpnConnectionState state) { self->_updateConnectionState(state); };
    connect.handleVpnStateChange = [self](VpnStage stage, std::string origin) {
      self->_handleVpnStateChange(stage, std::move(origin));
    };
    connect.handleConnectionError = [self](std::string message) {
      return self->_handleConnectionError(std::move(message));
    };
    connect.disconnectVpn = [self](bool force, std::optional<std::string> origin) {
      return self->disconnectVpn(force, std::move(origin));
    };
    connect.abortConnectAttempt = [self](std::string reason) { self->connectAttempt_->abortConnectAttempt(reason); };
    connect.resetConnectAttemptFlags = [self](std::string reason) {
      self->connectAttempt_->resetConnectAttemptFlags(reason);
      self->commitStore();
    };
    connect.startConnectionTimeout = [self] { self->lifecycleTimers_->startConnectionTimeout(); };
    connect.commitState = [self] { self->commitStore(); };
    self->connectCoordinator_ = std::make_unique<VpnConnectCoordinator>(
        std::move(connect), self->configCache_, self->locks_, *self->optimizedConnectionFlow_, *self->platformVpn_, r,
        &self->stateStore_, self->auth_);
    VpnDisconnectCallbacks disconnect;
    disconnect.isActuallyConnected = [self] { return self->isActuallyConnected(); };
    disconnect.handleVpnStateChange = [self](VpnStage stage, std::string origin) {
      self->_handleVpnStateChange(stage, std::move(origin));
    };
    disconnect.commitState = [self] { self->commitStore(); };
    self->disconnectCoordinator_ = std::make_unique<VpnDisconnectCoordinator>(
        r, self->locks_, *self->platformVpn_, *self->optimizedConnectionFlow_, self->lease_, std::move(disconnect));
    // The flow's callbacks keep this raw pointer. stateProgression_ is declared before
    // optimizedConnectionFlow_ and is therefore destroyed after it, so the pointer stays valid for
    // as long as the flow exists.
    auto* progression = self->stateProgression_.get();
    self->optimizedConnectionFlow_->initialize(
        [progression] { return progression->handleEarlyConnectionDetected(); },
        [progression](std::string stage) { return progression->updateVpnStateOptimizedString(std::move(stage)); },
        [progression] { return progression->handleTapAdapterReady(); });
    // Listeners are attached only now that both coordinators and the flow exist.
    self->stateController_->setupListeners();
    r.isInitialized = true;
    self->commitStore();
    // The recorded time covers loading and wiring only; ending a leftover tunnel and the first
    // synchronisation come later and are not counted.
    self->metrics_.recordInitialization(
        std::chrono::duration_cast<std::chrono::microseconds>(platform::Clock::current().monotonicNow() - started));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    // A tunnel our previous run left behind (the program was killed) would
    // carry traffic while the screens say "disconnected", and would hold the
    // tunnel device so that the next connect fails: it ends before the
    // first synchronisation, so that the pass sees the engine's true state.
    co_await endLeftover(self);
    if (alive.expired()) co_return;
    // The limit bounds only the synchronisation, not endLeftover() above. initialSync() gets its
    // own token because it can still be running after the limit has passed here.
    auto synced = co_await platform::attempt(platform::withTimeout(initialSync(self, alive), kInitialSyncLimit));
    if (alive.expired()) co_return;
    (void)synced;  // reaching the limit is no failure: the pass goes on by itself
    // Set even when the limit was reached, so anyone waiting for the first synchronisation is held
    // up by it for about five seconds at most.
    r.isInitialSyncComplete = true;
    self->commitStore();
    self->notifyListeners();
    try {
      self->lifecycleTimers_->startSyncTimer();
      self->lifecycleTimers_->startHealthCheckTimer();
      self->lifecycleTimers_->startMetricsTimer();
      // The state may already be connected after the restore or the synchronisation, and
      // _updateConnectionState() only ever stops the ticker, so it is started here.
      if (r.connectionState == S::connected) self->durationTicker_->ensureRunning();
      AppLogger::info("UnifiedVpnService initialized", kUnifiedVpnServiceCategory);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    const std::string text = errorText(failure);
    AppLogger::error("UnifiedVpnService initialization failed: " + text, kUnifiedVpnServiceCategory);
    self->_addRecentError("Initialization failed", text);
    // A failed pass still counts as initialised: checkHealth() stops answering critical, and the
    // next initialize() reconciles instead of repeating the pass. The failure stays visible as a
    // recent error.
    r.isInitialized = true;
    r.isInitialSyncComplete = true;
    self->commitStore();
    self->notifyListeners();
  }
}

platform::Task<void> UnifiedVpnService::initialSync(UnifiedVpnService* self, platform::AliveToken alive) {
  // The error is caught and recorded here rather than passed on, because the caller ignores the
  // result and may have stopped waiting by then.
  auto pass = co_await platform::attempt(self->synchronizeWithActualState());
  if (alive.expired() || pass) co_return;
  const std::string text = errorText(pass.error());
  AppLogger::error("State synchronization failed: " + text, kUnifiedVpnServiceCategory);
  self->_addRecentError("State synchronization failed", text);
}

platform::Task<void> UnifiedVpnService::endLeftover(UnifiedVpnService* self) {
  // A failure is only logged, so it does not keep the pass from synchronising with whatever the
  // engine reports. Nothing of the service is used after the wait, which is why no token is
  // needed.
  auto ended = co_await platform::attempt(self->platformVpn_->endLeftoverTunnel());
  if (!ended) AppLogger::warning("Ending the previous run's tunnel failed: " + errorText(ended.error()), kUnifiedVpnServiceCategory);
}

platform::Task<void> UnifiedVpnService::reconcileWithPlatformAfterForeground() {
  try {
    // Detaching first keeps a repeated call from leaving two sets of listeners. If either step
    // throws, the synchronisation below still runs.
    stateController_->disposeListeners();
    stateController_->setupListeners();
  } catch (...) {
    AppLogger::warning("Failed to reattach VPN listeners on foreground: " + errorText(std::current_exception()),
                       kUnifiedVpnServiceCategory);
  }
  platform::AliveToken alive = alive_.token();
  auto synced = co_await platform::attempt(platform::withTimeout(synchronizeWithActualState(), kInitialSyncLimit));
  if (alive.expired()) co_return;
  if (!synced) {
    bool timedOut = false;
    try {
      // Rethrowing is how the stored exception's type is found out. Reaching the time limit passes
      // silently; other failures are logged.
      std::rethrow_exception(synced.error());
    } catch (const platform::TimeoutError&) {
      timedOut = true;
    } catch (...) {
      // Any other failure is logged as a failed sync below.
    }
    if (!timedOut) AppLogger::warning("Foreground VPN sync failed: " + errorText(synced.error()), kUnifiedVpnServiceCategory);
  }
  // Listeners are told even when the synchronisation failed or ran out of time, so screens redraw
  // from the current record on return to the foreground.
  notifyListeners();
}

platform::Task<void> UnifiedVpnService::dispose() {
  // Only the first call does the work. The collaborators are stopped but not destroyed, so the
  // state can still be read afterwards; the alive token expires later, in the destructor.
  if (disposed_) co_return;
  disposed_ = true;
  stateController_->disposeListeners();
  lifecycleTimers_->cancelConnectionTimeout();
  // Beyond the watchdogs, the periodic timers stop too: nothing of this
  // service runs after its disposal.
  lifecycleTimers_->stopPeriodicTimers();
  durationTicker_->dispose();
  // Null if dispose() comes before the first pass has built the flow.
  if (optimizedConnectionFlow_) optimizedConnectionFlow_->dispose();
  platformVpn_->dispose();
  co_return;
}

platform::Task<ServiceHealth> UnifiedVpnService::checkHealth() {
  co_return UnifiedVpnManagedStatus::checkHealth(metrics_, runtime_);
}

// ---------------------------------------------------------------------------
// Requests.

platform::Task<void> UnifiedVpnService::connectVpn(AuthData authData, Server server,
                                                  std::optional<std::uint64_t> cancelMark) {
  // The coordinator exists only once the first pass has built it. As this is a coroutine, the
  // exception reaches the caller through the task it awaits.
  if (!connectCoordinator_) throw std::runtime_error("UnifiedVpnService is not initialized");
  co_await connectCoordinator_->connect(std::move(authData), std::move(server), cancelMark);
}

void UnifiedVpnService::markConnectCancelled(const std::string& origin) {
  runtime_.connectCancelRequested = true;
  // Unlike the flag above, which clearConnectCancelFlag() can lower again, this count is only
  // raised here, so the request still shows after the flag has been cleared.
  ++runtime_.disconnectRequests;
  runtime_.lastDisconnectOrigin = origin;
  commitStore();
}

platform::Task<void> UnifiedVpnService::disconnectVpn(bool force, std::optional<std::string> origin) {
  if (!disconnectCoordinator_) throw std::runtime_error("UnifiedVpnService is not initialized");
  co_await disconnectCoordinator_->disconnect(force, std::move(origin));
}

platform::Task<void> UnifiedVpnService::forceDisconnect() {
  // A second call during a forced disconnect returns at once; it does not wait for the first to
  // finish.
  if (runtime_.isForceDisconnecting) co_return;
  runtime_.isForceDisconnecting = true;
  runtime_.lastDisconnectOrigin = "force";
  runtime_.lastDisconnectAt = WallTimes::now();
  commitStore();
  platform::AliveToken alive = alive_.token();
  // The flag, origin and time are committed before the kill, so whoever reads the store while the
  // engine goes down already sees a forced disconnect.
  auto killed = co_await platform::attempt(platformVpn_->forceKillVpn());
  if (alive.expired()) co_return;
  (void)killed;  // the disconnect below ends the state either way
  std::optional<std::string> origin = "force";
  // attempt() also catches the exception disconnectVpn() throws when its coordinator is not built
  // yet; it ends up as a recent error instead of leaving isForceDisconnecting set.
  auto disconnected = co_await platform::attempt(disconnectVpn(true, std::move(origin)));
  if (alive.expired()) co_return;
  if (!disconnected) _addRecentError("Force disconnect failed", errorText(disconnected.error()));
  runtime_.isForceDisconnecting = false;
}

VpnStateData UnifiedVpnService::currentState() const { return VpnStateData::of(runtime_); }

bool UnifiedVpnService::canConnect() const {
  const auto s = runtime_.connectionState;
  // The state alone does not decide: with state error and isConnecting still true the answer is
  // false, which keeps a second connect from starting beside the first.
  return (s == S::disconnected || s == S::error || s == S::paused) && !runtime_.isConnecting;
}

platform::Task<bool> UnifiedVpnService::isActuallyConnected() {
  // A failed platform check counts as "not connected", so callers get a plain answer and need not
  // handle an exception.
  auto connected = co_await platform::attempt(platformVpn_->isConnected());
  if (connected) co_return connected.value();
  AppLogger::error("Platform isConnected check failed: " + errorText(connected.error()), kUnifiedVpnServiceCategory);
  co_return false;
}

platform::Task<void> UnifiedVpnService::synchronizeWithActualState() { return lifecycleTimers_->synchronize(); }

void UnifiedVpnService::clearSelectedServerIfId(const std::string& serverId) {
  // The id is trimmed before comparing, so " a1 " clears a connected server with id "a1". A blank
  // id is ignored, and so is the id of another server; neither commits or notifies.
  const std::string id = text::trim(serverId);
  if (id.empty()) return;
  if (runtime_.connectedServer && runtime_.connectedServer->id == id) {
    runtime_.connectedServer.reset();
    commitStore();
    notifyListeners();
  }
}

platform::Stream<std::chrono::microseconds> UnifiedVpnService::connectionDurationStream() const {
  return durationTicker_->stream();
}

std::chrono::microseconds UnifiedVpnService::getConnectionDurationAsDuration() const {
  return VpnRuntimeConnectionDuration::connectionDurationAsDuration(runtime_);
}

platform::Task<void> UnifiedVpnService::refreshConnectionMetrics() { return platformVpn_->refreshConnectionMetrics(); }

void UnifiedVpnService::clearConnectCancelFlag() { runtime_.connectCancelRequested = false; }

// ---------------------------------------------------------------------------
// What the collaborators call back.

void UnifiedVpnService::_handleVpnStateChange(VpnStage stage, std::string origin) {
  stateController_->handleVpnStateChange(stage, std::move(origin));
}

platform::Task<void> UnifiedVpnService::_handleConnectionError(std::string message) {
  return stateController_->handleConnectionError(std::move(message));
}

void UnifiedVpnService::commitStore() { stateController_->commitState(); }

void UnifiedVpnService::_updateConnectionState(VpnConnectionState state) {
  // An unchanged state ends here, so repeated reports of one stage cause no extra commits or
  // notifications.
  if (state == runtime_.connectionState) return;
  runtime_.connectionState = state;
  commitStore();
  // Leaving connected stops the ticker, as in connected to disconnecting. Entering it starts
  // nothing here; that is left to the restart and ensure callbacks below.
  if (state != S::connected) durationTicker_->stop();
  lifecycleTimers_->ensureSyncTimerMatchesPhase();
  // Listeners come last, when the record, the store, the ticker and the sync timer already match
  // the new state.
  notifyListeners();
}

void UnifiedVpnService::_persistState() { persistence_.saveConnectionState(runtime_); }

void UnifiedVpnService::_markHasEverConnectedVpn() {
  // The flag only goes from false to true, so it is saved and announced once; the first pass loads
  // it on later runs.
  if (hasEverConnectedVpn_) return;
  hasEverConnectedVpn_ = true;
  persistence_.saveHasEverConnectedVpn();
  notifyListeners();
}

void UnifiedVpnService::_restartConnectionDurationTicker() { durationTicker_->restart(); }

void UnifiedVpnService::_ensureConnectionDurationTicker() {
  // The timers may call this in any state. The check keeps the ticker from running without a
  // connection.
  if (runtime_.connectionState == S::connected) durationTicker_->ensureRunning();
}

void UnifiedVpnService::_addRecentError(const std::string& type, const std::string& message) {
  metrics_.addRecentError(type, message);
}

platform::Task<void> UnifiedVpnService::_saveMetrics() {
  // Nothing is awaited here; the method is a coroutine because the lifecycle callback expects a
  // task.
  metrics_.persistMetrics(persistence_);
  co_return;
}

platform::Task<void> UnifiedVpnService::_saveConnectionHistory() {
  metrics_.persistHistory(persistence_);
  co_return;
}

}  // namespace nelvo
