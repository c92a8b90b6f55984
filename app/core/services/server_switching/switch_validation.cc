/*
 * Decides what becomes of a switch request before the locked switch runs. runPrelude drops
 * repeated taps and requests for the server already connected, rejects inactive servers and sets
 * the mask. resolveSwitchServerLock tells whether an earlier hold on "switch_server" bars the
 * request. initialConnect takes over when there is no tunnel to switch away from and makes a
 * standard connect instead. The tap time lives in the shared session, while connection state is
 * read afresh from the engine.
 */
#include "core/services/server_switching/switch_validation.h"

#include "core/services/foundation/loading_state_manager.h"
#include "core/services/server_switching/switch_server_selection.h"
#include "core/services/server_switching/switch_connect_facade.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"

namespace nelvo {

namespace {
constexpr const char* kSwitchValidationCategory = "server_switch";
using S = VpnConnectionState;
}  // namespace

// Only an accepted tap moves the window. With the 150 ms named in the log, after a tap at 1000 one
// at 1100 is ignored and one at 1160 passes, because it is measured from 1000. The monotonic clock
// keeps changes of the wall time out of this.
bool SwitchValidation::debounceRapidTap() const {
  auto& session = *engine_->session;
  const auto now = platform::Clock::current().monotonicNow();
  if (session.lastTapAt && now - *session.lastTapAt < kTapDebounce) {
    AppLogger::info("Switch request ignored: tap within 150 ms of the last one", kSwitchValidationCategory);
    return true;
  }
  session.lastTapAt = now;
  return false;
}

// A missing target or connected server counts as not connected, so the request goes on.
bool SwitchValidation::isAlreadyConnectedToTarget(const VpnServerRow& target) const {
  const auto& r = engine_->runtime();
  return r.connectionState == S::connected && r.connectedServer && target && r.connectedServer->id == target->id;
}

void SwitchValidation::validateServerActive(const VpnServerRow& target) const {
  if (target && !target->isActive) throw std::runtime_error("Server " + target->name + " is not active");
}

// Busy means a connection is loading or the stored stage counts as connected, which includes
// paused.
bool SwitchValidation::uiBusy() const {
  const auto& d = *engine_->deps;
  const bool loading = d.loadingStateManager && d.loadingStateManager->isLoadingConnection();
  return loading || d.isConnectedState(engine_->storeStage());
}

void SwitchValidation::maybeStartSwitchMask(const VpnServerRow& target, bool start) const {
  if (start) engine_->ui.startSwitchMask(target);
  else engine_->ui.clearSwitchMask();
}

// The tap is recorded before the other checks, so a request refused further down still starts a
// debounce window. An inactive server leaves by exception, before the mask is touched.
SwitchPreludeOutcome SwitchValidation::runPrelude(const VpnServerRow& target) const {
  if (debounceRapidTap()) return SwitchPreludeOutcome::skipped;
  if (isAlreadyConnectedToTarget(target)) {
    AppLogger::info("Switch request ignored: already connected to " + target->id, kSwitchValidationCategory);
    return SwitchPreludeOutcome::skipped;
  }
  validateServerActive(target);
  resolveUiOperationLock();
  const auto& d = *engine_->deps;
  VpnServerRow selected = d.serverCoordinator ? d.serverCoordinator->selectedServer() : nullptr;
  // The mask is wanted when the target differs from the selection or either is missing. The next
  // line withdraws it when nothing is connected, connecting or busy: choosing B over A while
  // disconnected is a first connect, so the mask is cleared, not started.
  bool start = !selected || !target || selected->id != target->id;
  if (engine_->connectionState() != S::connected && !engine_->runtime().isConnecting && !uiBusy()) start = false;
  maybeStartSwitchMask(target, start);
  return SwitchPreludeOutcome::proceed;
}

bool SwitchValidation::_isStableDisconnected() const {
  const auto state = engine_->vpn().currentState().state;
  return state == S::disconnected || state == S::error;
}

void SwitchValidation::clearStaleConnectionLocksIfDisconnected() const {
  try {
    // Frees the whole connection category, hence the check: during a connect this would also reach
    // locks that are still in use.
    if (_isStableDisconnected()) engine_->locks().releaseCategoryLocks(OperationCategory::connection);
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Clearing stale connection locks failed: ") + e.what(), kSwitchValidationCategory);
  }
}

// True lets the request go on. A held lock counts as left over only when the engine is plainly
// connected or disconnected; any other state, error included, refuses the request. A release that
// throws is logged and still gives true.
bool SwitchValidation::resolveSwitchServerLock() const {
  if (!engine_->held("switch_server")) return true;
  const auto state = engine_->connectionState();
  if (state != S::connected && state != S::disconnected) {
    AppLogger::info("Switch request ignored: another switch is running", kSwitchValidationCategory);
    return false;
  }
  try {
    // Refused while the run that took it still goes on (that run then ends
    // the new request at its own lock).
    engine_->locks().releaseLock("switch_server");
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Releasing a stale switch_server failed: ") + e.what(), kSwitchValidationCategory);
  }
  return true;
}

platform::Task<bool> SwitchValidation::handleInitialConnect(VpnServerRow target) const {
  return initialConnect(engine_, std::move(target));
}

// False means this is not a first connect and nothing was changed, so the caller can go on with
// the switch; true means the connect was handled here. Static, with the engine taken by value, so
// the coroutine does not depend on the SwitchValidation that started it.
platform::Task<bool> SwitchValidation::initialConnect(std::shared_ptr<SwitchEngine> engine, VpnServerRow target) {
  SwitchValidation self(engine);
  const bool stable = self._isStableDisconnected();
  // A stable disconnect overrides the busy signs, so a loading flag or stored stage that lags
  // behind cannot block a first connect.
  const bool busy = stable ? false : self.uiBusy();
  const bool plain =
      engine->connectionState() != S::connected && (stable || !engine->runtime().isConnecting) && !busy;
  if (!plain) co_return false;
  engine->ui.clearSwitchMask();
  self.clearStaleConnectionLocksIfDisconnected();
  // Comes before the feedback starts, so a throw here leaves no connecting feedback to stop.
  co_await SwitchEngine::selectAndRemember(engine, target);
  engine->ui.startConnectingFeedback();
  platform::Task<SwitchConnectResult> connecting = engine->deps->switchConnect->connectStandard();
  auto outcome = co_await platform::attempt(std::move(connecting));
  // The error is held back, not thrown at once, so that the feedback is stopped and the screen
  // told on failure too. Denied authentication is tested first, and a suppressed connect counts as
  // a failure here, unlike in the kickoff tracking.
  std::exception_ptr failure;
  if (!outcome) {
    failure = outcome.error();
  } else {
    const auto& result = outcome.value();
    if (result.authDenied)
      failure = std::make_exception_ptr(std::runtime_error("Authentication required to connect"));
    else if (result.suppressed)
      failure = std::make_exception_ptr(std::runtime_error("Connection already in progress"));
    else if (!result.success && result.error)
      failure = result.error;
  }
  engine->ui.stopConnectingFeedback();
  try {
    if (engine->deps->screenState) engine->deps->screenState->completeServerSwitch();
  } catch (...) {
    // A screen listener failing on the news must not hide the connect's own outcome.
  }
  if (failure) std::rethrow_exception(failure);
  co_return true;
}

}  // namespace nelvo
