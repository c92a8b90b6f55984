/*
 * Moves the VPN connection state machine: platform stages, traffic ticks and bus events come in,
 * and runtime changes, bus events and store snapshots go out. A platform stage runs from onStage
 * through handleVpnStateChange into applyStage, whose ordered rules may rewrite or drop it before
 * it is applied. Failures that end an attempt run through handleConnectionError, which feeds an
 * error or disconnected stage back into the same rules. Two one-shot timers re-enter later, one to
 * recheck a postponed disconnect and one to leave the error state. The steps share one runtime
 * state and read the operation locks to tell a connect, a switch and a disconnect apart.
 */
#include "core/services/vpn/vpn_state_controller.h"

#include "core/events/app_event_bus.h"
#include "core/exceptions/app_exception.h"
#include "core/services/platform_vpn/platform_vpn_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/services/vpn/vpn_platform_stage.h"
#include "core/services/vpn/vpn_runtime_connection_duration.h"
#include "core/services/vpn/vpn_state_disconnect_hysteresis.h"
#include "core/services/vpn/vpn_state_transition.h"
#include "core/services/vpn/vpn_status_byte_parser.h"
#include "core/utils/app_logger.h"
#include "core/utils/country_utils.h"
#include "core/utils/text_utils.h"
#include "platform/async/spawn.h"

namespace nelvo {

using Hysteresis = VpnStateDisconnectHysteresis;
using Outcome = VpnDisconnectHysteresisOutcome;

namespace {

// How long a disconnected stage that arrives during a connect is held before
// onDeferredDisconnectDue looks at the state again.
constexpr platform::Millis kDeferredDisconnectRecheck{250};
// How long the error state stands before onErrorRecoveryDue turns it into disconnected.
constexpr platform::Millis kErrorToDisconnected{100};

void logVpn(const std::string& message) { AppLogger::info(message, "vpn"); }
void warnVpn(const std::string& message) { AppLogger::warning(message, "vpn"); }

// Without a connected server the value is an explicit null, so the metadata still carries the key.
EventMap selectedServerValue(const VpnRuntimeState& s) {
  return s.connectedServer ? EventMap(s.connectedServer->name) : EventMap(nullptr);
}

// The connected record: the row without its load, counts, features, source
// and tier, and with absent texts and numbers as empty and 0.
Server serverFromRow(const Server& row) {
  // Starts from a full copy, so a field not named below keeps the row's value. A row without a
  // ping ends with pingMs 0, which a reader cannot tell from a stored 0.
  Server server = row;
  server.loadPercentage.reset();
  server.loadStatus.reset();
  server.statusColor.reset();
  server.maxConnections.reset();
  server.currentConnections.reset();
  server.features.reset();
  server.source.reset();
  server.tier.reset();
  server.city = row.city.value_or("");
  server.flagUrl = row.flagUrl.value_or("");
  server.pingMs = row.pingMs.value_or(0);
  server.hostname = row.hostname.value_or("");
  server.ipAddress = row.ipAddress.value_or("");
  server.countryCode = row.countryCode.value_or("");
  server.port = row.port.value_or(0);
  server.protocol = row.protocol.value_or("");
  return server;
}

Server serverFromSelection(const ServerSelectionEvent& event) {
  Server server;
  server.id = event.to;
  server.name = event.name;
  const bool hasCode = event.countryCode && !event.countryCode->empty();
  // The country name is derived from the code, so an event with a missing or empty code leaves
  // both country and countryCode empty.
  server.country = hasCode ? CountryUtils::getCountryNameFromCode(*event.countryCode) : std::string();
  // Metadata that is not an object yields end(), which the test on the next line turns into the
  // default. A value of the wrong JSON type falls back the same way.
  const auto alias = event.metadata.is_object() ? event.metadata.find("serverAlias") : event.metadata.end();
  server.alias = (alias != event.metadata.end() && alias->is_string()) ? alias->get<std::string>() : std::string();
  const auto active = event.metadata.is_object() ? event.metadata.find("isActive") : event.metadata.end();
  // A server counts as active unless the event says otherwise with a real boolean.
  server.isActive = (active != event.metadata.end() && active->is_boolean()) ? active->get<bool>() : true;
  server.countryCode = hasCode ? *event.countryCode : std::string();
  server.city = "";
  server.flag = "";
  server.flagUrl = "";
  server.hostname = "";
  server.ipAddress = "";
  server.protocol = "";
  server.pingMs = 0;
  server.port = 0;
  return server;
}

// Body of the spawned task. The message is taken by value so that the text lives in the coroutine
// frame after the starter has returned. Nobody awaits the result, so an exception ends here in the
// log.
platform::Task<void> runErrorHandling(VpnStateController* controller, std::string message) {
  try {
    co_await controller->handleConnectionError(std::move(message));
  } catch (const std::exception& e) {
    AppLogger::error(std::string("Connection error handling failed: ") + e.what(), "vpn");
  } catch (...) {
    AppLogger::error("Connection error handling failed", "vpn");
  }
}

}  // namespace

// The phase handlers are built from the member callbacks_, because the parameter has already been
// moved from; that works because phaseHandlers_ is declared after callbacks_. The lambda lets the
// handlers cancel a postponed disconnect without knowing the timer.
VpnStateController::VpnStateController(VpnStateCallbacks callbacks, AppEventBus& bus, UnifiedLockService& locks,
                                       PlatformVpnService& platformVpn, VpnRuntimeState& runtime,
                                       VpnStateCollaborators collaborators, VpnConnectionStateStore& stateStore)
    : callbacks_(std::move(callbacks)),
      bus_(bus),
      locks_(locks),
      platformVpn_(platformVpn),
      runtime_(runtime),
      collaborators_(collaborators),
      stateStore_(stateStore),
      phaseHandlers_(runtime, locks, bus, callbacks_, [this] { cancelDeferredDisconnect(); }, collaborators) {}

// The subscriptions and timers hold lambdas that capture this, so they are cancelled before the
// members go away.
VpnStateController::~VpnStateController() { disposeListeners(); }

void VpnStateController::setupListeners() {
  stageSubscription_ =
      platformVpn_.vpnStageStream().listen([this](const VpnPlatformStage& parsed) { onStage(parsed); });
  statusSubscription_ = platformVpn_.vpnStatusStream().listen([this](const VpnStatusUpdate& u) { onStatus(u); });
  eventSubscription_ = bus_.subscribe([this](const AppEvent& e) { onEvent(e); });
}

void VpnStateController::disposeListeners() {
  stageSubscription_.cancel();
  statusSubscription_.cancel();
  eventSubscription_.cancel();
  deferredDisconnectTimer_.cancel();
  errorRecoveryTimer_.cancel();
  // Forgetting the key makes the first stage after a new attach appear in the log even if it
  // equals the last one seen.
  lastStageEventKey_.reset();
}

void VpnStateController::startConnectionError(std::string message) {
  platform::spawn(runErrorHandling(this, std::move(message)));
}

// When the callback is set, it alone is told of the new state and the runtime field is not written
// here; the direct write is the fallback.
void VpnStateController::applyConnectionState(VpnConnectionState state) {
  if (callbacks_.updateConnectionState) callbacks_.updateConnectionState(state);
  else runtime_.connectionState = state;
}

bool VpnStateController::isServerSwitchReconnectInProgress() const {
  return VpnRuntimeConnectionDuration::isServerSwitchInProgress(runtime_, locks_);
}

// One sign is enough: the connect lock, the isConnecting flag, a reconnect stage or one of the
// four connection states before connected. The signs are set and cleared at different moments, so
// a single one would miss part of an attempt.
bool VpnStateController::isUserConnectInProgress() const {
  const auto c = runtime_.connectionState;
  return locks_.isOperationActive("connect_vpn") || runtime_.isConnecting || runtime_.stage == VpnStage::reconnect ||
         c == VpnConnectionState::preparing || c == VpnConnectionState::connecting ||
         c == VpnConnectionState::waitingConnection || c == VpnConnectionState::authenticating;
}

// A new attempt may start while the teardown flags of the previous tunnel are still set; in that
// case rule 8 must let its stages through.
bool VpnStateController::shouldAllowProgressionDuringTeardown() const {
  return isServerSwitchReconnectInProgress() || isUserConnectInProgress();
}

bool VpnStateController::shouldSuppressSwitchTransientState() const {
  return Hysteresis::shouldSuppressSwitchTransientState(locks_);
}

void VpnStateController::onStage(const VpnPlatformStage& parsed) {
  const std::string& raw = parsed.raw();
  if (raw.empty()) return;
  const std::string reason = parsed.reason().value_or("");
  const std::string& current = vpnStageWord(runtime_.stage);
  // The key joins the incoming stage and reason with the present runtime state. A repeated stage
  // is therefore logged once, and logged again when the state has moved in between. Only the
  // logging depends on it; the stage is handled either way.
  const std::string key = parsed.text() + "|" + reason + "|" + current + "|" + toString(runtime_.connectionState);
  if (key != lastStageEventKey_) {
    lastStageEventKey_ = key;
    logVpn("Platform stage event: " + raw + " (normalized=" + parsed.text() +
           (parsed.reason() ? " reason=" + reason : std::string()) + " vpnState=" + current +
           " connectionState=" + toString(runtime_.connectionState) + ")");
  }
  // This only logs. Further on, rule 4 of applyStage turns unknown into error, while paused is
  // applied as it is.
  if (parsed.stage() == VpnStage::unknown || parsed.stage() == VpnStage::paused) {
    logVpn("Platform stage unrecognized (forwarding anyway): " + raw);
  }
  const bool hard = VpnPlatformStage::isHardTerminalFailure(parsed.reason());
  // An expired session clears the stored error text, and any detail that came with it is not
  // recorded.
  if (parsed.reason() == "session_expired") {
    runtime_.lastError.reset();
  } else if (const auto detail = parsed.errorDetail()) {
    // The first text is kept, since later soft details tend to be consequences, but a hard failure
    // replaces it. A soft detail followed by a hard one ends with the hard text; in the reverse
    // order the hard text stays.
    if (!runtime_.lastError || runtime_.lastError->empty() || hard) {
      runtime_.lastError = detail;
      runtime_.errorMessage = detail;
    }
  }
  // A hard failure during a connect or switch skips the stage rules and goes straight to the error
  // handling. The first two conditions stop a repeated report from starting it twice; with no
  // attempt running, the stage takes the normal way below.
  if (hard && !isHandlingConnectionError_ && runtime_.connectionState != VpnConnectionState::error &&
      (locks_.isOperationActive("connect_vpn") || locks_.isOperationActive("switch_server") ||
       runtime_.isConnecting)) {
    AppLogger::error("Hard terminal platform failure \u2014 failing connect fast (reason=" + reason + ")", "vpn");
    startConnectionError(parsed.errorDetail().value_or("OpenVPN reported an error"));
    return;
  }
  handleVpnStateChange(parsed.stage(), "plugin");
}

void VpnStateController::onStatus(const VpnStatusUpdate& update) {
  // An error wins over a status in the same update. It is reported through the callback and does
  // not move the state machine.
  if (update.error) {
    AppLogger::error("VPN status stream error: " + *update.error, "vpn");
    if (callbacks_.updateErrorState) callbacks_.updateErrorState(update.error);
    return;
  }
  if (!update.status) return;
  handleStatusUpdate(*update.status);
}

void VpnStateController::handleStatusUpdate(const VpnStatus& status) {
  runtime_.bytesIn = parseVpnStatusByteCount(status.byte_in.value_or(""));
  runtime_.bytesOut = parseVpnStatusByteCount(status.byte_out.value_or(""));
  // Committed before the event goes out, so a listener that reads the store on the metrics event
  // finds the same counts.
  commitState();
  bus_.publish(ConnectionMetricsEvent(runtime_.bytesIn, runtime_.bytesOut,
                                      VpnRuntimeConnectionDuration::connectionDurationAsDuration(runtime_)));
}

void VpnStateController::onEvent(const AppEvent& event) {
  if (const auto* selection = dynamic_cast<const ServerSelectionEvent*>(&event)) {
    std::optional<Server> row;
    // A lookup that throws is treated like an unknown id: the row stays empty and the record is
    // built from the event instead.
    try {
      row = collaborators_.serverLookup->getServerById(selection->to);
    } catch (const std::exception& e) {
      warnVpn(std::string("Server lookup failed: ") + e.what());
    }
    runtime_.connectedServer = row ? serverFromRow(*row) : serverFromSelection(*selection);
    commitState();
    callback(callbacks_.notifyListeners);
  } else if (const auto* started = dynamic_cast<const VpnServerSwitchStartedEvent*>(&event)) {
    // The bus events only keep the switch flag and target id up to date; the stages of the new
    // tunnel still arrive through onStage.
    runtime_.isSwitchingServer = true;
    runtime_.switchTargetServerId = started->to;
    commitState();
  } else if (dynamic_cast<const VpnServerSwitchCompletedEvent*>(&event)) {
    runtime_.isSwitchingServer = false;
    runtime_.switchTargetServerId.reset();
    commitState();
  }
}

void VpnStateController::commitState() { stateStore_.commit(VpnConnectionSnapshot::of(runtime_)); }

void VpnStateController::handleVpnStateChange(VpnStage stage, std::string origin) {
  applyStage(stage, std::move(origin));
  // A rule above may have dropped the stage after changing a flag the
  // screens read (a reconciliation clears isDisconnecting first).
  commitState();
}

// The order of the rules matters. Rules 3 and 4 overwrite the local stage, so the later rules
// judge the replaced value, and each plain return drops the stage before anything is applied or
// published.
void VpnStateController::applyStage(VpnStage stage, std::string origin) {
  VpnRuntimeState& s = runtime_;

  // 1. Reconnect storm; counted before any rule below can drop the stage.
  if (stage == VpnStage::reconnect) {
    ++s.reconnectCycles;
    // Before any handshake progress the second reconnect aborts the attempt (count 2, limit 2);
    // after progress the third does (count 3, limit 3). The count returns to 0 on connected or
    // when the error handling resets the attempt.
    const int limit = s.handshakeProgressed ? 3 : 2;
    if (s.reconnectCycles >= limit) {
      warnVpn("VPN reconnect storm aborted after " + std::to_string(limit) +
              " cycles (handshakeProgressed=" + (s.handshakeProgressed ? "true" : "false") + ")");
      // The stage itself is dropped here; the error handling applies its own. Without handshake
      // progress the server is reported as unreachable, with progress as a failed authentication.
      startConnectionError(s.handshakeProgressed ? "VPN authentication failed. Please try again."
                                                 : "Server unreachable");
      return;
    }
  } else if (stage == VpnStage::connected) {
    s.reconnectCycles = 0;
    s.handshakeProgressed = true;
  } else if (stage == VpnStage::waitConnection || stage == VpnStage::authenticating) {
    s.handshakeProgressed = true;
  }

  // 2. The synchronisation must not declare a switch finished.
  const bool switching = isServerSwitchReconnectInProgress();
  // A connected stage from the platform stream has the origin "plugin" and passes, so a switch can
  // still finish that way.
  if (stage == VpnStage::connected && origin == "sync" && switching) return;

  // 3. Transient failures during a switch.
  if (switching && (stage == VpnStage::error || stage == VpnStage::noConnection || stage == VpnStage::denied) &&
      !(stage == VpnStage::error && Hysteresis::hardFailureRecorded(s))) {
    // Inside the suppression window the failure becomes a plain disconnected, which rule 5 can
    // then postpone. After the window the stage keeps its value and surfaces. An error with a hard
    // failure on record never enters this block, but noConnection and denied do.
    if (shouldSuppressSwitchTransientState()) {
      stage = VpnStage::disconnected;
    } else {
      warnVpn("Server switch error suppression expired after " +
              std::to_string(Hysteresis::switchLockHeldSeconds(locks_)) + "s \u2014 surfacing " + vpnStageWord(stage));
    }
  }

  // 4. Nothing outside the known stages is applied as such.
  if (stage == VpnStage::unknown) stage = VpnStage::error;

  // 5. Disconnect hysteresis.
  try {
    // The tunnel is moving again, so a disconnect still waiting for its recheck is out of date and
    // must not fire.
    if (stage == VpnStage::connected || isConnectingStage(stage)) {
      cancelDeferredDisconnect();
    } else {
      // For a stage other than disconnected the answer is proceed, so error, denied and the like
      // pass this rule unchanged.
      switch (Hysteresis::evaluateDisconnected(locks_, stage, origin, s)) {
        case Outcome::proceed:
          if (stage == VpnStage::disconnected && locks_.isOperationActive("switch_server") &&
              !shouldSuppressSwitchTransientState()) {
            warnVpn("Switch disconnect hysteresis expired after " +
                    std::to_string(Hysteresis::switchLockHeldSeconds(locks_)) + "s \u2014 applying disconnected");
          }
          break;
        case Outcome::deferTimer:
          // Restarting the timer leaves one pending recheck, counted from the latest disconnected:
          // stages at 0 ms and 100 ms lead to a single recheck at 350 ms.
          cancelDeferredDisconnect();
          deferredDisconnectTimer_ =
              platform::Timer::oneShot(kDeferredDisconnectRecheck, [this] { onDeferredDisconnectDue(); });
          return;
        case Outcome::suppress:
          logVpn("Suppressing disconnect during active connect (origin=" + origin +
                 " vpnState=" + vpnStageWord(s.stage) + " connectionState=" + toString(s.connectionState) + ")");
          return;
        // The tunnel dropped during authentication or with a hard failure on record. The
        // disconnected stage is replaced by the error handling, and simply dropped when that is
        // already running or the error state is already reached.
        case Outcome::authFailure:
          if (!isHandlingConnectionError_ && s.connectionState != VpnConnectionState::error) {
            startConnectionError(s.lastError && !s.lastError->empty() ? *s.lastError : "Authentication failed");
          }
          return;
      }
    }
  } catch (const std::exception& e) {
    // After an exception the stage goes on to rule 6 as if the outcome had been proceed.
    warnVpn(std::string("Disconnect hysteresis failed: ") + e.what());
  }

  // 6. The one pair that is never applied.
  if (stage == VpnStage::prepare &&
      (s.stage == VpnStage::connected || s.connectionState == VpnConnectionState::connected))
    return;

  // 7. A "disconnecting" nobody asked for while a connect runs.
  if (stage == VpnStage::disconnecting && isUserConnectInProgress() &&
      !(s.connectCancelRequested || s.isForceDisconnecting || locks_.isOperationActive("disconnect_vpn")))
    return;

  // 8. Teardown.
  if (s.teardown()) {
    // During a switch or connect the stages pass, but only connected clears the teardown flags;
    // the earlier connecting stages leave them set. Without either, connected and connecting
    // stages are late echoes and are dropped, while disconnected and the failures still pass.
    if (shouldAllowProgressionDuringTeardown()) {
      if (stage == VpnStage::connected) {
        s.isDisconnecting = false;
        s.isForceDisconnecting = false;
        s.connectCancelRequested = false;
      }
    } else if (stage == VpnStage::connected || isConnectingStage(stage)) {
      return;
    }
  }

  // 9.
  if (s.stage == VpnStage::authenticating && stage == VpnStage::disconnected) warnVpn("VPN authentication failed");

  // 10. A repeated connection only makes sure the clock runs.
  if (stage == VpnStage::connected && s.stage == VpnStage::connected &&
      s.connectionState == VpnConnectionState::connected) {
    // Both the stage and the connection state must already be connected. If they disagree, the
    // stage goes on to rule 11, which brings them together again. This path publishes no event and
    // runs no phase handler.
    VpnRuntimeConnectionDuration::ensureConnectedClock(s);
    return;
  }

  // 11. Apply.
  s.previousStage = s.stage;
  s.stage = stage;
  const VpnConnectionState next = mapVpnStateToConnectionState(stage);
  logVpn("Stage transition: " + vpnStageWord(s.previousStage) + " \u2192 " + vpnStageWord(stage) +
         " (connectionState=" + toString(next) + " origin=" + origin + ")");
  // Set before the phase handler runs, so the handler already finds the new stage and its
  // connection state.
  applyConnectionState(next);
  switch (stage) {
    case VpnStage::connected: phaseHandlers_.handleConnected(); break;
    case VpnStage::disconnected:
    case VpnStage::noConnection: phaseHandlers_.handleDisconnected(); break;
    case VpnStage::paused: phaseHandlers_.handlePaused(); break;
    case VpnStage::connecting:
    case VpnStage::prepare:
    case VpnStage::waitConnection:
    case VpnStage::authenticating:
    case VpnStage::reconnect: phaseHandlers_.handleConnecting(); break;
    case VpnStage::disconnecting: phaseHandlers_.handleDisconnecting(); break;
    case VpnStage::denied:
      // Fills in a general text only where none is recorded; a detail that onStage took from the
      // platform stays.
      if (!s.lastError || s.lastError->empty()) s.lastError = "VPN permission denied";
      phaseHandlers_.handleError();
      break;
    case VpnStage::error:
      if (!s.lastError || s.lastError->empty()) s.lastError = "OpenVPN tunnel failure";
      phaseHandlers_.handleError();
      break;
    // Not reached with this value, since rule 4 has already turned unknown into error.
    case VpnStage::unknown: break;
  }
  // Built after the phase handler, so the event, the store announcement and the persisted state
  // show what the handler changed.
  EventMap metadata = EventMap::object();
  metadata["connectionState"] = toString(s.connectionState);
  metadata["selectedServer"] = selectedServerValue(s);
  metadata["origin"] = origin;
  bus_.publish(VpnStateChangedEvent(s.previousStage, stage, std::move(metadata)));
  stateStore_.announceStage(VpnConnectionSnapshot::of(s));
  callback(callbacks_.persistState);
  callback(callbacks_.notifyListeners);
  if (stage == VpnStage::connected && s.connectedServer) logVpn("Connected to " + s.connectedServer->alias);
}

// Looks at the state as it is now, not as it was when the stage came. Example: a disconnected
// arrives under the connect lock at 0 ms; if the lock and isConnecting are cleared by 250 ms, it
// is applied, and if either still stands without a teardown, it is discarded. The origin
// "hysteresis" keeps the stage from being postponed a second time.
void VpnStateController::onDeferredDisconnectDue() {
  try {
    if (runtime_.connectionState == VpnConnectionState::connected || runtime_.stage == VpnStage::connected) return;
    if (Hysteresis::hasConnectingIntent(locks_, runtime_) && !runtime_.teardown()) {
      logVpn("Deferred disconnect discarded \u2014 connect still in progress (vpnState=" +
             vpnStageWord(runtime_.stage) + ")");
      return;
    }
    handleVpnStateChange(VpnStage::disconnected, "hysteresis");
  } catch (const std::exception& e) {
    warnVpn(std::string("Deferred disconnect recheck failed: ") + e.what());
  }
}

void VpnStateController::onErrorRecoveryDue() {
  // A new attempt may have left the error state within the delay; its state must not be
  // overwritten.
  if (runtime_.connectionState != VpnConnectionState::error) return;
  // With isConnecting still set, the disconnected stage below would count as part of a running
  // connect and be postponed by rule 5.
  runtime_.isConnecting = false;
  runtime_.isDisconnecting = false;
  applyConnectionState(VpnConnectionState::disconnected);
  handleVpnStateChange(VpnStage::disconnected);
}

// Rethrows the stored exception to find its type. A null pointer is answered first, because
// rethrowing one is undefined behaviour. AppException stands before std::exception so that its own
// message() is used.
std::string VpnStateController::rootMessage(std::exception_ptr error) {
  if (!error) return "Unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const AppException& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text ? std::string(text) : std::string("Unknown error");
  } catch (...) {
    return "Unknown error";
  }
}

platform::Task<void> VpnStateController::handleConnectionError(std::exception_ptr error) {
  std::string message = rootMessage(error);
  co_await handleConnectionError(std::move(message));
}

// Three ways through: a call that only adds to a running handling or repeats a known hard failure
// returns early, a soft failure during a switch ends as disconnected, and the rest ends in the
// error state.
platform::Task<void> VpnStateController::handleConnectionError(std::string message) {
  VpnRuntimeState& s = runtime_;
  const bool hard = VpnPlatformStage::looksLikeHardTerminalFailureMessage(message);
  // The first handling can be suspended in the kill below while a second failure arrives. That one
  // may only supply a missing hard text, so a single attempt does not run through the reset twice.
  if (isHandlingConnectionError_) {
    if (hard && (!s.lastError || s.lastError->empty())) {
      s.lastError = message;
      s.errorMessage = message;
    }
    co_return;
  }
  // Both the recorded and the new failure must be hard to be skipped; a hard failure after a soft
  // one is still handled and replaces its text.
  if (s.connectionState == VpnConnectionState::error && VpnPlatformStage::looksLikeHardTerminalFailureMessage(s.lastError) &&
      hard)
    co_return;

  isHandlingConnectionError_ = true;
  try {
    warnVpn("VPN connection error: " + message);
    // Read once before the await, so the choice of the recovery timer below does not change if the
    // switch lock is released meanwhile.
    const bool switching = locks_.isOperationActive("switch_server");
    // Recorded before any stage is applied: rule 3 needs the hard text to let the error through
    // during a switch, and rule 11 would otherwise fill in its general one.
    s.lastError = message;
    s.errorMessage = message;

    // Brings the attempt back to its start and frees the connect and disconnect locks, so that a
    // later disconnected is not taken for part of this connect. The switch_server lock is left
    // alone.
    auto resetAttempt = [this, &s] {
      s.reconnectCycles = 0;
      s.isConnecting = false;
      s.isDisconnecting = false;
      s.handshakeProgressed = false;
      locks_.releaseLock("connect_vpn");
      locks_.releaseLock("disconnect_vpn");
      callback(callbacks_.cancelConnectionTimeout);
    };

    if (switching && !hard) {
      // The switch engine decides what follows a soft failure.
      resetAttempt();
      applyConnectionState(VpnConnectionState::disconnected);
      // The origin "connection_error" makes the hysteresis let this stage through at once,
      // although the switch lock is still held. No error state and no recovery timer follow.
      handleVpnStateChange(VpnStage::disconnected, "connection_error");
      isHandlingConnectionError_ = false;
      co_return;
    }

    const auto c = s.connectionState;
    const bool connectUnderWay = locks_.isOperationActive("connect_vpn") || s.isConnecting ||
                                 s.stage == VpnStage::reconnect || c == VpnConnectionState::connecting ||
                                 c == VpnConnectionState::authenticating ||
                                 c == VpnConnectionState::waitingConnection || c == VpnConnectionState::preparing;
    // The kill is awaited while the connect lock and flags are still in place; they are reset only
    // afterwards. A failure with none of these signs skips the kill.
    if (connectUnderWay) co_await platformVpn_.forceKillVpn();

    resetAttempt();
    applyConnectionState(VpnConnectionState::error);
    handleVpnStateChange(VpnStage::error);

    errorRecoveryTimer_.cancel();
    // During a switch no timer is started, so the error state stays until another stage or event
    // moves it.
    if (!switching) errorRecoveryTimer_ = platform::Timer::oneShot(kErrorToDisconnected, [this] { onErrorRecoveryDue(); });

    EventMap metadata = EventMap::object();
    metadata["connectionState"] = toString(s.connectionState);
    metadata["error"] = message;
    metadata["selectedServer"] = selectedServerValue(s);
    // The event sent by applyStage has no error text; this second one carries it under "error".
    bus_.publish(VpnStateChangedEvent(s.previousStage, s.stage, std::move(metadata)));
    // The screens hear of the failure as they hear of a stage, though the
    // stage itself may be the one the store already holds.
    stateStore_.announceStage(VpnConnectionSnapshot::of(s));
  } catch (...) {
    // Cleared on the way out as well, because a flag left set would make the guard above swallow
    // later failures.
    isHandlingConnectionError_ = false;
    throw;
  }
  isHandlingConnectionError_ = false;
}

}  // namespace nelvo
