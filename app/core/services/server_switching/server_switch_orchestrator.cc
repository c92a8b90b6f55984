/*
 * Takes a server switch from its announcement to the reconnect phase. Setup records the active
 * switch, saves the selection, reads the kill-switch settings and checks that the target's
 * configuration can be had before the disconnect phase begins. The phases share one run context,
 * whose aborted flag tells the next step to stop, and cancellation is checked between them. The
 * caller must already hold the "switch_server" lock and pass its owner in.
 */
#include "core/services/server_switching/server_switch_orchestrator.h"

#include "core/events/app_event_bus.h"
#include "core/services/server_switching/switch_disconnect_phase.h"
#include "core/services/server_switching/switch_event_publisher.h"
#include "core/services/server_switching/switch_reconnect_phase.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"
#include "platform/async/delay.h"
#include "platform/async/errors.h"

namespace nelvo {

namespace {
constexpr const char* kServerSwitchOrchestratorCategory = "server_switch";
}  // namespace

platform::Task<void> SwitchOrchestratorSetup::preflight(std::shared_ptr<SwitchEngine> engine, std::string targetId) {
  auto& cache = *engine->deps->configCache;
  platform::Task<bool> checking = cache.isConfigCached(targetId);
  bool cached = co_await std::move(checking);
  if (cached) co_return;
  platform::Task<std::optional<VpnConfig>> download = cache.downloadAndCacheConfig(targetId, false);
  std::optional<VpnConfig> config = co_await std::move(download);
  // No result, no configuration text and an empty text all count as failure. The exception ends up
  // in run() below, which abandons the switch.
  if (!config || !config->config || config->config->empty()) throw std::runtime_error("Config prefetch returned empty");
}

// Ends a switch whose configuration could not be had. Nothing has been disconnected yet, so it
// only reports the failure, takes down the connecting display, releases the lock and clears the
// active switch.
void SwitchOrchestratorSetup::abandon(SwitchEngine& engine, SwitchRunContext& run) {
  const std::string targetId = run.target->id;
  engine.ui.emitSwitchCompleted(targetId, false, std::string("config_unavailable"));
  engine.deps->bus->publish(ServerListRefreshRequestEvent("config_unavailable", false));
  engine.ui.stopConnectingFeedback();
  engine.ui.showPhase(SwitchPhase::finalizing);
  engine.ui.clearSwitchMask();
  engine.locks().releaseLock("switch_server", run.switchLock);
  engine.session->activeSwitchId.reset();
  run.aborted = true;
}

platform::Task<void> SwitchOrchestratorSetup::run(std::shared_ptr<SwitchEngine> engine,
                                                  std::shared_ptr<SwitchRunContext> run) {
  engine->session->activeSwitchId = run->switchId;
  engine->deps->events->beginRun(run->switchId);
  engine->deps->events->setActiveSwitchTarget(run->target->id);
  if (engine->deps->saveSelectedServer) {
    platform::Task<void> saving = engine->deps->saveSelectedServer(run->target);
    // attempt() turns an exception into a value, so failing to save the selection does not stop
    // the switch.
    auto saved = co_await platform::attempt(std::move(saving));
    (void)saved;
  }
  try {
    SwitchKillSwitchSettings settings = engine->deps->killSwitchSettings();
    run->killSwitchEnabled = settings.killSwitchEnabled;
    run->alwaysEnableKillSwitchOnSwitch = settings.alwaysEnableKillSwitchOnSwitch;
  } catch (...) {
    // Settings that cannot be read leave the kill switch off for this switch, as when it was never enabled.
  }
  try {
    engine->deps->bus->publish(VpnServerSwitchStartedEvent(run->fromServerId, run->target->id, run->target->name));
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Switch start could not be published: ") + e.what(), kServerSwitchOrchestratorCategory);
  }
  engine->ui.startConnectingFeedback();

  platform::Task<void> checking = preflight(engine, run->target->id);
  // One limit of 5000 ms covers both the cache check and a possible download: a check taking 2 s
  // leaves 3 s to download.
  platform::Task<void> bounded = platform::withTimeout<void>(std::move(checking), kPreflightLimit);
  auto checked = co_await platform::attempt(std::move(bounded));
  // A timeout and a failed download arrive here alike, and both abandon the switch.
  if (!checked) {
    AppLogger::warning("Switch abandoned, configuration unavailable for " + run->target->id + ": " +
                           errorText(checked.error()),
                       kServerSwitchOrchestratorCategory);
    abandon(*engine, *run);
  }
}

platform::Task<void> ServerSwitchOrchestrator::runLockedSwitch(VpnServerRow target, std::string fromServerId,
                                                               std::string switchId, LockOwner owner,
                                                               platform::CancelToken cancel) const {
  auto run = std::make_shared<SwitchRunContext>(std::move(target), std::move(fromServerId), std::move(switchId));
  run->switchLock = owner;
  run->cancel = cancel;
  // This function is not a coroutine itself. It hands shared pointers to the static locked(), so
  // the returned task does not depend on this orchestrator object staying alive.
  return locked(engine_, std::move(run));
}

platform::Task<void> ServerSwitchOrchestrator::locked(std::shared_ptr<SwitchEngine> engine,
                                                      std::shared_ptr<SwitchRunContext> run) {
  AppLogger::info("Switch " + run->switchId + " from " + run->fromServerId + " to " + run->target->id, kServerSwitchOrchestratorCategory);
  co_await SwitchOrchestratorSetup::run(engine, run);
  // abandon() has already released the lock and cleared the active switch, so there is nothing
  // left to undo.
  if (run->aborted) co_return;
  run->cancel.throwIfCancelled();
  co_await SwitchDisconnectPhase::run(engine, run);
  run->cancel.throwIfCancelled();
  // An abort in the disconnect phase differs from one in setup: the active switch and the run's
  // locks are given back here.
  if (run->aborted) {
    AppLogger::info("Switch " + run->switchId + " stopped after the disconnect phase", kServerSwitchOrchestratorCategory);
    engine->session->activeSwitchId.reset();
    engine->releaseRunLocks(*run);
    co_return;
  }
  // Reached only by a run that is neither cancelled nor aborted; this function does no cleanup
  // after the phase.
  co_await SwitchReconnectPhase::run(engine, run);
}

}  // namespace nelvo
