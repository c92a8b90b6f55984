/*
 * Drives server loading, selection and connect checks for the main screen on top of two holders of
 * the selection, the store and the manager. Calls with several steps hand the shared State to a
 * static coroutine, so a task still running after the coordinator is destroyed keeps valid data
 * and only its hooks go silent. Wherever one selection is needed the store's answer comes first
 * and the manager's second. The connect path chooses a candidate, applies it, reads the selection
 * back, and falls back to the manager's guard when the candidate did not stick.
 */
#include "ui/screens/main_screen/main_screen_server_coordinator.h"

#include <utility>

#include "app_services.h"
#include "core/services/cache/recent_servers_store.h"
#include "core/services/shell/home_screen_warmup.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "core/utils/log_redaction.h"
#include "core/utils/text_utils.h"
#include "platform/async/attempt.h"
#include "platform/async/delay.h"

namespace nelvo {

struct MainScreenServerCoordinator::State {
  // Neither pointer is owned. Running tasks keep State alive past the coordinator, so the manager
  // and the store must outlive those tasks too, not just the screen.
  ServerManagerOperations* manager;
  ServerListStore* store;
  Hooks hooks;
  // Set once by the destructor and tested before each hook, because the hooks belong to a screen
  // that may be gone while State lives on.
  bool disposed = false;

  VpnServerRow selection() const {
    if (const auto& fromStore = store->selected()) return fromStore;
    return manager->selectedServer();
  }
  void changed() const {
    if (!disposed && hooks.onChanged) hooks.onChanged();
  }
  void signInRequired() const {
    if (!disposed && hooks.onSignInRequired) hooks.onSignInRequired();
  }
  void preload(const VpnServerRows& list) const {
    if (!disposed && hooks.onPreload) hooks.onPreload(list);
  }
  // The null test comes first because the demotion lookup needs the row's id; a missing row counts
  // as unusable.
  bool usable(const VpnServerRow& server) const { return server && !store->isLocallyDemoted(server->id); }
};

namespace {

std::string idOf(const VpnServerRow& server) { return server ? server->id : "none"; }

// A null row matches no id, so an empty store or manager counts as not holding the wanted server.
bool hasId(const VpnServerRow& server, const std::string& id) { return server && server->id == id; }

}  // namespace

MainScreenServerCoordinator::MainScreenServerCoordinator(ServerManagerOperations& manager, Hooks hooks,
                                                         ServerListStore& store)
    : state_(std::make_shared<State>(State{&manager, &store, std::move(hooks)})) {
  // The manager holds these callbacks, so they capture State weakly and do not prolong its life.
  // Once the coordinator and the last running task have let go, lock() yields null and the
  // callback does nothing.
  std::weak_ptr<State> weak = state_;
  auto changed = [weak] {
    if (auto s = weak.lock()) s->changed();
  };
  ServerManagerOperations::Callbacks callbacks;
  // Errors reported here are dropped; load() learns of a failure from the task it awaits instead.
  callbacks.onError = [](const std::string&) {};
  callbacks.onLoadingChanged = [changed](bool) { changed(); };
  callbacks.onServersUpdated = [changed](const VpnServerRows&) { changed(); };
  callbacks.onServerSelected = [changed](const VpnServerRow&) { changed(); };
  manager.initialize(std::move(callbacks));
}

MainScreenServerCoordinator::~MainScreenServerCoordinator() { state_->disposed = true; }

VpnServerRows MainScreenServerCoordinator::serverList() const { return state_->store->servers(); }
VpnServerRow MainScreenServerCoordinator::selectedServer() const { return state_->selection(); }
void MainScreenServerCoordinator::notifyAppPaused() { state_->manager->notifyAppPaused(); }
void MainScreenServerCoordinator::notifyAppResumed() { state_->manager->notifyAppResumed(); }

platform::Task<void> MainScreenServerCoordinator::loadServerList(bool forceRefresh, int retryCount) {
  return load(state_, forceRefresh, retryCount);
}

platform::Task<void> MainScreenServerCoordinator::load(std::shared_ptr<State> s, bool forceRefresh, int retryCount) {
  // With the reason "manual", refresh() does not preload by itself, so the preload below runs once
  // for either branch.
  platform::Task<void> attemptOnce = forceRefresh ? s->manager->loadServerList() : refresh(s, "manual");
  platform::Attempt<void> outcome = co_await platform::attempt(std::move(attemptOnce));
  if (outcome) {
    const VpnServerRows list = s->store->servers();
    if (!list.empty()) s->preload(list);
    co_return;
  }
  if (text::contains(errorText(outcome.error()), "Not authenticated")) {
    s->signInRequired();
    // Taking a failed outcome raises its error, which ends the coroutine here and keeps this case
    // out of the retry below.
    outcome.take();
  }
  // Counting starts at the caller's retryCount: from 0 the calls run with 0, 1, 2 and 3, and the
  // one with 3 gives up, after three waits of 2000 ms. Starting at 2 would leave two attempts.
  if (retryCount < kMaxRetries) {
    co_await platform::delay(kRetryDelay);
    co_await load(s, forceRefresh, retryCount + 1);
    co_return;
  }
  outcome.take();
}

platform::Task<void> MainScreenServerCoordinator::refreshIfStale(std::string reason) {
  return refresh(state_, std::move(reason));
}

platform::Task<void> MainScreenServerCoordinator::refresh(std::shared_ptr<State> s, std::string reason) {
  // The reason is passed without a move because it is compared again after the await. A failure
  // here skips the preload and goes to the caller.
  co_await s->manager->refreshIfStale(reason);
  if (reason != "launch") co_return;
  const VpnServerRows list = s->store->servers();
  if (!list.empty()) s->preload(list);
}

platform::Task<void> MainScreenServerCoordinator::startIntelligentPreloading() {
  return state_->manager->startIntelligentPreloading();
}

platform::Task<void> MainScreenServerCoordinator::restoreSelectedServerFromPrefs() { return restoreSelection(state_); }

platform::Task<void> MainScreenServerCoordinator::restoreSelection(std::shared_ptr<State> s) {
  co_await HomeScreenWarmup::restoreSelectedServerFromPrefs(AppServices::current().recentServers(), *s->manager,
                                                           *s->store);
  // Tells the screen whenever the manager holds a selection afterwards, even if that selection was
  // there before the restore.
  if (s->manager->selectedServer()) s->changed();
}

platform::Task<void> MainScreenServerCoordinator::ensureInitialSelection() { return initialSelection(state_); }

platform::Task<void> MainScreenServerCoordinator::initialSelection(std::shared_ptr<State> s) {
  // A selection in either place is enough to leave things alone, so a choice already made is not
  // replaced by an automatic one.
  if (s->store->selected() || s->manager->selectedServer()) co_return;
  platform::Attempt<void> outcome = co_await platform::attempt(s->manager->ensureInitialSelection());
  // The failure is swallowed: the screen simply stays without a selection and no hook runs.
  if (!outcome) co_return;
  const VpnServerRow now = s->manager->selectedServer();
  if (!now) co_return;
  s->changed();
  AppLogger::info("UI ensureInitialSelection synced | selected=" + now->id, "ui");
}

platform::Task<void> MainScreenServerCoordinator::applyOnboardingFavoriteLocations(
    std::vector<std::string> countryCodes) {
  return onboarding(state_, std::move(countryCodes));
}

platform::Task<void> MainScreenServerCoordinator::onboarding(std::shared_ptr<State> s,
                                                             std::vector<std::string> codes) {
  platform::Attempt<void> outcome =
      co_await platform::attempt(s->manager->applyOnboardingFavoriteLocations(std::move(codes)));
  if (outcome && s->manager->selectedServer()) s->changed();
}

platform::Task<void> MainScreenServerCoordinator::switchToServer(VpnServerRow server) {
  return applySelection(state_, std::move(server));
}

platform::Task<void> MainScreenServerCoordinator::applySelection(std::shared_ptr<State> s, VpnServerRow server) {
  if (!server) co_return;
  // Skipping needs both holders to agree. If the store has the server but the manager has another,
  // the selection is applied again to bring them together.
  if (hasId(s->store->selected(), server->id) && hasId(s->manager->selectedServer(), server->id)) co_return;
  co_await s->manager->selectServer(server, true);
  // selectServer can return without having taken the server, so the result is read back. That case
  // is only logged; callers that depend on it must check the selection themselves. A failure it
  // raises goes to the caller.
  const VpnServerRow core = s->manager->selectedServer();
  if (!hasId(core, server->id)) {
    AppLogger::vpn("switchToServer: selectServer did not apply (requested=" + server->id +
                       " name=" + LogRedaction::serverName(server->name) + " core=" + idOf(core) +
                       " store=" + idOf(s->store->selected()) + ")",
                   false, true);
  }
  s->changed();
}

platform::Task<VpnServerRow> MainScreenServerCoordinator::ensureSelectedForConnect(VpnServerRow preferred) {
  return selectForConnect(state_, std::move(preferred));
}

platform::Task<VpnServerRow> MainScreenServerCoordinator::guardedSelection(std::shared_ptr<State> s) {
  platform::Attempt<bool> guarded = co_await platform::attempt(s->manager->guardSelectedServerForConnect());
  // The hook runs before the result is judged, since the guard may have moved the selection even
  // when it reports false or fails.
  s->changed();
  VpnServerRow selection = s->selection();
  // Both conditions must hold: a failed guard counts as false, and a guarded server that is
  // locally demoted is still turned down. The caller then gets an empty row.
  if (guarded.valueOr(false) && s->usable(selection)) co_return selection;
  co_return VpnServerRow{};
}

platform::Task<VpnServerRow> MainScreenServerCoordinator::selectForConnect(std::shared_ptr<State> s,
                                                                           VpnServerRow preferred) {
  // Preference order is the caller's server, then the store's, then the manager's.
  VpnServerRow candidate = preferred ? preferred : s->store->selected();
  if (!candidate) candidate = s->manager->selectedServer();
  if (candidate && s->store->isLocallyDemoted(candidate->id)) {
    AppLogger::vpn("ensureSelectedForConnect: refusing demoted target=" + candidate->id +
                   " \xE2\x80\x94 guarding for healthy alternative");
    // Clearing the candidate sends a demoted server down the same path as having none, where the
    // guard looks for another.
    candidate = nullptr;
  }

  if (!candidate) {
    VpnServerRow guarded = co_await guardedSelection(s);
    if (guarded) co_return guarded;
    AppLogger::vpn("ensureSelectedForConnect: no server selected (preferred=none store=" +
                       idOf(s->store->selected()) + " core=" + idOf(s->manager->selectedServer()) + ")",
                   false, true);
    co_return VpnServerRow{};
  }

  // For example, with "b" preferred and "a" in both places, "b" is applied. If the manager refuses
  // it, the selection read below is still "a", the ids differ, and the guard decides whether "a"
  // may be used.
  if (!hasId(s->store->selected(), candidate->id) || !hasId(s->manager->selectedServer(), candidate->id)) {
    AppLogger::vpn("ensureSelectedForConnect: re-applying selection (target=" + candidate->id + "/" +
                   LogRedaction::serverName(candidate->name) + " store=" + idOf(s->store->selected()) +
                   " core=" + idOf(s->manager->selectedServer()) + ")");
    // A refused or failed selection shows up as a missing one below.
    co_await platform::attempt(applySelection(s, candidate));
  }
  VpnServerRow selection = s->selection();
  // Demotion is tested a second time because it may have changed while the selection was being
  // applied.
  if (hasId(selection, candidate->id) && s->usable(selection)) co_return selection;

  AppLogger::vpn("ensureSelectedForConnect: selection missing after apply (target=" + candidate->id + "/" +
                     LogRedaction::serverName(candidate->name) + " store=" + idOf(s->store->selected()) +
                     " core=" + idOf(s->manager->selectedServer()) + ")",
                 false, true);
  VpnServerRow guarded = co_await guardedSelection(s);
  co_return guarded;
}

platform::Task<bool> MainScreenServerCoordinator::ensureSelectionValidForConnect() { return validForConnect(state_); }

platform::Task<bool> MainScreenServerCoordinator::validForConnect(std::shared_ptr<State> s) {
  platform::Attempt<bool> guarded = co_await platform::attempt(s->manager->guardSelectedServerForConnect());
  s->changed();
  // Looks at the manager's own selection, not the store's, and turns a failed guard into false.
  co_return guarded.valueOr(false) && s->manager->selectedServer() != nullptr;
}

}  // namespace nelvo
