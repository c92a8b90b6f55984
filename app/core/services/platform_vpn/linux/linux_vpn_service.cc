/*
 * Connects the rest of the program to one lazily built OpenVPN engine. Most operations first await
 * the initializer, which builds the engine or returns the existing one, and then call it; the two
 * state queries answer without building anything. Streams go through forwarder objects kept in a
 * list, so a stream can be handed out before there is an engine to feed it. Kill-switch calls go
 * to a separate operations object, which reaches back to this service through hooks.
 */
#include "core/services/platform_vpn/linux/linux_vpn_service.h"

#include "core/services/openvpn/vexa_openvpn_service.h"
#include "core/services/openvpn/vexa_openvpn_trace.h"
#include "core/services/platform_vpn/linux/kill_switch_coordinator.h"
#include "core/services/platform_vpn/linux/linux_kill_switch_operations.h"
#include "core/utils/app_logger.h"
#include "platform/async/spawn.h"

namespace nelvo {

namespace {
void traceVpnService(const std::string& m) { VexaOpenVpnTrace::trace("LinuxVpnService", m); }
}  // namespace

// A stream made before the engine existed: it starts with its own first value,
// then forwards the engine's stream once the engine is built.
struct LinuxVpnService::Forwarder {
  platform::StreamController<VpnPlatformStage> stages;
  platform::StreamController<VpnStatusUpdate> status;
  platform::Subscription upstream;
  // Selects which of the two controllers this forwarder uses; the other stays idle.
  bool forStatus = false;
  // Tells a stream that nobody has subscribed to yet, which must be kept, from one whose listener
  // has gone.
  bool listenedOnce = false;
};

LinuxVpnService::LinuxVpnService() = default;
LinuxVpnService::~LinuxVpnService() = default;

std::shared_ptr<LinuxVpnService> LinuxVpnService::create() {
  return std::shared_ptr<LinuxVpnService>(new LinuxVpnService());
}

void LinuxVpnService::setKillSwitchOperations(std::shared_ptr<LinuxKillSwitchOperations> ops) {
  killSwitch_ = std::move(ops);
  // The new object has no hooks yet, so the next killSwitch() call must bind them.
  killSwitchBound_ = false;
}

std::shared_ptr<LinuxKillSwitchOperations> LinuxVpnService::killSwitch() {
  if (!killSwitch_) killSwitch_ = LinuxKillSwitchOperations::shared();
  if (!killSwitchBound_) {
    // The operations reach the engine through this service, whichever
    // operations object it uses.
    killSwitchBound_ = true;
    // This service owns the operations object that receives the hooks, so a strong pointer in them
    // could form a cycle and keep both alive.
    std::weak_ptr<LinuxVpnService> weak = weak_from_this();
    LinuxKillSwitchOperations::ServiceHooks hooks;
    hooks.isConnected = [weak]() -> platform::Task<bool> {
      if (auto s = weak.lock()) return s->isConnected();
      return platform::ready(false);
    };
    hooks.ensureEngine = [weak]() -> platform::Task<void> {
      auto s = weak.lock();
      // With the service gone there is no engine to build, so the hook hands back a task that
      // simply finishes.
      if (!s) return []() -> platform::Task<void> { co_return; }();
      // The pointer is a parameter and not a capture because a coroutine copies its parameters
      // into its frame, while captures die with the temporary lambda at the end of this statement.
      return [](std::shared_ptr<LinuxVpnService> svc) -> platform::Task<void> {
        co_await svc->ensureEngine();
      }(s);
    };
    killSwitch_->bindService(std::move(hooks));
  }
  return killSwitch_;
}

platform::Task<void> LinuxVpnService::startVpn(VpnConfig config) {
  // Held in the coroutine frame, this keeps the service alive while the call is suspended, even if
  // the caller drops its own pointer.
  auto self = shared_from_this();
  co_await initializer_.ensureInitialized();
  auto engine = initializer_.engine();
  // The engine is read again after the wait, and a dispose() in the meantime leaves it null.
  // Unlike stopVpn, this method lets errors reach its caller.
  if (!engine) throw std::runtime_error(kNotInitializedText);
  co_await engine->connectWithConfig(config.config.value_or(""), config.password.value_or(""),
                                     config.serverAlias.value_or(""), config.username.value_or(""));
}

platform::Task<void> LinuxVpnService::stopVpn() {
  auto self = shared_from_this();
  try {
    auto engine = co_await initializer_.ensureInitialized();
    // Read once, so the begin and end steps go to the same coordinator even if another is attached
    // during the stop.
    KillSwitchCoordinator* coordinator = self->coordinator_;
    if (coordinator) {
      try {
        co_await coordinator->onVpnDisconnectBegin();
      } catch (...) {
        // The kill switch hook must not keep the tunnel from stopping.
      }
    }
    co_await engine->disconnect();
    // The end step is started but not awaited, so the caller does not wait for it. If disconnect()
    // throws, this line is skipped and the coordinator hears no end.
    if (coordinator) platform::spawn(coordinator->onVpnDisconnectEnd());
  } catch (const std::exception& e) {
    traceVpnService(std::string("stopVpn failed: ") + e.what());
  } catch (...) {
    // stopVpn never fails its caller; non-standard throws carry no text to trace.
  }
}

platform::Task<void> LinuxVpnService::forceKillVpn() {
  auto self = shared_from_this();
  try {
    auto engine = co_await initializer_.ensureInitialized();
    co_await engine->forceDisconnect();
  } catch (const std::exception& e) {
    traceVpnService(std::string("forceKillVpn failed: ") + e.what());
  } catch (...) {
    // forceKillVpn never fails its caller; non-standard throws carry no text to trace.
  }
}

platform::Task<bool> LinuxVpnService::endLeftoverTunnel() {
  auto self = shared_from_this();
  auto engine = co_await initializer_.ensureInitialized();
  // A failure here or in building the engine reaches the caller, as there is no catch.
  const bool ended = co_await engine->endLeftoverRun();
  co_return ended;
}

platform::Task<bool> LinuxVpnService::isConnected() {
  // Asking for the state must not build an engine; without one there is no connection to report.
  if (!initializer_.initialized()) co_return false;
  auto engine = initializer_.engine();
  co_return engine && vpnStageFromWord(engine->connectionState()) == VpnStage::connected;
}

platform::Task<VpnStage> LinuxVpnService::getCurrentState() {
  try {
    if (!initializer_.initialized()) co_return VpnStage::disconnected;
    auto engine = initializer_.engine();
    // The engine's word passes through the mapper before it is parsed, the same route the stage
    // stream uses, so both give the same stage for the same word.
    co_return VpnPlatformStage::parse(mapper_.map(engine ? engine->connectionState() : "disconnected")).stage();
  } catch (...) {
    co_return VpnStage::disconnected;
  }
}

void LinuxVpnService::pruneForwarders() {
  // Called whenever a new stream is requested, so the list is trimmed without a timer. A forwarder
  // goes once its controller is closed, or once it was seen with a listener and has none now.
  std::erase_if(forwarders_, [](const std::shared_ptr<Forwarder>& f) {
    const bool listened = f->forStatus ? f->status.hasListener() : f->stages.hasListener();
    if (listened) f->listenedOnce = true;
    return (f->listenedOnce && !listened) || (f->forStatus ? f->status.isClosed() : f->stages.isClosed());
  });
}

platform::Stream<VpnPlatformStage> LinuxVpnService::vpnStageStream() {
  pruneForwarders();
  auto fwd = std::make_shared<Forwarder>();
  if (auto engine = initializer_.engine()) {
    // The forwarder owns this subscription, so its callbacks take a raw pointer; a shared one
    // could make the forwarder keep itself alive.
    fwd->upstream = engine->stateStream().listen(
        [this, raw = fwd.get()](const std::string& s) { raw->stages.add(VpnPlatformStage::parse(mapper_.map(s))); },
        [raw = fwd.get()] { raw->stages.close(); });
  } else {
    // Delivered after the caller has subscribed, and before anything the
    // engine says later (posts run in order).
    platform::post([fwd] { fwd->stages.add(VpnPlatformStage::of(VpnStage::disconnected)); });
    // Asking for a stage stream therefore also starts building the engine, while the caller gets
    // its stream at once.
    platform::spawn(forwardStages(shared_from_this(), fwd));
  }
  forwarders_.push_back(fwd);
  return fwd->stages.stream();
}

platform::Task<void> LinuxVpnService::forwardStages(std::shared_ptr<LinuxVpnService> self,
                                                    std::shared_ptr<Forwarder> fwd) {
  std::shared_ptr<VexaOpenVpnService> engine;
  try {
    engine = co_await self->initializer_.ensureInitialized();
  } catch (const std::exception& e) {
    // Stage listeners get no error text: the failure is only logged and the stream closes. The
    // status stream is the one that carries the text.
    AppLogger::error("VPN engine could not be built", "vpn", std::string(e.what()));
    fwd->stages.close();
    co_return;
  }
  LinuxVpnService* svc = self.get();
  Forwarder* raw = fwd.get();
  fwd->upstream = engine->stateStream().listen(
      [svc, raw](const std::string& s) { raw->stages.add(VpnPlatformStage::parse(svc->mapper_.map(s))); },
      [raw] { raw->stages.close(); });
}

platform::Stream<VpnStatusUpdate> LinuxVpnService::vpnStatusStream() {
  pruneForwarders();
  auto fwd = std::make_shared<Forwarder>();
  fwd->forStatus = true;
  if (auto engine = initializer_.engine()) {
    // With an engine already present no empty first record is sent; the listener hears only what
    // the engine reports.
    fwd->upstream = engine->statusStream().listen([raw = fwd.get()](const VpnStatusUpdate& u) { raw->status.add(u); },
                                                  [raw = fwd.get()] { raw->status.close(); });
  } else {
    platform::post([fwd] { fwd->status.add(VpnStatusUpdate::empty()); });
    platform::spawn(forwardStatus(shared_from_this(), fwd));
  }
  forwarders_.push_back(fwd);
  return fwd->status.stream();
}

platform::Task<void> LinuxVpnService::forwardStatus(std::shared_ptr<LinuxVpnService> self,
                                                    std::shared_ptr<Forwarder> fwd) {
  std::shared_ptr<VexaOpenVpnService> engine;
  try {
    engine = co_await self->initializer_.ensureInitialized();
  } catch (const std::exception& e) {
    // The error has to be added before the close, since nothing can follow a closed stream.
    fwd->status.add(VpnStatusUpdate::ofError(e.what()));
    fwd->status.close();
    co_return;
  }
  Forwarder* raw = fwd.get();
  fwd->upstream = engine->statusStream().listen([raw](const VpnStatusUpdate& u) { raw->status.add(u); },
                                                [raw] { raw->status.close(); });
}

platform::Task<void> LinuxVpnService::refreshConnectionMetrics() {
  auto self = shared_from_this();
  try {
    // This builds the engine if there is none yet, and a failure to build is swallowed like a
    // failed refresh.
    auto engine = co_await initializer_.ensureInitialized();
    co_await engine->refreshUsageStats();
  } catch (...) {
    // Traffic figures are informational; the tunnel is unaffected.
  }
}

platform::Task<void> LinuxVpnService::restartUsageTrackingIfNeeded() {
  auto self = shared_from_this();
  try {
    auto engine = co_await initializer_.ensureInitialized();
    engine->restartUsageTrackingIfNeeded();
  } catch (...) {
    // Traffic figures are informational; the tunnel is unaffected.
  }
}

platform::Task<void> LinuxVpnService::setKillSwitchEnabled(bool enabled) {
  auto self = shared_from_this();
  try {
    co_await killSwitch()->setKillSwitchEnabled(enabled);
  } catch (const std::exception& e) {
    AppLogger::error("Linux Kill Switch legacy disarm error", "vpn", std::string(e.what()));
  } catch (...) {
    AppLogger::error("Linux Kill Switch legacy disarm error", "vpn");
  }
}

platform::Task<void> LinuxVpnService::reconcileKillSwitchOnConnect() {
  auto self = shared_from_this();
  // Errors are passed on here and in the two disconnect hooks below, unlike in
  // setKillSwitchEnabled, which logs them.
  co_await killSwitch()->reconcileKillSwitchOnConnect();
}

platform::Task<void> LinuxVpnService::killSwitchOnDisconnectBegin() {
  auto self = shared_from_this();
  co_await killSwitch()->killSwitchOnDisconnectBegin();
}

platform::Task<void> LinuxVpnService::killSwitchOnDisconnectEnd() {
  auto self = shared_from_this();
  co_await killSwitch()->killSwitchOnDisconnectEnd();
}

void LinuxVpnService::dispose() {
  forwarders_.clear();
  // dispose() returns at once while the engine is shut down in a spawned task. The shared pointer
  // passed in keeps the service, and with it the initializer, alive until that task ends.
  platform::spawn([](std::shared_ptr<LinuxVpnService> self) -> platform::Task<void> {
    co_await self->initializer_.dispose();
  }(shared_from_this()));
}

}  // namespace nelvo
