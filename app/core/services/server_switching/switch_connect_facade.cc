/*
 * Stands between the switch engine and the connect entries: it tests the locks, then the sign-in,
 * then (for a seamless connect) the target, and only then awaits the entry. Each refusal becomes a
 * SwitchConnectResult instead of an exception. A denied sign-in also resets the screen, asks for
 * both locks to be released and publishes a failed completion. The state lives in one Shared
 * object that the coroutines hold by shared_ptr, so a connect under way does not need the facade
 * itself to stay alive.
 */
#include "core/services/server_switching/switch_connect_facade.h"

#include "core/exceptions/app_exception.h"
#include "core/services/vpn/connect_event_publisher.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/server_switch_state_store.h"
#include "core/models/vpn_auth_failure.h"
#include "core/services/vpn/vpn_auth_coordinator.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"

namespace nelvo {

namespace {
constexpr const char* kSwitchConnectFacadeCategory = "vpn";
}  // namespace

struct SwitchConnectFacade::Shared {
  Dependencies deps;
  // Dereferenced without a test, so actionLockingService must be set before the first connect.
  UnifiedLockService& locks() const { return *deps.actionLockingService; }
  VpnServerRow selected() const { return deps.selectedServerGetter ? deps.selectedServerGetter() : nullptr; }
  // The first source that has an id wins, and an empty pending id counts as none. With pending "",
  // no UI target, event target "b" and selected row "c", the result is "b". Without any source it
  // is nullopt, which seamless turns into a failed result.
  std::optional<std::string> resolveTarget() const {
    if (deps.pendingTargetIdGetter)
      if (auto id = deps.pendingTargetIdGetter(); id && !id->empty()) return id;
    auto& store = *deps.switchStateStore;
    if (store.uiTargetServerId()) return store.uiTargetServerId();
    if (store.eventTargetServerId()) return store.eventTargetServerId();
    if (auto row = selected()) return row->id;
    return std::nullopt;
  }
};

SwitchConnectFacade::SwitchConnectFacade(Dependencies d) : shared_(std::make_shared<Shared>()) {
  shared_->deps = std::move(d);
}

std::optional<std::string> SwitchConnectFacade::_resolveTargetId() const { return shared_->resolveTarget(); }

platform::Task<SwitchConnectResult> SwitchConnectFacade::connectStandard() { return standard(shared_); }

platform::Task<SwitchConnectResult> SwitchConnectFacade::connectSeamless(SessionStartIntent startIntent) {
  return seamless(shared_, std::move(startIntent));
}

platform::Task<SwitchConnectResult> SwitchConnectFacade::standard(std::shared_ptr<Shared> s) {
  AppLogger::info("SwitchConnectFacade: standard connect invoked", kSwitchConnectFacadeCategory);
  auto& locks = s->locks();
  // Both locks block a standard connect, since it must not cut into a running switch. seamless
  // tests only "connect_vpn".
  if (locks.isOperationActive("connect_vpn") || locks.isOperationActive("switch_server")) {
    AppLogger::info("SwitchConnectFacade: standard connect suppressed (lock active)", kSwitchConnectFacadeCategory);
    co_return SwitchConnectResult::suppressedResult();
  }
  AppLogger::info("SwitchConnectFacade: ensuring tunnel session before connect", kSwitchConnectFacadeCategory);
  // Read before the sign-in test because a denial needs the id too. The row may be null: the log
  // then shows "null" as the target and the completion carries "-1".
  VpnServerRow row = s->selected();
  if (!s->deps.isAuthenticated()) {
    std::optional<std::string> id;
    if (row) id = row->id;
    _logAuthDenied(*s, "standard/tunnel", id);
    _abortSwitchOnAuthDenied(*s, id);
    co_return SwitchConnectResult::denied();
  }
  SwitchConnectResult result = co_await s->deps.entries.standard(row);
  // Suppression is tested first, so a connect that was never attempted is logged as information
  // and not as an error.
  if (result.suppressed) AppLogger::info("SwitchConnectFacade: standard connect suppressed (in progress)", kSwitchConnectFacadeCategory);
  else if (!result.success && result.error)
    AppLogger::error("SwitchConnectFacade: standard connect failed: " + errorText(result.error), kSwitchConnectFacadeCategory);
  // A denial is reported solely by the sign-in test above, which has already undone the switch.
  // Whatever the entry set here is cleared, so callers can take authDenied as a sign that this
  // undoing took place.
  result.authDenied = false;
  co_return result;
}

platform::Task<SwitchConnectResult> SwitchConnectFacade::seamless(std::shared_ptr<Shared> s,
                                                                  SessionStartIntent startIntent) {
  AppLogger::info("SwitchConnectFacade: seamless connect invoked (intent=" + sessionStartIntentWire(startIntent) + ")",
                  kSwitchConnectFacadeCategory);
  auto& locks = s->locks();
  // "switch_server" is left out on purpose: the disconnect phase calls this from inside the run
  // that holds that lock, so testing it would suppress the switch's own connect.
  if (locks.isOperationActive("connect_vpn")) {
    AppLogger::info("SwitchConnectFacade: connect suppressed (lock active)", kSwitchConnectFacadeCategory);
    co_return SwitchConnectResult::suppressedResult();
  }
  if (!s->deps.isAuthenticated()) {
    auto id = s->resolveTarget();
    _logAuthDenied(*s, "seamless/tunnel", id);
    _abortSwitchOnAuthDenied(*s, id);
    co_return SwitchConnectResult::denied();
  }
  auto targetId = s->resolveTarget();
  // Having no target is a failure and not a denial: the screen state and the locks are left as
  // they are, and the caller gets the error in the result.
  if (!targetId) {
    AppLogger::info("SwitchConnectFacade: no target server id — aborting", kSwitchConnectFacadeCategory);
    co_return SwitchConnectResult::failed(
        std::make_exception_ptr(std::runtime_error("No target server selected for switching")));
  }
  // A missing getter gives an empty list, which leaves the entry with the selected row and the
  // target id to go by.
  VpnServerRows list = s->deps.serverListGetter ? s->deps.serverListGetter() : VpnServerRows{};
  SwitchConnectResult result = co_await s->deps.entries.seamless(s->selected(), std::move(list), startIntent, targetId);
  if (result.suppressed) AppLogger::info("SwitchConnectFacade: connect suppressed (in progress)", kSwitchConnectFacadeCategory);
  else if (!result.success && result.error)
    AppLogger::error("SwitchConnectFacade: connect failed: " + errorText(result.error), kSwitchConnectFacadeCategory);
  result.authDenied = false;
  co_return result;
}

void SwitchConnectFacade::_logAuthDenied(const Shared& s, const std::string& path,
                                         const std::optional<std::string>& targetId) {
  // The default stands when the coordinator has recorded no failure; otherwise the name of its
  // last failure's reason replaces it.
  std::string reason = "no_tunnel_session";
  if (const auto& failure = s.deps.authCoordinator->lastFailure()) reason = vpnAuthFailureReasonName(failure->reason);
  AppLogger::error("SwitchConnectFacade: auth denied (" + path + ") reason=" + reason +
                       " target=" + targetId.value_or("null"),
                   kSwitchConnectFacadeCategory);
}

// Undoes a switch whose connect was refused. The screen comes first, then the locks, then the
// completion, and the screen and completion steps each have their own try block, so a throw in one
// does not keep the others from running.
void SwitchConnectFacade::_abortSwitchOnAuthDenied(Shared& s, const std::optional<std::string>& targetId) {
  try {
    if (s.deps.screenState) {
      s.deps.screenState->clearSwitchingMask();
      s.deps.screenState->completeServerSwitch();
    }
  } catch (...) {
    // A screen listener failing on the news must not stop the locks and the completion below.
  }
  // Refused while a running connect or switch owns the lock: that run
  // releases it when it ends.
  s.locks().releaseLock("connect_vpn");
  s.locks().releaseLock("switch_server");
  try {
    ConnectCompletion completion;
    completion.source = "switch_connect_facade";
    // A completion needs some server id, so "-1" takes the place of a target that could not be
    // resolved. The zero duration fits a connect that never started.
    completion.serverId = targetId.value_or("-1");
    completion.success = false;
    completion.error = "auth_denied";
    completion.duration = std::chrono::microseconds(0);
    s.deps.completions->publishCompleted(completion);
  } catch (...) {
    // publishCompleted logs its own failures; nothing is left to undo here.
  }
}

}  // namespace nelvo
