/*
 * Keeps the server list and the current selection in step with the caches, the shared store, the
 * VPN runtime and the UI callbacks. Lists come from the cache's stream, from its stored copy at
 * start or from a load; each replaces servers_ and is committed to the store, and the selection is
 * then checked or restored against it. New selections pass through selectServer, which updates the
 * manager, the store, the callback and the event bus in that order. Initial selection needs the
 * VPN service from configure, and initialize connects the callbacks and subscriptions. List
 * changes also start config preloading when configs can be fetched.
 */
#include "core/managers/server_manager.h"

#include <gtkmm/window.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/managers/server_selection_guard.h"
#include "core/services/cache/config_cache_preload.h"
#include "core/services/cache/recent_servers_store.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/cache/standardized_server_list_cache_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/server_switch_state_store.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/dev_trace.h"
#include "core/utils/error_text.h"
#include "core/utils/log_redaction.h"
#include "core/utils/text_utils.h"
#include "core/models/server.h"
#include "platform/async/attempt.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"
#include "platform/io/preferences.h"
#include "platform/ui/frame_callbacks.h"

namespace nelvo {

namespace {

constexpr const char* kServerManagerCategory = "server_manager";
constexpr const char* kLoadAction = "load_servers";

void traceServerManager(const std::string& line) { devTrace(line, "ServerManager"); }

// Monotonic time, so throttles and durations hold when the wall clock is changed; the age of the
// list is measured in WallTime instead.
platform::Millis now() { return platform::Clock::current().monotonicNow(); }

// Right after the next frame of a shown window; with no window shown (no
// frames come then) in the next loop turn.
void afterNextFrameOfShownWindow(std::function<void()> step) {
  for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
    if (window && window->get_visible() && window->get_mapped()) {
      platform::addPostFrameCallback(*window, std::move(step));
      return;
    }
  }
  platform::post(std::move(step));
}

// A connection attempt under way. _isLiveVpnSessionActive combines it with the previous stage to
// tell a session being re-established from a first connect.
bool isTransitional(VpnConnectionState s) {
  return s == VpnConnectionState::connecting || s == VpnConnectionState::authenticating ||
         s == VpnConnectionState::waitingConnection || s == VpnConnectionState::preparing;
}

std::string idOrNone(const VpnServerRow& row) { return row ? row->id : std::string("none"); }

}  // namespace

// Added ids come first, then the changed ones that were not added, so an id in both sets appears
// once: added {a} with changed {a, b} gives a, b.
std::vector<std::string> addedOrChanged(const ServerListDiff& diff) {
  std::vector<std::string> ids(diff.added.begin(), diff.added.end());
  for (const std::string& id : diff.changed)
    if (!diff.added.count(id)) ids.push_back(id);
  return ids;
}

ServerManager::ServerManager(Dependencies dependencies) : deps_(std::move(dependencies)) {
  // Every collaborator is handed in: a missing one is a wiring mistake that
  // would otherwise surface only on the first list load.
  const char* missing = !deps_.locks                   ? "locks"
                        : !deps_.listCache             ? "listCache"
                        : !deps_.configCache           ? "configCache"
                        : !deps_.bus                   ? "bus"
                        : !deps_.store                 ? "store"
                        : !deps_.switchState           ? "switchState"
                        : !deps_.recents               ? "recents"
                        : !deps_.canFetchServerConfig  ? "canFetchServerConfig"
                        : !deps_.configsRevision       ? "configsRevision"
                        : !deps_.requestLocation       ? "requestLocation"
                        : !deps_.locationCountryCode   ? "locationCountryCode"
                        : !deps_.locationIsFetching    ? "locationIsFetching"
                                                       : nullptr;
  // Dependencies missing from this check, such as afterNextFrame, hydrateOnboardingFavorites and
  // preferredServerIds, are optional and tested where they are used. The VPN service is handed
  // over later, through configure.
  if (missing) throw std::invalid_argument(std::string("ServerManager needs its ") + missing);
}

ServerManager::~ServerManager() {
  // Goes first, so that a guarded callback or a coroutine holding a token finds it expired before
  // the members are torn down.
  alive_.reset();
  retryTimers_.clear();
}

// ---------------------------------------------------------------------------
// Collaborators.

UnifiedVpnService& ServerManager::_vpn() const {
  // Throws until configure has supplied a service. Code that can do without one tests vpn_ itself.
  if (!vpn_) throw std::logic_error(kNotConfigured);
  return *vpn_;
}
// The constructor has checked these pointers, so the accessors dereference them without a test.
UnifiedLockService& ServerManager::locks() const {
  return *deps_.locks;
}
StandardizedServerListCacheService& ServerManager::listCache() const {
  return *deps_.listCache;
}
StandardizedConfigCacheService& ServerManager::configCache() const {
  return *deps_.configCache;
}
AppEventBus& ServerManager::bus() const { return *deps_.bus; }
ServerListStore& ServerManager::store() const { return *deps_.store; }
RecentServersStore& ServerManager::recents() const { return *deps_.recents; }

void ServerManager::configure(std::shared_ptr<UnifiedVpnService> vpnService) { vpn_ = std::move(vpnService); }

// ---------------------------------------------------------------------------
// Start and loading.

void ServerManager::initialize(Callbacks callbacks) {
  // Stored before the stream and the cached list are connected, because both report through these
  // callbacks.
  callbacks_ = std::move(callbacks);
  listSubscription_ = listCache().serverListStream().listen([this](const VpnServerRows& list) { onStreamList(list); });
  _loadCachedServerList();
  // Emptied first, so that a repeated initialize lets go of the old subscription before it makes
  // the new one.
  disconnectionSubscription_ = platform::Subscription();
  // A selection may have been kept just because the tunnel was using it. The end of the disconnect
  // is the time to check whether it can still stay.
  disconnectionSubscription_ = bus().subscribeToType<VpnDisconnectionCompletedEvent>(
      [this](const VpnDisconnectionCompletedEvent&) { platform::spawn(_reconcileSelectionAfterDisconnect(this, alive_.token())); });
}

// Takes a list pushed by the cache as the whole new fleet. The guard runs with autoSelect off, so
// it may update or clear the selection but does not pick the first server in its place. Guard and
// hydration are spawned, as a stream handler cannot await them.
void ServerManager::onStreamList(const VpnServerRows& list) {
  servers_ = list;
  _syncStore();
  platform::spawn(_guardSelectedServerInFleet(false, "stream_update"));
  if (callbacks_.onServersUpdated) callbacks_.onServersUpdated(servers_);
  platform::spawn(_maybeHydrateOnboardingFavorites(list));
}

// Puts the cached list in place at once, while the store commit and the restore of the selection
// wait for the next frame. The step is tied to the alive token because the manager may be gone by
// then. An empty cache changes nothing.
void ServerManager::_loadCachedServerList() {
  VpnServerRows cached = listCache().cachedServerList();
  if (cached.empty()) return;
  servers_ = cached;
  auto step = platform::guard(alive_.token(), [this] {
    _syncStore();
    platform::spawn(_restoreConnectedServerSelectionFromCache());
  });
  if (deps_.afterNextFrame) deps_.afterNextFrame(std::move(step));
  else afterNextFrameOfShownWindow(std::move(step));
  if (callbacks_.onServersUpdated) callbacks_.onServersUpdated(servers_);
}

// Goes straight to the load, past the throttle and staleness checks of refreshIfStale, and its
// reason "manual" makes the loading state visible.
platform::Task<void> ServerManager::loadServerList() {
  co_await _loadServerListInternal(this, alive_.token(), true, 0, "manual");
}

// Static with self and token passed in, so that after the await it can test the token before it
// touches the manager, which may have been destroyed meanwhile. A load failure is not rethrown: it
// is published, logged and handed to onError, and a first attempt gets a retry.
platform::Task<void> ServerManager::_loadServerListInternal(ServerManager* self, platform::AliveToken alive, bool force,
                                                            int retryCount, std::string reason) {
  const platform::Millis started = now();
  std::exception_ptr failure;
  // An active load is not joined or waited for. The call counts as failed, which also schedules
  // the retry below.
  if (self->locks().isOperationActive(kLoadAction)) {
    failure = std::make_exception_ptr(std::runtime_error("Server list loading already in progress"));
  } else {
    EventMap metadata = EventMap::object();
    metadata["forceRefresh"] = force;
    metadata["retryCount"] = retryCount;
    self->bus().publish(ActionStartedEvent(kLoadAction, metadata));
    // attempt turns an exception into a value, so the code below publishes a completion event for
    // failures too.
    platform::Attempt<void> loaded = co_await platform::attempt(self->_performServerLoad(force, retryCount, reason));
    if (alive.expired()) co_return;
    failure = loaded.error();
  }
  const auto duration = std::chrono::duration_cast<EventDuration>(now() - started);
  if (!failure) {
    self->bus().publish(ActionCompletedEvent(kLoadAction, true, std::nullopt, duration));
    co_return;
  }
  const std::string error = errorText(failure);
  self->bus().publish(ActionCompletedEvent(kLoadAction, false, error, duration));
  AppLogger::warning("Failed to load servers: " + error, kServerManagerCategory);
  if (self->callbacks_.onError) self->callbacks_.onError("Failed to load servers: " + error);
  if (retryCount < 1) {
    // Timers that have fired are dropped; one retry per first attempt.
    std::erase_if(self->retryTimers_, [](const platform::Timer& t) { return !t.isActive(); });
    self->retryTimers_.push_back(platform::Timer::oneShot(
        kRetryDelay, platform::guard(alive, [self, alive, force, retryCount] {
          // The retry passes "manual" whatever the first reason was, so its loading state is shown
          // even after a quiet refresh. With retryCount 1 it schedules no further run.
          platform::spawn(_loadServerListInternal(self, alive, force, retryCount + 1, "manual"));
        })));
  }
}

// Fetches the list, applies it and hydrates the favourites while the loading state is on. A
// failure is held until that state has been switched off again and is then rethrown for the caller
// to report.
platform::Task<void> ServerManager::_performServerLoad(bool force, int retryCount, std::string reason) {
  (void)retryCount;
  // A quiet refresh leaves the loading state alone: force false, a list already held and reason
  // "resume" give false here.
  const bool visible = force || servers_.empty() || reason == "manual";
  if (visible) {
    if (callbacks_.onLoadingChanged) callbacks_.onLoadingChanged(true);
    _syncStore(false, true);
  }
  // Copied before the fetch suspends, because the list stream may replace servers_ meanwhile and
  // the diff must compare against the list held at the start.
  VpnServerRows previous = servers_;
  std::exception_ptr failure;
  try {
    VpnServerRows fetched = co_await listCache().getServerList(force);
    co_await _applyFetchedServerList(force, std::move(previous), std::move(fetched));
    VpnServerRows current = servers_;
    co_await _maybeHydrateOnboardingFavorites(std::move(current));
  } catch (...) {
    failure = std::current_exception();
  }
  if (visible) {
    if (callbacks_.onLoadingChanged) callbacks_.onLoadingChanged(false);
    _syncStore(false, false);
  }
  if (failure) std::rethrow_exception(failure);
}

// Works in a fixed order: fleet and store, selection, config sync, event, preloading. When
// ServerListUpdatedEvent goes out, its subscribers find the new fleet in the store, and the config
// sync has been tried.
platform::Task<void> ServerManager::_applyFetchedServerList(bool force, VpnServerRows previous, VpnServerRows fetched) {
  // An empty answer is a failure, not an empty fleet: the held list stays and the caller's retry
  // applies.
  if (fetched.empty()) throw std::runtime_error("Empty server list received");
  const ServerListDiff diff = ServerListSyncPolicy::computeDiff(previous, fetched);
  // An unchanged list ends here without callbacks, config sync or event. A forced load or a first
  // list goes on even when the diff is empty.
  if (!force && !previous.empty() && diff.isEmpty()) {
    lastRefreshAttempt_ = now();
    co_return;
  }
  servers_ = fetched;
  _syncStore();
  if (callbacks_.onServersUpdated) callbacks_.onServersUpdated(servers_);
  bool guarded = co_await _guardSelectedServerInFleet(false, "fleet_apply");
  (void)guarded;
  // Drops a selection that still stands after the guard although the diff lists its id as removed,
  // unless a live session uses it.
  if (selected_ && diff.removed.count(selected_->id) && !_shouldPreserveLiveSessionSelection(selected_)) {
    selected_ = nullptr;
    _syncStore(true);
    if (callbacks_.onServerSelected) callbacks_.onServerSelected(nullptr);
    _clearSelectedServerPreferences();
  }
  if (!diff.isEmpty() || force) {
    std::optional<std::string> revision =
        deps_.configsRevision();
    // A failed sync is logged and does not fail the load, so the new list stays in use and the
    // event still goes out.
    platform::Attempt<int> synced = co_await platform::attempt(configCache().syncFromServerList(fetched, revision));
    if (!synced) AppLogger::warning("Config cache sync after server load failed: " + errorText(synced.error()), kServerManagerCategory);
    std::vector<EventMap> rows;
    rows.reserve(fetched.size());
    for (const VpnServerRow& s : fetched) {
      EventMap row = EventMap::object();
      row["id"] = s->id;
      row["name"] = s->name;
      row["alias"] = s->alias;
      row["country"] = s->country;
      row["type"] = s->type;
      row["isActive"] = s->isActive;
      rows.push_back(std::move(row));
    }
    bus().publish(ServerListUpdatedEvent(std::move(rows), force));
    const bool canFetch =
        deps_.canFetchServerConfig();
    if (canFetch) {
      // Removals give no ids to fetch. If nothing was added or changed, just a forced load starts
      // a preload run.
      std::vector<std::string> ids = addedOrChanged(diff);
      // A first list (a new device, or one whose cache was cleared) counts
      // every server as added, and so does a change that replaces most of
      // the catalogue: fetching those one by one would download every
      // configuration the service has. The capped, prioritised run stands in.
      if (previous.empty() || ids.size() > kMaxPrioritized) platform::spawn(startIntelligentPreloading());
      else if (!ids.empty()) platform::spawn(preloadSpecificServers(std::move(ids)));
      else if (force) platform::spawn(startIntelligentPreloading());
    }
  }
  // Comes last, when the guard and the removal check have settled whether a selection remains.
  if (!selected_ && !_deferServerAutoSelection()) co_await _handleInitialServerSelection();
}

platform::Task<void> ServerManager::refreshIfStale(std::string reason) {
  if (!_shouldAttemptRefresh(reason)) {
    traceServerManager("Skipping server list refresh (reason=" + reason + ")");
    co_return;
  }
  // Noted before the load starts, so that calls made while it runs, or soon after it failed, are
  // throttled too.
  lastRefreshAttempt_ = now();
  co_await _loadServerListInternal(this, alive_.token(), false, 0, reason);
}

// Decides from the reason and the age of the list whether a refresh is due. The throttle is tested
// first, so it also holds for reasons that otherwise pass outright, such as "config_unavailable".
bool ServerManager::_shouldAttemptRefresh(const std::string& reason) const {
  const platform::Millis at = now();
  if (lastRefreshAttempt_ && at - *lastRefreshAttempt_ < kRefreshThrottle) return false;
  // Without a known refresh time both flags below are false; mustLoad covers that case with its
  // own test.
  const std::optional<WallTime>& refreshed = listCache().lastRefresh();
  const bool softStale = refreshed && ServerListSyncPolicy::isSoftStale(*refreshed);
  const bool hardExpired = refreshed && ServerListSyncPolicy::isHardExpired(*refreshed);
  if (reason == "resume") {
    // A resume refreshes only after a recorded pause of at least kResumeAfter and with a list that
    // is soft-stale.
    if (!pausedAt_ || at - *pausedAt_ < kResumeAfter || !softStale) return false;
    const ServerSwitchStateStore& switches =
        *deps_.switchState;
    // A running server switch holds the refresh back, since applying a new list can change or
    // clear the selection.
    return !switches.isInProgress();
  }
  if (reason == "config_unavailable" || reason == "fcm" || reason == "fcm_background") return true;
  // For a held list that is soft-stale but not hard-expired, "launch" and "event" refresh, "load"
  // does not, and a reason not named here does.
  const bool mustLoad = servers_.empty() || !refreshed || hardExpired;
  if (reason == "launch" || reason == "event") return mustLoad || softStale;
  if (reason == "load") return mustLoad;
  return softStale;
}

void ServerManager::notifyAppPaused() { pausedAt_ = now(); }

void ServerManager::notifyAppResumed() { platform::spawn(refreshIfStale("resume")); }

// Searches the held fleet in order and skips null rows. The result is null for an id outside the
// fleet, so callers must test it.
VpnServerRow ServerManager::getServerById(const std::string& id) const {
  for (const VpnServerRow& s : servers_)
    if (s && s->id == id) return s;
  return nullptr;
}

// Takes over the cache's list when it differs from the held one. An empty cache is ignored, so it
// cannot wipe a fleet already held.
void ServerManager::_syncFleetFromCacheIfAhead() {
  VpnServerRows cached = listCache().cachedServerList();
  if (cached.empty() || cached == servers_) return;
  servers_ = cached;
  _syncStore();
}

// Commits fleet and selection as one change, so that the store does not get one without the other.
// The paths that empty selected_ pass clearSelected as true along with the null selection; the
// loading updates pass false and set isLoading instead.
void ServerManager::_syncStore(bool clearSelected, std::optional<bool> isLoading) {
  ServerListStore::Commit change;
  change.servers = servers_;
  change.selected = selected_;
  change.isLoading = isLoading;
  change.clearSelected = clearSelected;
  store().commit(std::move(change));
}

// Does nothing for an empty list or without the optional dependency. A failure is traced and goes
// no further, so it cannot fail the list load that awaits it.
platform::Task<void> ServerManager::_maybeHydrateOnboardingFavorites(VpnServerRows list) {
  if (list.empty()) co_return;
  const auto& hydrate = deps_.hydrateOnboardingFavorites;
  if (!hydrate) co_return;
  platform::Attempt<bool> done = co_await platform::attempt(hydrate(std::move(list)));
  if (!done) traceServerManager("Onboarding favourites hydration failed: " + errorText(done.error()));
}

// Reshapes the figures of both caches into one report. A number or flag that is absent or of
// another type becomes 0 or false, so the report keeps all its keys.
platform::Task<nlohmann::json> ServerManager::getCacheStats() {
  const nlohmann::ordered_json configs = configCache().getCacheStats();
  const nlohmann::ordered_json lists = listCache().getCacheStats();
  auto num = [](const nlohmann::ordered_json& m, const char* key, double fallback) {
    return m.contains(key) && m[key].is_number() ? m[key].get<double>() : fallback;
  };
  auto integer = [](const nlohmann::ordered_json& m, const char* key) -> std::int64_t {
    return m.contains(key) && m[key].is_number() ? m[key].get<std::int64_t>() : 0;
  };
  auto flag = [](const nlohmann::ordered_json& m, const char* key) {
    return m.contains(key) && m[key].is_boolean() ? m[key].get<bool>() : false;
  };
  nlohmann::json out;
  nlohmann::json& c = out["configCache"];
  const std::int64_t entries = integer(configs, "entryCount");
  // Entries past their hard limit are not valid ones: they are counted as
  // expired, from the cache's own count.
  const std::int64_t hardExpired = integer(configs, "hardExpiredConfigs");
  c["fileCount"] = entries;
  // Bytes to units of 1024 * 1024: 5242880 bytes give 5.0.
  c["totalSizeMB"] = num(configs, "totalSizeBytes", 0) / 1048576.0;
  // Held at zero or above: 3 entries with a hard-expired count of 5 give 0, not -2.
  c["validConfigs"] = std::max<std::int64_t>(0, entries - hardExpired);
  c["expiredConfigs"] = hardExpired;
  c["hitRate"] = num(configs, "hitRate", 0.0);
  c["lastCleanup"] = configs.contains("lastCleanup") ? nlohmann::json(configs["lastCleanup"]) : nlohmann::json();
  nlohmann::json& l = out["serverListCache"];
  // Says that no refresh is running, not that the list is recent; cacheAge tells its age.
  l["isValid"] = !flag(lists, "isRefreshing");
  l["serverCount"] = integer(lists, "serverCount");
  const std::optional<WallTime>& refreshed = listCache().lastRefresh();
  // The age is in whole minutes, cut off and not rounded: 119 seconds give 1. Without a known
  // refresh it is null.
  if (refreshed)
    l["cacheAge"] = std::chrono::duration_cast<std::chrono::minutes>(WallTimes::now() - *refreshed).count();
  else
    l["cacheAge"] = nullptr;
  l["isRefreshing"] = flag(lists, "isRefreshing");
  l["cacheSize"] = num(lists, "cacheSize", 0) / 1048576.0;
  l["hitRate"] = num(lists, "hitRate", 0.0);
  l["countries"] = integer(lists, "countries");
  co_return out;
}

// ---------------------------------------------------------------------------
// Selection.

platform::Task<void> ServerManager::selectServer(VpnServerRow server, bool saveToPreferences) {
  // Null is ignored and does not deselect; clearing has its own paths, such as
  // _clearInvalidSelection.
  if (!server) co_return;
  // Tested at this common entry, so a demoted server is refused for automatic choices and restores
  // as well.
  if (store().isLocallyDemoted(server->id)) {
    traceServerManager("Refusing locally demoted server selection: " + server->id);
    co_return;
  }
  AppLogger::info("Core selectServer | prev=" + idOrNone(selected_) + " \u2192 new=" + server->id +
                      " savePref=" + (saveToPreferences ? "true" : "false"),
                  kServerManagerCategory);
  // Kept for the event, which names both the old and the new server. The field and the store
  // change before the callback and the event, so listeners that read them find the new selection.
  VpnServerRow previous = selected_;
  selected_ = server;
  _syncStore();
  if (callbacks_.onServerSelected) callbacks_.onServerSelected(server);
  EventMap metadata = EventMap::object();
  metadata["serverAlias"] = server->alias;
  metadata["serverType"] = server->type;
  metadata["isActive"] = server->isActive;
  metadata["saveToPreferences"] = saveToPreferences;
  std::optional<std::string> from = previous ? std::optional<std::string>(previous->id) : std::nullopt;
  bus().publish(ServerSelectionEvent(from, server->id, server->name, server->countryCode, metadata));
  // Restores pass false, because their id comes from the running tunnel or from the preferences
  // themselves.
  if (saveToPreferences) {
    co_await _saveSelectedServerToPreferences(server);
    AppLogger::info("Core saved selected server to prefs | id=" + server->id + " name=" +
                        LogRedaction::serverName(server->name),
                    kServerManagerCategory);
  }
  AppLogger::info("Core server selected | id=" + server->id + " name=" + LogRedaction::serverName(server->name),
                  kServerManagerCategory);
}

// Both a false result and a std::exception are traced and dropped: the selection then stands in
// memory but may not be remembered for a later restore.
platform::Task<void> ServerManager::_saveSelectedServerToPreferences(VpnServerRow server) {
  try {
    if (!recents().recordSelection(server->id))
      traceServerManager("Saving the selected server failed: the preference store was not written");
  } catch (const std::exception& e) {
    traceServerManager(std::string("Saving the selected server failed: ") + e.what());
  }
  co_return;
}

// Forgets the remembered id, so that a later restore does not bring back a server that was just
// cleared. A failure is traced and leaves the cleared selection as it is.
void ServerManager::_clearSelectedServerPreferences() {
  try {
    recents().clearLastSelection();
  } catch (const std::exception& e) {
    traceServerManager(std::string("Clearing the selected server failed: ") + e.what());
  }
}

// True while the configured VPN service has never connected; automatic selection then holds off.
// Without a service it is false, so nothing is held back on its account.
bool ServerManager::_deferServerAutoSelection() const { return vpn_ && !vpn_->hasEverConnectedVpn(); }

// Tells whether a tunnel session exists or is being re-established. The selection guards rely on
// it to keep a server that has left the list while it is in use.
bool ServerManager::_isLiveVpnSessionActive() const {
  if (!vpn_) return false;
  const VpnRuntimeState& r = vpn_->runtimeState();
  if (r.connectionState == VpnConnectionState::connected) return true;
  if (r.stage == VpnStage::reconnect) return true;
  // Connecting with a connectedAt already set counts as a continued session, not as a first
  // connect.
  if (r.connectedAt && r.isConnecting) return true;
  // Authenticating after stage connected or reconnect counts as live; authenticating after another
  // stage does not by this test.
  return (r.previousStage == VpnStage::connected || r.previousStage == VpnStage::reconnect) &&
         isTransitional(r.connectionState);
}

// Empty without a service or a connected server. The id itself can be an empty string, so the
// callers that look it up test for that too.
std::optional<std::string> ServerManager::connectedServerId() const {
  if (!vpn_ || !vpn_->runtimeState().connectedServer) return std::nullopt;
  return vpn_->runtimeState().connectedServer->id;
}

// Makes two full passes, so any match on countryCode beats a match on country, even one earlier in
// the list. Within a pass the first server wins, and null means no match.
VpnServerRow ServerManager::firstByCountry(const std::string& code, bool alsoCountryCode) const {
  // A catalogue that sends country names is matched on its two-letter code
  // first; the country value stays the fallback for one that sends codes.
  const std::string upper = text::upper(text::trim(code));
  for (const VpnServerRow& s : servers_)
    if (s && s->countryCode && text::upper(text::trim(*s->countryCode)) == upper) return s;
  for (const VpnServerRow& s : servers_)
    if (s && text::upper(s->country) == upper) return s;
  (void)alsoCountryCode;
  return nullptr;
}

// Chooses a server when none is set: the connected one if it is in the list, otherwise the first
// in the user's country, otherwise none. After an error the first server of the list may stand in,
// depending on the VPN state.
platform::Task<void> ServerManager::_handleInitialServerSelection() {
  if (servers_.empty()) co_return;
  VpnConnectionState state = VpnConnectionState::unknown;
  std::exception_ptr failure;
  try {
    // Throws when no service is configured; the error is caught below and rethrown after the
    // trace.
    state = _vpn().runtimeState().connectionState;
    bool done = false;
    if (state == VpnConnectionState::connected) {
      bool restored = co_await _restoreConnectedServerSelectionFromCache();
      done = restored;
      if (!done) {
        // The restore also declines when something is already selected, so the connected server is
        // looked up directly here.
        std::optional<std::string> id = connectedServerId();
        VpnServerRow listed = id && !id->empty() ? getServerById(*id) : nullptr;
        if (listed) {
          co_await selectServer(listed, false);
          done = true;
        }
      }
    }
    if (!done) {
      std::optional<std::string> code = co_await _getUserCountryCode();
      VpnServerRow match = code ? firstByCountry(*code, true) : nullptr;
      if (match) co_await selectServer(match, true);
    }
  } catch (...) {
    // co_await is not allowed inside a catch block, so the failure is kept and the fallback runs
    // after it.
    failure = std::current_exception();
  }
  if (!failure) co_return;
  traceServerManager("Initial server selection failed: " + errorText(failure));
  if (!vpn_) std::rethrow_exception(failure);
  // With the VPN disconnected the selection stays as it is; in other states the first server of
  // the list is selected and saved.
  if (vpn_->runtimeState().connectionState == VpnConnectionState::disconnected) co_return;
  if (!servers_.empty()) co_await selectServer(servers_.front(), true);
}

// Acts only with nothing selected, a list present and the VPN connected. True means that a listed
// server was found and handed to selectServer.
platform::Task<bool> ServerManager::_restoreConnectedServerSelectionFromCache() {
  if (selected_ || servers_.empty() || !_isVpnConnectedForSelectionRestore()) co_return false;
  std::optional<std::string> id = _resolvePreferredConnectedServerId();
  VpnServerRow listed = id && !id->empty() ? getServerById(*id) : nullptr;
  if (!listed) co_return false;
  co_await selectServer(listed, false);
  co_return true;
}

// The server the tunnel reports goes before the remembered one, since the two can differ. A store
// that throws counts as remembering nothing.
std::optional<std::string> ServerManager::_resolvePreferredConnectedServerId() const {
  std::optional<std::string> connected = connectedServerId();
  if (connected && !connected->empty()) return connected;
  try {
    return recents().storedLastSelection();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool ServerManager::_isVpnConnectedForSelectionRestore() const {
  return vpn_ && vpn_->runtimeState().connectionState == VpnConnectionState::connected;
}

// Gives the country code from the location lookup, or nothing during a server switch, while the
// VPN is connecting, after a failed request or when the answer stays unknown. "XX" and an empty
// code both mean unknown.
platform::Task<std::optional<std::string>> ServerManager::_getUserCountryCode() {
  const ServerSwitchStateStore& switches = *deps_.switchState;
  if (switches.isInProgress()) co_return std::nullopt;
  if (vpn_ && isTransitional(vpn_->runtimeState().connectionState)) co_return std::nullopt;
  auto request = deps_.requestLocation;
  auto code = deps_.locationCountryCode;
  auto fetching = deps_.locationIsFetching;
  platform::Attempt<void> asked = co_await platform::attempt(request());
  if (!asked) {
    AppLogger::warning("Country lookup failed: " + errorText(asked.error()), kServerManagerCategory);
    co_return std::nullopt;
  }
  // Waits at most kLocationPolls times kLocationPoll, and ends early once a code is known or no
  // fetch is running.
  for (int i = 0; i < kLocationPolls; ++i) {
    const std::string current = code();
    if (!(current == "XX" || current.empty()) || !fetching()) break;
    co_await platform::delay(kLocationPoll);
  }
  const std::string answer = code();
  if (answer == "XX" || answer.empty()) co_return std::nullopt;
  co_return answer;
}

// Differs from the call at the end of a list load in that an error is traced and stops here,
// including the one for a VPN service that is not configured.
platform::Task<void> ServerManager::ensureInitialSelection() {
  if (_deferServerAutoSelection() || selected_ || servers_.empty()) co_return;
  platform::Attempt<void> done = co_await platform::attempt(_handleInitialServerSelection());
  if (!done) traceServerManager("Initial server selection failed: " + errorText(done.error()));
}

// The demoted ids go into the pick, because selectServer would refuse such a server. False means
// that no server qualified; a pick is saved like a choice of the user's.
platform::Task<bool> ServerManager::_autoSelectFirstFleetServer() {
  VpnServerRow pick = ServerSelectionGuard::pickAutoSelectServer(servers_, store().locallyDemotedIds());
  if (!pick) co_return false;
  co_await selectServer(pick, true);
  co_return true;
}

// Clears the selection in memory, store, UI and preferences together; an id left in the
// preferences could be restored later.
platform::Task<void> ServerManager::_clearInvalidSelection(std::string id, std::string reason) {
  traceServerManager("Selected server not in bearer-filtered fleet \u2014 clearing selection (" + id + ", " + reason + ")");
  selected_ = nullptr;
  _syncStore(true);
  if (callbacks_.onServerSelected) callbacks_.onServerSelected(nullptr);
  _clearSelectedServerPreferences();
  co_return;
}

// Checks the selection once a disconnect has completed. It runs as a spawned task, so the token is
// tested before the manager is first used and again after the clearing.
platform::Task<void> ServerManager::_reconcileSelectionAfterDisconnect(ServerManager* self, platform::AliveToken alive) {
  std::exception_ptr failure;
  try {
    // A new session may be up by the time this runs, and its selection must not be touched.
    if (alive.expired() || self->_isLiveVpnSessionActive()) co_return;
    if (!self->selected_) {
      if (!self->_deferServerAutoSelection() && !self->servers_.empty()) {
        bool picked = co_await self->_autoSelectFirstFleetServer();
        (void)picked;
      }
      co_return;
    }
    // A selection that can still be connected to stays, so an ordinary disconnect changes nothing.
    if (self->_resolveConnectEligibleSelection(self->selected_)) co_return;
    std::string id = self->selected_->id;
    co_await self->_clearInvalidSelection(id, "post_disconnect_orphan");
    if (alive.expired()) co_return;
    if (!self->_deferServerAutoSelection()) {
      bool picked = co_await self->_autoSelectFirstFleetServer();
      (void)picked;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) traceServerManager("Post-disconnect selection reconcile failed: " + errorText(failure));
}

// Resolves a selection against the current fleet and the demoted ids; null means not eligible. The
// row returned may differ from the one passed in, which is why the guard compares id and audience.
VpnServerRow ServerManager::_resolveConnectEligibleSelection(const VpnServerRow& selection) const {
  std::set<std::string> demoted = store().locallyDemotedIds();
  return ServerSelectionGuard::resolveConnectEligibleServer(servers_, demoted, selection);
}

bool ServerManager::_shouldPreserveLiveSessionSelection(const VpnServerRow& selection) const {
  return ServerSelectionGuard::shouldPreserveLiveSessionSelection(connectedServerId(), _isLiveVpnSessionActive(),
                                                                  selection);
}

// Settles the selection against the fleet: an eligible one is kept or replaced by its current row,
// one in use by a live session is kept, and any other is cleared. With autoSelect a fleet server
// may then take its place. True means that a selection stands.
platform::Task<bool> ServerManager::_guardSelectedServerInFleet(bool autoSelect, std::string reason) {
  if (!servers_.empty()) {
    VpnServerRow eligible = _resolveConnectEligibleSelection(selected_);
    if (eligible) {
      // An unchanged row is not selected again, which spares a save, a callback and an event. The
      // same id with another audience goes through selectServer, so listeners get the new row.
      if (eligible->id == selected_->id && eligible->audience == selected_->audience) co_return true;
      co_await selectServer(eligible, true);
      co_return true;
    }
    if (_shouldPreserveLiveSessionSelection(selected_)) {
      traceServerManager("Preserving live-session selection not in fleet (" + selected_->id + ", reason=" + reason + ")");
      _syncStore();
      co_return true;
    }
    if (selected_) {
      // Copied, because the clearing empties selected_, which owns the string.
      std::string id = selected_->id;
      co_await _clearInvalidSelection(id, "not_in_fleet");
    }
    if (autoSelect) {
      bool picked = co_await _autoSelectFirstFleetServer();
      co_return picked;
    }
    co_return false;
  }
  // With an empty fleet there is nothing to pick from, so autoSelect has no effect. A live session
  // still keeps its server.
  if (selected_) {
    if (_shouldPreserveLiveSessionSelection(selected_)) {
      traceServerManager("Preserving live-session selection on empty fleet (" + selected_->id + ", reason=" + reason + ")");
      _syncStore();
      co_return true;
    }
    std::string id = selected_->id;
    co_await _clearInvalidSelection(id, "empty_fleet");
  }
  co_return false;
}

// Prepares the selection before connecting. The cache's list is taken first, and a load is awaited
// only when the fleet is still empty. loadServerList reports its own failure, so a failed load
// leads to the guard's empty-fleet branch.
platform::Task<bool> ServerManager::guardSelectedServerForConnect() {
  _syncFleetFromCacheIfAhead();
  if (servers_.empty()) co_await loadServerList();
  const bool autoSelect = !_deferServerAutoSelection();
  bool valid = co_await _guardSelectedServerInFleet(autoSelect, "connect_preflight");
  co_return valid;
}

platform::Task<void> ServerManager::applyLocalDemotion(std::string serverId) {
  const std::string id = text::trim(serverId);
  if (id.empty()) co_return;
  // Recorded before anything else, because the later automatic pick reads the demoted ids and
  // selectServer refuses them.
  store().demoteLocally(id);
  // Noted now, since the clearing empties selected_ and the last step still depends on the answer.
  const bool wasSelected = selected_ && selected_->id == id;
  if (wasSelected) {
    co_await _clearInvalidSelection(id, "local_demotion");
  } else if (getServerById(id)) {
    std::erase_if(servers_, [&id](const VpnServerRow& s) { return s && s->id == id; });
    _syncStore();
  }
  if (vpn_) {
    // An exception here is traced, so that the choice of a replacement below still gets its turn.
    try {
      vpn_->clearSelectedServerIfId(id);
    } catch (const std::exception& e) {
      traceServerManager(std::string("Forgetting the demoted connected server failed: ") + e.what());
    }
  }
  // A replacement is due only when the selected server was the demoted one. During a live session
  // none is picked now; the check after the disconnect can do it.
  if (wasSelected && !_deferServerAutoSelection() && !_isLiveVpnSessionActive()) {
    bool picked = co_await _autoSelectFirstFleetServer();
    (void)picked;
  }
}

// Tries the favourite countries in the order given and stops at the first that has a server. If
// none has one, the user's looked-up country is tried instead.
platform::Task<void> ServerManager::applyOnboardingFavoriteLocations(std::vector<std::string> countryCodes) {
  if (countryCodes.empty() || servers_.empty()) co_return;
  std::vector<std::string> codes;
  for (const std::string& c : countryCodes) {
    // Trimmed and put in upper case, so " de " becomes "DE"; entries that are blank are dropped.
    std::string upper = text::upper(text::trim(c));
    if (!upper.empty()) codes.push_back(std::move(upper));
  }
  if (codes.empty()) co_return;
  if (const auto& hydrate = deps_.hydrateOnboardingFavorites) {
    bool hydrated = co_await hydrate(servers_);
    (void)hydrated;
  }
  for (const std::string& code : codes) {
    VpnServerRow match = firstByCountry(code, true);
    if (!match) continue;
    // While automatic selection is deferred, a match still ends the search but selects nothing.
    if (!_deferServerAutoSelection()) {
      co_await selectServer(match, true);
      AppLogger::info("Applied onboarding favorite location: " + code, kServerManagerCategory);
    }
    co_return;
  }
  if (_deferServerAutoSelection()) co_return;
  std::optional<std::string> code = co_await _getUserCountryCode();
  VpnServerRow match = code ? firstByCountry(*code, true) : nullptr;
  if (!match) co_return;
  co_await selectServer(match, true);
  AppLogger::info("Applied onboarding closest region: " + *code, kServerManagerCategory);
}

// Drops the selection unless a live session uses it, then restores the remembered server if the
// current fleet has it.
platform::Task<void> ServerManager::followAccountChange() {
  // The selection came from the previous account's remembered server or from
  // its choice; only a running tunnel's server outlives the change.
  if (selected_ && !_isLiveVpnSessionActive()) {
    traceServerManager("Account data changed: clearing the selection");
    // The stored selection is left alone here, unlike in _clearInvalidSelection, because it is
    // read just below for the restore.
    selected_ = nullptr;
    _syncStore(true);
    if (callbacks_.onServerSelected) callbacks_.onServerSelected(nullptr);
  }
  if (selected_) co_return;
  std::optional<std::string> remembered = recents().storedLastSelection();
  if (!remembered) co_return;
  VpnServerRow row = getServerById(*remembered);
  if (!row) co_return;
  co_await selectServer(row, false);
}

// ---------------------------------------------------------------------------
// Preloading.

VpnServerRows ServerManager::_getPrioritizedServerList(const std::vector<std::string>& preferred) const {
  // Checked against both the country and the country code. The result lists the selected server,
  // then the preferred ones, then the fast or favoured ones, then the rest.
  static const std::set<std::string> kFavoured = {"US", "UK", "DE", "CA", "AU", "NL", "FR"};
  std::map<std::string, std::size_t> rank;
  // emplace keeps the first rank of a repeated id: a, b, a, c gives a 0, b 1 and c 2.
  for (const std::string& id : preferred) rank.emplace(id, rank.size());
  VpnServerRows selection, wanted, first, rest;
  for (const VpnServerRow& s : servers_) {
    if (!s) continue;
    if (selected_ && s->id == selected_->id) {
      selection.insert(selection.begin(), s);
      continue;
    }
    if (rank.count(s->id)) {
      wanted.push_back(s);
      continue;
    }
    // A server without a ping value is not fast; 99 ms counts as fast and 100 ms does not.
    const bool fast = s->pingMs && *s->pingMs < 100;
    const bool favoured = kFavoured.count(text::upper(s->country)) ||
                          (s->countryCode && kFavoured.count(text::upper(text::trim(*s->countryCode))));
    (fast || favoured ? first : rest).push_back(s);
  }
  // The loop collected these in fleet order, so they are sorted back into the order of preference.
  // Each of them has a rank, so the lookups insert nothing.
  std::stable_sort(wanted.begin(), wanted.end(),
                   [&rank](const VpnServerRow& a, const VpnServerRow& b) { return rank[a->id] < rank[b->id]; });
  selection.insert(selection.end(), wanted.begin(), wanted.end());
  selection.insert(selection.end(), first.begin(), first.end());
  selection.insert(selection.end(), rest.begin(), rest.end());
  // Cut after the groups are joined, so the least important servers fall off first.
  if (selection.size() > kMaxPrioritized) selection.resize(kMaxPrioritized);
  return selection;
}

platform::Task<void> ServerManager::startIntelligentPreloading() {
  // Asked in each run, so a caller that has not checked ends in a trace line and no downloads.
  const bool canFetch =
      deps_.canFetchServerConfig();
  if (!canFetch) {
    traceServerManager("Tunnel session not ready for config preload; skipping");
    co_return;
  }
  if (servers_.empty()) {
    traceServerManager("No servers to preload");
    co_return;
  }
  std::vector<std::string> preferred;
  if (deps_.preferredServerIds) {
    platform::Task<std::vector<std::string>> reading = deps_.preferredServerIds();
    platform::Attempt<std::vector<std::string>> read = co_await platform::attempt(std::move(reading));
    // Without them the selection and the fast servers still go first.
    if (read) preferred = std::move(read.value());
    else traceServerManager("Preferred servers unavailable for preloading: " + errorText(read.error()));
  }
  VpnServerRows prioritized = _getPrioritizedServerList(preferred);
  auto progress = [](int completed, int total) {
    traceServerManager("Preload progress: " + std::to_string(completed) + "/" + std::to_string(total));
  };
  platform::Attempt<PreloadResult> run =
      co_await platform::attempt(configCache().preloadConfigsWithProgress(std::move(prioritized), progress));
  if (!run) {
    traceServerManager("Intelligent preloading failed: " + errorText(run.error()));
    co_return;
  }
  const PreloadResult& r = run.value();
  // Skipped configs count towards the total: 12 loaded, 3 skipped and 1 failed reads 12/16, with
  // the error count added after it.
  std::string line = "Intelligent preloading done: " + std::to_string(r.success) + "/" +
                     std::to_string(r.success + r.skipped + r.errors) + " configs";
  if (r.errors > 0) line += ", " + std::to_string(r.errors) + " errors";
  traceServerManager(line);
}

// Sets no cap of its own; the list load hands over at most kMaxPrioritized ids and uses the
// prioritised run for more.
platform::Task<void> ServerManager::preloadSpecificServers(std::vector<std::string> ids) {
  const bool canFetch =
      deps_.canFetchServerConfig();
  if (!canFetch) co_return;
  // In the order given: the added servers before the changed ones.
  VpnServerRows rows;
  {
    // The ids and the set go before the long wait below: a whole new list
    // names every server.
    std::set<std::string> seen;
    // Ids that are not in the fleet and repeated ids drop out here.
    for (const std::string& id : ids) {
      VpnServerRow row = getServerById(id);
      if (row && seen.insert(id).second) rows.push_back(row);
    }
    // Swapping with an empty vector releases the memory; clear() would keep the capacity in the
    // coroutine frame during the wait.
    std::vector<std::string>().swap(ids);
  }
  if (rows.empty()) co_return;
  platform::Attempt<int> run = co_await platform::attempt(configCache().preloadConfigs(std::move(rows)));
  if (!run) traceServerManager("Preloading the changed servers failed: " + errorText(run.error()));
}

// ---------------------------------------------------------------------------

std::optional<Server> ServerManagerRowLookup::getServerById(const std::string& id) {
  // Builds a Server value from the shared row, and turns the null for an unknown id into an empty
  // optional.
  VpnServerRow row = manager_.getServerById(id);
  if (!row) return std::nullopt;
  return Server(*row);
}

}  // namespace nelvo
