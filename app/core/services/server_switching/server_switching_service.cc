/*
 * Takes one request to switch the VPN server from start to end and decides where a failure goes.
 * switchToServer passes to handle, which wraps attemptSwitch in an attempt; attemptSwitch works
 * through the validation steps in a fixed order and then runs the orchestrator under the lock
 * "switch_server". Both coroutines share one SwitchEngine, and `lockedRun` carries the switch id
 * back to handle, so the recovery can tell a failure before the locked stage from one in it.
 */
#include "core/services/server_switching/server_switching_service.h"

#include "core/exceptions/app_exception.h"
#include "core/services/server_switching/server_switch_orchestrator.h"
#include "core/services/server_switching/switch_engine.h"
#include "core/services/server_switching/switch_outer_recovery.h"
#include "core/services/server_switching/switch_server_selection.h"
#include "core/services/server_switching/switch_validation.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"

namespace nelvo {

namespace {
constexpr const char* kServerSwitchingServiceCategory = "server_switch";
}  // namespace

ServerSwitchingService::ServerSwitchingService(ServerSwitchDependencies dependencies)
    : engine_(std::make_shared<SwitchEngine>(
          std::make_shared<const ServerSwitchDependencies>(std::move(dependencies)), std::make_shared<SwitchSession>())) {}

ServerSwitchingService::~ServerSwitchingService() = default;

const SwitchSession& ServerSwitchingService::session() const { return *engine_->session; }

platform::Task<void> ServerSwitchingService::switchToServer(VpnServerRow target) { return handle(engine_, target); }

platform::Task<void> ServerSwitchingService::attemptSwitch(std::shared_ptr<SwitchEngine> engine, VpnServerRow target,
                                                           std::shared_ptr<std::optional<std::string>> lockedRun) {
  // Read ahead of the validation steps, so the run is told which server was selected when the
  // request came in. It stays "unknown" without a coordinator or a selected row.
  std::string fromServerId = "unknown";
  if (engine->deps->serverCoordinator)
    if (auto selected = engine->deps->serverCoordinator->selectedServer()) fromServerId = selected->id;
  SwitchValidation validation(engine);
  // A skipped prelude, an unresolved lock and a plain connect each end the request by a normal
  // return. handle sees no error then, so no recovery runs.
  if (validation.runPrelude(target) == SwitchPreludeOutcome::skipped) co_return;
  validation.clearStaleConnectionLocksIfDisconnected();
  if (!validation.resolveSwitchServerLock()) co_return;
  bool plain = co_await validation.handleInitialConnect(target);
  if (plain) co_return;
  if (engine->connectionState() == VpnConnectionState::connected && engine->deps->preSwitchAdHook) {
    platform::Task<void> ad = engine->deps->preSwitchAdHook();
    // The result is dropped on purpose: a failed ad must not stop the switch.
    auto shown = co_await platform::attempt(std::move(ad));
    (void)shown;
  }
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::milliseconds(platform::Clock::current().wallNowMs()))
                          .count();
  // The wall clock's milliseconds are scaled to microseconds: 5 ms and a target id "a1" give
  // "5000-a1".
  const std::string switchId = std::to_string(micros) + "-" + target->id;
  // The same token goes to the run and to executeOperation. The id is stored before the lock is
  // requested, so a failure from there on reaches the recovery with an id, while an earlier one
  // leaves it empty.
  platform::CancelToken cancel;
  *lockedRun = switchId;
  ServerSwitchOrchestrator orchestrator(engine);
  std::function<platform::Task<void>(LockOwner)> action = [orchestrator, target, fromServerId, switchId,
                                                          cancel](LockOwner owner) {
    return orchestrator.runLockedSwitch(target, fromServerId, switchId, owner, cancel);
  };
  platform::Task<void> locked = engine->locks().executeOperation<void>(
      "switch_server", std::move(action), true, std::string("Server switch operation"), cancel);
  co_await std::move(locked);
}

// Static, with the engine held by value in the coroutine frame, so a suspended request does not
// depend on the service object.
platform::Task<void> ServerSwitchingService::handle(std::shared_ptr<SwitchEngine> engine, VpnServerRow target) {
  if (!target) co_return;
  auto lockedRun = std::make_shared<std::optional<std::string>>();
  auto done = co_await platform::attempt(attemptSwitch(engine, target, lockedRun));
  if (done) co_return;
  try {
    // Rethrown only to sort the error by type. The recovery has to wait until after the handlers,
    // because C++ allows no co_await inside a catch block.
    std::rethrow_exception(done.error());
  } catch (const SwitchAbortedException&) {
    throw;
  } catch (const OperationAlreadyActiveException&) {
    // "switch_server" belongs to a switch whose run still goes on (a lock is
    // released only by its run): this request ends as one that came while
    // another switch runs. The recovery would report a success or failure
    // for a switch that never began and take the running one's switch id.
    AppLogger::info("Switch request ignored: another switch is running", kServerSwitchingServiceCategory);
    co_return;
  } catch (...) {
    // Every other failure goes to the recovery below.
  }
  AppLogger::warning("Switch to " + target->id + " failed: " + errorText(done.error()), kServerSwitchingServiceCategory);
  SwitchOuterRecovery recovery(engine);
  co_await recovery.handleSwitchFailure(target, done.error(), *lockedRun);
}

}  // namespace nelvo
