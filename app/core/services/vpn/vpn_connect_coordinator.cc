#include "core/services/vpn/vpn_connect_coordinator.h"

#include <functional>

#include "core/exceptions/vpn_exception.h"
#include "core/models/vpn_exceptions.h"
#include "core/models/wall_time.h"
#include "core/services/cache/config_cache_policy.h"
#include "core/services/openvpn/vpn_connect_credential_resolver.h"
#include "core/services/vpn/optimized_connection_flow_service.h"
#include "core/services/platform_vpn/platform_vpn_service.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/services/vpn/vpn_platform_stage.h"
#include "core/services/vpn/vpn_runtime_connection_duration.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "core/utils/log_redaction.h"
#include "core/utils/text_utils.h"
#include "platform/async/attempt.h"
#include "platform/async/completer.h"
#include "platform/async/delay.h"

namespace nelvo {

namespace {

constexpr const char* kVpnConnectCoordinatorCategory = "vpn";
using S = VpnConnectionState;

bool blankText(const std::optional<std::string>& text) { return !text || text->empty(); }
std::string nowIso8601() { return WallTimes::toIso8601Utc(WallTimes::now()); }

// The text the retry rules read: an exception's own message.
std::string errorTextOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const VpnException& e) {
    return e.technicalDetails();
  } catch (const connect::PartnerCredentialsUnavailableException& e) {
    return e.toString();
  } catch (const connect::PartnerAccessDeniedException& e) {
    return e.toString();
  } catch (...) {
    return errorText(error);
  }
}

// Wakes the wait of a connect when its round ends or the state store
// commits; the commit's wake comes in a later loop turn, never inside the
// state change that committed.
struct RoundWake {
  std::shared_ptr<platform::Completer<void>> current;
  platform::Timer round;
  platform::Timer poke;
  void arm(platform::Millis limit) {
    auto next = std::make_shared<platform::Completer<void>>();
    current = next;
    round = platform::Timer::oneShot(limit, [next] { next->complete(); });
  }
  void wakeSoon() {
    auto target = current;
    if (!target || target->isCompleted()) return;
    poke = platform::Timer::oneShot(platform::Millis(0), [target] { target->complete(); });
  }
};

}  // namespace

VpnConnectCoordinator::VpnConnectCoordinator(VpnConnectCallbacks callbacks,
                                             StandardizedConfigCacheService& configCacheService,
                                             UnifiedLockService& actionLockingService,
                                             OptimizedConnectionFlowService& optimizedConnectionFlow,
                                             PlatformVpnService& platformVpnService, VpnRuntimeState& runtime,
                                             VpnConnectionStateStore* stateStore, AuthService& authService)
    : runtime_(runtime),
      actionLockingService_(actionLockingService),
      platformVpnService_(platformVpnService),
      configCacheService_(configCacheService),
      optimizedConnectionFlow_(optimizedConnectionFlow),
      callbacks_(std::move(callbacks)),
      stateStore_(stateStore),
      configLoader_(configCacheService, authService) {}

platform::Task<void> VpnConnectCoordinator::connect(AuthData authData, Server server,
                                                    std::optional<std::uint64_t> cancelMark) {
  VpnRuntimeState& r = runtime_;
  const std::string connectionId = std::to_string(platform::Clock::current().wallNowMs());
  EventMap pre = EventMap::object();
  pre["connectionState"] = toString(r.connectionState);
  pre["vpnState"] = vpnStageWord(r.stage);
  pre["isConnecting"] = r.isConnecting;
  pre["isDisconnecting"] = r.isDisconnecting;
  pre["canConnect"] = callbacks_.canConnect ? callbacks_.canConnect() : false;
  pre["selectedServer"] = r.connectedServer ? r.connectedServer->name : std::string("none");
  pre["timestamp"] = nowIso8601();
  pre["connectionId"] = connectionId;

  r.staleConfigRetryUsed = false;
  r.partnerAuthRetryUsed = false;
  r.lastError.reset();
  r.errorMessage.reset();
  r.handshakeProgressed = false;
  r.reconnectCycles = 0;

  // Already connected. Outside a switch, a tunnel that serves another known
  // server is no success for this one: the call fails, so that the caller
  // can end what it began for the new server.
  if (r.connectionState == S::connected) {
    const std::optional<Server> serving = r.connectedServer;
    auto up = co_await platform::attempt(callbacks_.isActuallyConnected());
    if (up && up.value()) {
      auto synced = co_await platform::attempt(callbacks_.synchronizeWithActualState());
      if (synced) {
        refuseIfServingAnother(serving, server, connectionId);
        co_return;
      }
    }
  }

  // Refusals. They leave the running attempt (if any) alone: the caller is
  // asked to wait for it, so nothing of it is stopped or marked failed here.
  const S c = r.connectionState;
  if (r.isConnecting || c == S::connecting || c == S::authenticating || c == S::waitingConnection ||
      c == S::preparing || r.stage == VpnStage::authenticating || r.stage == VpnStage::reconnect)
    throw VpnException(
        "VPN connection is already in progress. Please wait for the current connection attempt to complete.");
  const bool switching = actionLockingService_.isOperationActive("switch_server");
  if ((c == S::disconnecting || r.isDisconnecting) && !switching)
    throw VpnException(
        "VPN is currently disconnecting. Please wait for disconnection to complete before connecting.");
  if (callbacks_.canConnect && !callbacks_.canConnect() && !switching)
    throw VpnException("Cannot connect: VPN is not in a disconnected state (current: " + nameOf(c) + ")");
  if (actionLockingService_.isOperationActive("connect_vpn") && !switching)
    throw connect::ActionAlreadyActiveException("VPN connection is already in progress", "connect_vpn");

  // The engine is up already: no new connection is made.
  {
    const std::optional<Server> serving = r.connectedServer;
    auto stage = co_await platform::attempt(platformVpnService_.getCurrentState());
    auto up = co_await platform::attempt(callbacks_.isActuallyConnected());
    if (stage && up && (up.value() || stage.value() == VpnStage::connected)) {
      auto synced = co_await platform::attempt(callbacks_.synchronizeWithActualState());
      if (synced) {
        refuseIfServingAnother(serving, server, connectionId);
        co_return;
      }
    }
  }

  {
    auto up = co_await platform::attempt(callbacks_.isActuallyConnected());
    if (up) {
      const bool same = r.connectedServer && r.connectedServer->id == server.id;
      if ((up.value() || r.connectionState == S::connected) && same && !switching) {
        auto synced = co_await platform::attempt(callbacks_.synchronizeWithActualState());
        (void)synced;  // the existing connection stands either way
        co_return;
      }
      if ((r.connectionState == S::connecting || r.isConnecting) && same && !switching) co_return;
    }
  }

  if (!switching && !r.isSwitchingServer) VpnRuntimeConnectionDuration::resetConnectionSessionTimer(r);
  EventMap details = EventMap::object();
  details["serverName"] = server.name;
  details["serverId"] = server.id;
  details["connectionId"] = connectionId;
  details["preConnectionState"] = pre;
  details["validationTimestamp"] = nowIso8601();
  r.connectedServer = server;
  r.lastAuthData = authData;
  r.connectionFlow = ConnectionFlow::startingNow(std::move(details));
  if (callbacks_.commitState) callbacks_.commitState();

  // The user's disconnect since the click wins over everything after it.
  if (cancelMark && r.disconnectRequests != *cancelMark) {
    AppLogger::vpn("Connect cancelled before it started (id=" + connectionId + ")");
    co_return;
  }
  const bool concurrent = actionLockingService_.isOperationActive("switch_server");
  auto entered = std::make_shared<bool>(false);
  // Built in locals: a function object made inside the awaited expression
  // would be destroyed twice by this compiler.
  std::function<platform::Task<void>()> action = [this, connectionId, entered, cancelMark] {
    return lockedOperation(connectionId, entered, cancelMark);
  };
  platform::Task<void> locked = actionLockingService_.executeOperation<void>("connect_vpn", std::move(action), concurrent);
  auto ran = co_await platform::attempt(std::move(locked));
  if (ran) co_return;
  if (!*entered)
    AppLogger::warning("Connect refused by the lock service: " + errorText(ran.error()), kVpnConnectCoordinatorCategory);
  // Inside the lock the failure path has run already; a refusal of the lock
  // itself leaves the attempt that holds it running.
  std::rethrow_exception(ran.error());
}

void VpnConnectCoordinator::refuseIfServingAnother(const std::optional<Server>& serving, const Server& target,
                                                   const std::string& connectionId) const {
  // Inside a switch the switch settles a mismatch itself; without a known
  // server there is nothing to compare.
  if (actionLockingService_.isOperationActive("switch_server")) return;
  if (!serving || serving->id.empty() || serving->id == target.id) return;
  AppLogger::warning("Connect refused: the tunnel serves another server (id=" + connectionId + ")", kVpnConnectCoordinatorCategory);
  throw VpnException(
      "VPN is already connected to another server. Disconnect it before connecting to a different server.");
}

platform::Task<void> VpnConnectCoordinator::lockedOperation(std::string connectionId, std::shared_ptr<bool> entered,
                                                            std::optional<std::uint64_t> cancelMark) {
  *entered = true;
  VpnRuntimeState& r = runtime_;
  // The flag of an earlier attempt goes; a disconnect since this attempt's
  // mark still counts through the mark.
  r.connectCancelRequested = false;
  cancelMark_ = cancelMark.value_or(r.disconnectRequests);
  if (cancelRequested()) {
    callbacks_.abortConnectAttempt("cancelled before the pipeline");
    co_return;
  }
  r.lastError.reset();
  r.errorMessage.reset();
  r.handshakeProgressed = false;
  r.reconnectCycles = 0;
  auto run = co_await platform::attempt(startAndRun(connectionId));
  if (run) co_return;
  co_await failurePath(run.error(), connectionId);
}

platform::Task<void> VpnConnectCoordinator::startAndRun(std::string connectionId) {
  callbacks_.updateConnectionState(S::connecting);
  callbacks_.handleVpnStateChange(VpnStage::connecting, "core");
  co_await _executeConnectPipeline(connectionId);
}

platform::Task<void> VpnConnectCoordinator::failurePath(std::exception_ptr error, std::string connectionId) {
  const bool partner = co_await maybeRetryPartnerAuthFailed(error, connectionId);
  if (partner) co_return;
  const bool fresh = co_await maybeRetryWithFreshConfig(error, connectionId);
  if (fresh) co_return;
  const std::string root = VpnException::rootMessage(error);
  runtime_.lastError = root;
  runtime_.errorMessage = root;
  auto handled = co_await platform::attempt(callbacks_.handleConnectionError(root));
  if (!handled) AppLogger::error("Connect failure handling failed: " + errorText(handled.error()), kVpnConnectCoordinatorCategory);
  std::rethrow_exception(error);
}

platform::Task<void> VpnConnectCoordinator::_executeConnectPipeline(std::string connectionId) {
  VpnRuntimeState& r = runtime_;
  const std::optional<Server> server = r.connectedServer;
  const std::optional<AuthData> session = r.lastAuthData;
  AppLogger::vpn("Connect pipeline: starting (server=" +
                 (server ? LogRedaction::serverName(server->name) : std::string("none")) +
                 " session=" + text::trueFalse(session.has_value()) + " id=" + connectionId + ")");
  if (r.stage == VpnStage::connected) throw VpnException("Cannot start connection process: VPN is already connected");
  if (r.connectionState == S::connected)
    throw VpnException("Cannot start connection process: Connection state is already connected");
  if (r.connectionState == S::error) callbacks_.updateConnectionState(S::disconnected);
  r.lastError.reset();
  r.errorMessage.reset();

  const bool up = co_await callbacks_.isActuallyConnected();
  if (cancelRequested()) {
    callbacks_.abortConnectAttempt("cancelled before the engine check");
    co_return;
  }
  const bool switching = actionLockingService_.isOperationActive("switch_server");
  if (up) {
    if (switching) {
      co_await platform::delay(kSwitchPause);
    } else {
      co_await callbacks_.disconnectVpn(true, std::string("pre_connect"));
      callbacks_.resetConnectAttemptFlags("after pre_connect disconnect");
      co_await platform::delay(kAfterCleanupPause);
    }
  }
  if (!r.connectedServer) r.connectedServer = server;
  if (!r.lastAuthData) r.lastAuthData = session;
  if (!r.connectedServer || !r.lastAuthData) throw VpnException("Missing server/session data after disconnect reconcile");

  callbacks_.handleVpnStateChange(VpnStage::prepare, "core");
  AppLogger::vpn("Connect pipeline: preparing (fetching config)");
  co_await platform::delay(kPreparePause);
  if (cancelRequested() || r.isDisconnecting) {
    callbacks_.abortConnectAttempt("cancelled during prepare");
    co_return;
  }

  const Server target = *r.connectedServer;
  VpnConnectInputs inputs = co_await configLoader_.loadForConnect(target, false);
  r.lastConfig = inputs.config;
  AppLogger::vpn("Connect pipeline: config ready (serverId=" + target.id +
                 " bytes=" + std::to_string(inputs.serverConfig.size()) + ")");
  optimizedConnectionFlow_.startConnectionMonitoring();
  if (cancelRequested() || r.isDisconnecting) {
    callbacks_.abortConnectAttempt("cancelled before startVpn");
    co_return;
  }

  const VpnConfig& config = *r.lastConfig;
  const bool hasUserPass = !blankText(config.username) && !blankText(config.password);
  const bool hasConfigToken = r.lastAuthData && !blankText(r.lastAuthData->configToken);
  const std::string mode = VpnConnectCredentialResolver::describeConfigAuthMode(inputs.serverConfig);
  const bool needsClient = VpnConnectCredentialResolver::requiresClientUserPass(inputs.serverConfig);
  const bool partner = r.connectedServer && r.connectedServer->isPartner();
  if (partner && !hasUserPass)
    throw connect::PartnerCredentialsUnavailableException(VpnConnectConfigLoader::kPartnerCredentialsUnavailable);
  if (!partner && !hasConfigToken && needsClient && !hasUserPass)
    throw VpnException("VPN username and password are required for this profile.");
  AppLogger::vpn(std::string("Connect pipeline: invoking platform startVpn (hasConfigToken=") + text::trueFalse(hasConfigToken) +
                 " partner=" + text::trueFalse(partner) + " hasUserPass=" + text::trueFalse(hasUserPass) + " authMode=" + mode + ")");
  VpnConfig startWith = *r.lastConfig;
  co_await platformVpnService_.startVpn(std::move(startWith));
  if (cancelRequested()) {
    // A disconnect that came while the engine started may have found
    // nothing to stop yet: the engine started for nobody goes now.
    auto stopped = co_await platform::attempt(platformVpnService_.stopVpn());
    if (!stopped) AppLogger::error("Stopping the engine after a cancel failed: " + errorText(stopped.error()), kVpnConnectCoordinatorCategory);
    callbacks_.abortConnectAttempt("cancelled while the engine started");
    co_return;
  }
  AppLogger::vpn("Connect pipeline: platform startVpn returned (awaiting stage events \xE2\x86\x92 connected|failed)");
  callbacks_.startConnectionTimeout();
  co_await _waitForConnectAttemptResolution();
}

bool VpnConnectCoordinator::cancelRequested() const {
  // The flag alone is not enough: a disconnect that ran to its end during a
  // pause has cleared it again, and the attempt must not go on after it.
  return runtime_.connectCancelRequested || runtime_.disconnectRequests != cancelMark_;
}

bool VpnConnectCoordinator::_isConnectAttemptTerminal() const {
  const VpnRuntimeState& r = runtime_;
  if (r.isConnecting) return false;
  if (r.connectionState != S::disconnected && r.connectionState != S::error) return false;
  return r.stage == VpnStage::disconnected || r.stage == VpnStage::error || r.stage == VpnStage::denied;
}

platform::Task<void> VpnConnectCoordinator::_waitForConnectAttemptResolution() {
  const VpnRuntimeState& r = runtime_;
  auto& clock = platform::Clock::current();
  const platform::Millis deadline = clock.monotonicNow() + kWaitLimit;
  auto wake = std::make_shared<RoundWake>();
  platform::ListenerHandle commits;
  if (stateStore_) commits = stateStore_->addListener([wake] { wake->wakeSoon(); });
  while (platform::Clock::current().monotonicNow() < deadline) {
    if (cancelRequested()) {
      AppLogger::vpn("Connect wait: user cancelled");
      co_return;
    }
    if (r.connectionState == S::connected || r.stage == VpnStage::connected) {
      AppLogger::vpn("Connect wait: connected");
      co_return;
    }
    if (_isConnectAttemptTerminal()) {
      const std::string reason = !blankText(r.lastError)
                                     ? *r.lastError
                                     : "platform " + vpnStageWord(r.stage) +
                                           " before connected (connectionState=" + toString(r.connectionState) + ")";
      AppLogger::error("Connect wait: failed \xE2\x80\x94 " + reason, kVpnConnectCoordinatorCategory);
      throw VpnException::connectFailed(reason);
    }
    const platform::Millis left = deadline - platform::Clock::current().monotonicNow();
    wake->arm(left < kWaitRound ? left : kWaitRound);
    auto round = wake->current;
    co_await round->wait();
  }
  AppLogger::error("Connect wait: deadline exceeded (vpnState=" + vpnStageWord(r.stage) +
                       " connectionState=" + toString(r.connectionState) + ")",
                   kVpnConnectCoordinatorCategory);
  throw VpnException("VPN connect timed out waiting for platform connected (lastState=" + vpnStageWord(r.stage) + ")");
}

platform::Task<bool> VpnConnectCoordinator::maybeRetryPartnerAuthFailed(std::exception_ptr error,
                                                                        std::string connectionId) {
  VpnRuntimeState& r = runtime_;
  const std::string text = errorTextOf(error);
  const std::string lower = text::lower(text);
  if (r.partnerAuthRetryUsed || !r.connectedServer || !r.connectedServer->isPartner() ||
      !VpnPlatformStage::looksLikeHardTerminalFailureMessage(text) ||
      !(text::contains(lower, "auth_failed") || text::contains(lower, "authentication failed")))
    co_return false;
  r.partnerAuthRetryUsed = true;
  AppLogger::vpn("Partner AUTH_FAILED \xE2\x80\x94 rotating tunnel password once then retrying (serverId=" +
                 r.connectedServer->id + ")");
  if (!r.lastAuthData) co_return false;
  const Server server = *r.connectedServer;
  auto loaded = co_await platform::attempt(configLoader_.loadForConnect(server, true));
  if (!loaded) {
    AppLogger::error("Partner credential rotate+retry failed: " + errorText(loaded.error()), kVpnConnectCoordinatorCategory);
    co_return false;
  }
  r.lastConfig = loaded.value().config;
  auto again = co_await platform::attempt(_executeConnectPipeline(connectionId));
  if (!again) {
    AppLogger::error("Partner credential rotate+retry failed: " + errorText(again.error()), kVpnConnectCoordinatorCategory);
    co_return false;
  }
  co_return true;
}

platform::Task<bool> VpnConnectCoordinator::maybeRetryWithFreshConfig(std::exception_ptr error,
                                                                      std::string connectionId) {
  VpnRuntimeState& r = runtime_;
  const std::string text = errorTextOf(error);
  if (r.staleConfigRetryUsed || VpnPlatformStage::looksLikeHardTerminalFailureMessage(text) ||
      !ConfigCachePolicy::isStaleConfigRetryableError(text))
    co_return false;
  std::string serverId;
  if (r.connectedServer) serverId = r.connectedServer->id;
  else if (r.lastConfig && r.lastConfig->serverId) serverId = *r.lastConfig->serverId;
  if (serverId.empty()) co_return false;
  r.staleConfigRetryUsed = true;

  auto invalidated = co_await platform::attempt(configCacheService_.invalidateConfig(serverId));
  if (!invalidated) {
    AppLogger::error("Connect retry with fresh config failed: " + errorText(invalidated.error()), kVpnConnectCoordinatorCategory);
    co_return false;
  }
  auto fresh = co_await platform::attempt(configCacheService_.downloadAndCacheConfig(serverId, true, false));
  if (!fresh) {
    AppLogger::error("Connect retry with fresh config failed: " + errorText(fresh.error()), kVpnConnectCoordinatorCategory);
    co_return false;
  }
  if (!fresh.value() || blankText(fresh.value()->config)) {
    AppLogger::warning("Fresh config unavailable during connect retry", kVpnConnectCoordinatorCategory);
    co_return false;
  }
  if (r.connectedServer && r.lastAuthData) {
    VpnConfig next;
    next.name = r.connectedServer->name;
    next.username = r.lastAuthData->user.username;
    next.password = r.lastAuthData->password;
    next.config = fresh.value()->config;
    next.serverId = r.connectedServer->id;
    next.serverAlias = r.connectedServer->alias;
    next.countryName = r.connectedServer->country;
    r.lastConfig = std::move(next);
  }
  auto again = co_await platform::attempt(_executeConnectPipeline(connectionId));
  if (!again) {
    AppLogger::error("Connect retry with fresh config failed: " + errorText(again.error()), kVpnConnectCoordinatorCategory);
    co_return false;
  }
  co_return true;
}

}  // namespace nelvo
