/*
 * Keeps the fleet of public servers in memory and on disk, and publishes the displayed list made
 * from it. At start the stored envelope is loaded if it belongs to the current API address.
 * getServerList answers from memory while the list is fresh and otherwise joins or starts the one
 * shared refresh, which brings the account up to date, fetches, stores the answer and recomputes
 * the display. Around the network waits an alive token and a generation counter are checked,
 * because the object may be gone or the account may have changed meanwhile.
 */
#include "core/services/cache/standardized_server_list_cache_service.h"

#include <algorithm>
#include <set>

#include "core/constants/app_constants.h"
#include "core/services/account/owner_session_account.h"
#include "core/services/auth/auth_service.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/utils/dev_trace.h"
#include "platform/io/free_memory.h"
#include "platform/async/spawn.h"
#include "core/utils/error_text.h"
#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

constexpr const char* kStandardizedServerListCacheServiceSource = "StandardizedServerListCacheService";

void traceStandardizedServerListCacheService(const std::string& line) { devTrace(line, kStandardizedServerListCacheServiceSource); }

// Makes addresses that differ only in their ending compare equal: "/api//" becomes "/api", and a
// text of slashes alone becomes empty.
std::string withoutTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Accepts values that are not strings: a revision stored as the number 12 reads as "12". A missing
// key and a null both give none.
std::optional<std::string> textForm(const nlohmann::json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}


}  // namespace

// ---------------------------------------------------------------- envelope

nlohmann::ordered_json ServerListCacheEnvelope::toJsonMap() const {
  nlohmann::ordered_json out;
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& row : servers)
    if (row) rows.push_back(row->toJson());
  out["servers"] = std::move(rows);
  // An envelope without a time is stamped with the present moment, so stored text always carries
  // one.
  out["timestamp"] = CacheTimes::toLocalIso(timestamp.value_or(WallTimes::now()));
  out["count"] = servers.size();
  if (serversRevision && !serversRevision->empty()) out["serversRevision"] = *serversRevision;
  if (etag && !etag->empty()) out["etag"] = *etag;
  out["authScope"] = authScope == ServerListAuthScope::bearer ? "bearer" : "anonymous";
  out["apiBaseUrl"] = withoutTrailingSlashes(apiBaseUrl.value_or(AppConstants::apiBaseUrl()));
  return out;
}

// A value that is no object, or has no rows, gives none, and the loader then treats the store as
// empty. Missing optional fields do not refuse the envelope.
std::optional<ServerListCacheEnvelope> ServerListCacheEnvelope::fromJsonMap(const nlohmann::json& map) {
  if (!map.is_object()) return std::nullopt;
  auto rows = map.find("servers");
  if (rows == map.end() || !rows->is_array() || rows->empty()) return std::nullopt;
  ServerListCacheEnvelope envelope;
  for (const auto& element : *rows) envelope.servers.push_back(std::make_shared<const VpnServer>(VpnServer::fromJson(element)));
  // If no time is given the field stays empty; the service then counts the loaded list as hard
  // expired and refreshes it on the next request.
  if (auto text = textForm(map, "timestamp")) envelope.timestamp = WallTimes::parseIso8601(*text);
  envelope.serversRevision = textForm(map, "serversRevision");
  envelope.etag = textForm(map, "etag");
  envelope.authScope = _parseAuthScope(map.contains("authScope") ? map["authScope"] : nlohmann::json());
  envelope.apiBaseUrl = textForm(map, "apiBaseUrl");
  // The second spelling of the key is read only when the first is missing or null.
  if (!envelope.apiBaseUrl) envelope.apiBaseUrl = textForm(map, "api_base_url");
  return envelope;
}

// An envelope that names no address never matches, because its rows cannot be tied to the API in
// use.
bool ServerListCacheEnvelope::matchesCurrentApi() const {
  const std::string stored = withoutTrailingSlashes(apiBaseUrl.value_or(""));
  return !stored.empty() && stored == withoutTrailingSlashes(AppConstants::apiBaseUrl());
}

// Everything except the exact string "bearer" reads as anonymous, including a missing value.
ServerListAuthScope ServerListCacheEnvelope::_parseAuthScope(const nlohmann::json& value) {
  return value.is_string() && value.get<std::string>() == "bearer" ? ServerListAuthScope::bearer
                                                                   : ServerListAuthScope::anonymous;
}

// ---------------------------------------------------------------- display policy

VpnServerRows ServerListDisplayPolicy::displayListFor(const VpnServerRows& fleet) { return filterPublicServers(fleet); }

// Keeps rows whose audience is "production", ignoring case and outer spaces; a missing audience
// counts as production. So " Production " stays and "beta" goes. Null rows are dropped as well,
// which is what lets later loops over the fleet and the displayed list dereference each row
// unchecked.
VpnServerRows ServerListDisplayPolicy::filterPublicServers(const VpnServerRows& rows) {
  VpnServerRows out;
  for (const auto& row : rows)
    if (row && text::lower(text::trimView(row->audience.value_or("production"))) == "production") out.push_back(row);
  // The fleet and the displayed list keep what this returns for as long as
  // the catalogue holds: not the room doubling left for thousands of rows.
  out.shrink_to_fit();
  return out;
}

// ---------------------------------------------------------------- service

CacheConfig StandardizedServerListCacheService::cacheConfig() {
  using namespace std::chrono_literals;
  return CacheConfig{6h, 10, 10485760, 2h};
}

// The order matters: loading needs the open cache, and the check for an empty list means something
// only after loading. A failure to open the cache reaches the caller, whereas a failure to load is
// absorbed.
platform::Task<void> StandardizedServerListCacheService::start(bool refreshWhenEmpty) {
  co_await initialize(cacheConfig(), kServiceName);
  co_await _loadCachedServerList();
  if (refreshWhenEmpty) startDeferredRefreshIfEmpty();
}

void StandardizedServerListCacheService::startDeferredRefreshIfEmpty() {
  if (!displayList_.empty()) return;
  platform::spawn(_deferredStartRefresh(this));
}

// Runs detached, so the service may be destroyed while it waits. The token is taken before the
// first wait and checked before self is used again; after the second wait nothing of the service
// is touched.
platform::Task<void> StandardizedServerListCacheService::_deferredStartRefresh(StandardizedServerListCacheService* self) {
  platform::AliveToken alive = self->alive_.token();
  try {
    // Drops the etag and revision before asking, so the fetch that follows cannot be answered with
    // "not modified" while no rows are held.
    co_await self->invalidateForAuthChange("startup_without_list");
    if (alive.expired()) co_return;
    VpnServerRows rows = co_await self->refreshServerList(true);
    (void)rows;
  } catch (...) {
    traceStandardizedServerListCacheService("Deferred server list refresh failed: " + errorText(std::current_exception()));
  }
}

// Tells whether the account now has a bearer token. It works on its own copy of the source and
// reads no field of the service. If bringing the account up to date fails, the failure is traced
// and the token is still read, so the answer follows what the account holds at that moment.
platform::Task<bool> StandardizedServerListCacheService::_syncAccount(OwnerSessionAccountSource source) {
  auto account = source ? source() : nullptr;
  if (!account) co_return false;
  try {
    co_await account->initialize();
  } catch (...) {
    traceStandardizedServerListCacheService("Account state could not be brought up to date: " + errorText(std::current_exception()));
  }
  auto bearer = account->billingBearerToken();
  co_return bearer && !bearer->empty();
}

platform::Task<void> StandardizedServerListCacheService::_loadCachedServerList() {
  try {
    startedSignedIn_ = co_await _syncAccount(account_);
    co_await _loadFleetFromCache();
    _recomputeDisplayList();
  } catch (...) {
    traceStandardizedServerListCacheService("Loading the stored server list failed: " + errorText(std::current_exception()));
    // Rows may have been taken over before the failure, so both lists are emptied and the service
    // starts as if nothing were stored.
    fleet_.clear();
    displayList_.clear();
  }
}

// Each early return leaves the fields as they were. They are filled only from an envelope that
// parses, belongs to the current API address and has the anonymous scope.
platform::Task<void> StandardizedServerListCacheService::_loadFleetFromCache() {
  const std::string key = kListKey;
  Result<nlohmann::json> stored = co_await getCachedJson(key);
  if (!stored.isSuccess() || !stored.data()) co_return;
  std::optional<ServerListCacheEnvelope> envelope = ServerListCacheEnvelope::fromJsonMap(*stored.data());
  if (!envelope) co_return;
  if (!envelope->matchesCurrentApi()) {
    traceStandardizedServerListCacheService("Discarding stale server list cache for " + key + " (cachedApi=" + envelope->apiBaseUrl.value_or("") +
          " current=" + withoutTrailingSlashes(AppConstants::apiBaseUrl()) + ")");
    Result<void> removed = co_await removePreference(key);
    (void)removed;
    co_return;
  }
  // _cacheFleet writes the anonymous scope whoever fetched the list, so the entries it stores pass
  // this test.
  if (envelope->authScope != ServerListAuthScope::anonymous) co_return;
  // The four values belong together: the etag and revision describe exactly these rows and are
  // sent with the next conditional fetch.
  fleet_ = envelope->servers;
  lastRefresh_ = envelope->timestamp;
  serversRevision_ = envelope->serversRevision;
  etag_ = envelope->etag;
}

// Failures do not reach the caller: when a refresh fails, the list displayed so far is returned,
// however old, and it may be empty.
platform::Task<VpnServerRows> StandardizedServerListCacheService::getServerList(bool forceRefresh) {
  try {
    bool signedIn = co_await _syncAccount(account_);
    (void)signedIn;
    // Memory answers only if all four conditions hold. Without a refresh time isSoftStale is
    // false, and it is isHardExpired that forces the refresh.
    if (!forceRefresh && !displayList_.empty() && !isHardExpired() && !isSoftStale()) co_return displayList_;
    VpnServerRows rows = co_await refreshServerList(forceRefresh);
    co_return rows;
  } catch (...) {
    traceStandardizedServerListCacheService("Error getting server list: " + errorText(std::current_exception()));
  }
  co_return displayList_;
}

// Lets one refresh run at a time. The first caller does the work and shares the result or the
// failure through a completer; unlike getServerList, it raises failures.
platform::Task<VpnServerRows> StandardizedServerListCacheService::refreshServerList(bool forceRefresh) {
  if (inFlight_) {
    traceStandardizedServerListCacheService("Server list refresh already in progress, waiting...");
    // A local copy keeps the completer alive while waiting, since inFlight_ may be reset or
    // replaced meanwhile. A caller who joins gets the running refresh as it is, even if its own
    // forceRefresh differs.
    std::shared_ptr<platform::Completer<VpnServerRows>> running = inFlight_;
    VpnServerRows shared = co_await running->wait();
    co_return shared;
  }
  auto completer = std::make_shared<platform::Completer<VpnServerRows>>();
  inFlight_ = completer;
  // Taken before the first wait, so an account change at any later point shows up as a different
  // number.
  const std::uint64_t generation = generation_;
  platform::AliveToken alive = alive_.token();
  std::exception_ptr failure;
  VpnServerRows out;
  try {
    bool signedIn = co_await _syncAccount(account_);
    if (!alive.expired()) co_await _refreshProductionFleet(forceRefresh, signedIn, generation);
    if (!alive.expired()) {
      // After an account change the display is left to whoever made the change; this caller gets
      // the list displayed now.
      if (generation == generation_) _recomputeDisplayList();
      out = displayList_;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (alive.expired()) {
    // Nothing of this object may be touched any more; whoever waits on the
    // shared refresh gets an empty list.
    completer->complete(VpnServerRows{});
    co_return VpnServerRows{};
  }
  // Only its own entry is removed: after an account change inFlight_ may already hold a newer
  // refresh. This happens before the completer finishes, so a woken caller who asks again starts a
  // new refresh and does not join a finished one.
  if (inFlight_ == completer) inFlight_.reset();
  if (failure) {
    traceStandardizedServerListCacheService("Error refreshing server list: " + errorText(failure));
    // Waiting callers receive the same failure that is rethrown to the first one.
    completer->completeError(failure);
    std::rethrow_exception(failure);
  }
  completer->complete(out);
  // Decoding, copying and storing a large list frees far more than it keeps.
  platform::releaseFreeMemorySoon();
  co_return out;
}

// Fetches the list and, if the answer still applies, takes it over and stores it. The generation
// is the one the refresh began with, so a change during the earlier account step is noticed too.
platform::Task<void> StandardizedServerListCacheService::_refreshProductionFleet(bool forceRefresh, bool signedIn,
                                                                                std::uint64_t generation) {
  AuthService& auth = tunnel_;
  // Copies are sent, so the held values stay intact if the fetch fails or its answer is dropped.
  std::optional<std::string> tag = etag_;
  std::optional<std::string> revision = serversRevision_;
  const bool conditional = !forceRefresh;
  ServerListFetchResult result;
  platform::AliveToken alive = alive_.token();
  if (signedIn) {
    result = co_await auth.fetchServerListIfChanged(std::move(tag), std::move(revision), conditional);
  } else {
    result = co_await auth.fetchAnonymousServerListIfChanged(std::move(tag), std::move(revision), conditional);
  }
  if (alive.expired()) co_return;
  // Must come before any field is written, or rows fetched for the former account would overwrite
  // the cleared state.
  if (generation != generation_) {
    traceStandardizedServerListCacheService("Discarding a server list fetched before an auth change");
    co_return;
  }
  // The held rows are still right, so only their time moves forward. They are stored again to move
  // the time on disk too; otherwise the next start would load them as older than they are. An
  // empty etag or revision in the answer does not erase the held one.
  if (result.status == ServerListFetchStatus::notModified) {
    lastRefresh_ = WallTimes::now();
    if (result.etag && !result.etag->empty()) etag_ = result.etag;
    if (result.serversRevision && !result.serversRevision->empty()) serversRevision_ = result.serversRevision;
    if (!fleet_.empty()) co_await _cacheFleet();
    co_return;
  }
  // An empty list is not taken as "no servers". With rows in hand they are kept and lastRefresh_
  // is not moved, so the list goes on ageing; with none the refresh fails.
  if (result.servers.empty()) {
    if (fleet_.empty())
      throw CacheException("Failed to fetch production server list: empty response",
                           std::string("refreshServerList"));
    co_return;
  }
  // Each answer says which rows are active; only the store hides rows demoted locally.
  VpnServerRows rows;
  rows.reserve(result.servers.size());
  for (auto& s : result.servers) rows.push_back(std::make_shared<const VpnServer>(std::move(s)));
  fleet_ = ServerListDisplayPolicy::filterPublicServers(rows);
  lastRefresh_ = WallTimes::now();
  // Unlike in the not-modified case, these are replaced even by nothing: the old values would
  // describe rows no longer held.
  serversRevision_ = result.serversRevision;
  etag_ = result.etag;
  co_await _cacheFleet();
}

// Writes the fleet with its time, revision and etag as one envelope, and throws CacheException if
// the store refuses it.
platform::Task<void> StandardizedServerListCacheService::_cacheFleet() {
  ServerListCacheEnvelope envelope;
  envelope.servers = fleet_;
  envelope.timestamp = lastRefresh_.value_or(WallTimes::now());
  envelope.serversRevision = serversRevision_;
  envelope.etag = etag_;
  envelope.authScope = ServerListAuthScope::anonymous;
  envelope.apiBaseUrl = withoutTrailingSlashes(AppConstants::apiBaseUrl());
  // The envelope is built as ordered JSON while the cache takes the plain kind; writing it out and
  // parsing it again converts one into the other.
  nlohmann::json data = nlohmann::json::parse(envelope.toJsonMap().dump());
  std::set<std::string> countries;
  // A set counts each country once: rows in DE, DE and FR give 2.
  for (const auto& row : fleet_) countries.insert(row->country);
  nlohmann::json custom = {{"serverCount", fleet_.size()},
                           {"countries", countries.size()},
                           {"cachedAt", CacheTimes::toLocalIso(WallTimes::now())}};
  if (serversRevision_) custom["serversRevision"] = *serversRevision_;
  if (etag_) custom["etag"] = *etag_;
  const std::string key = kListKey;
  Result<void> stored = co_await setCachedJson(key, std::move(data), std::move(custom));
  if (!stored.isSuccess()) {
    const std::string message = stored.error() ? stored.error()->message() : std::string("Failed to cache server list");
    traceStandardizedServerListCacheService("Error caching server fleet: " + message);
    throw CacheException(message, std::string("cacheFleet"));
  }
  traceStandardizedServerListCacheService("Cached server fleet (" + std::to_string(fleet_.size()) + " servers, scope=anonymous)");
}

// Every call publishes the list, even if its rows did not change, so listeners must cope with
// repeats.
void StandardizedServerListCacheService::_recomputeDisplayList() {
  displayList_ = ServerListDisplayPolicy::displayListFor(fleet_);
  displayChannel_.add(displayList_);
}

// Forgets the etag and revision with the rows, since a "not modified" answer would otherwise leave
// the fleet empty. displayList_ is not touched here; each caller replaces and publishes it.
void StandardizedServerListCacheService::_clearProductionFleetState() {
  fleet_.clear();
  lastRefresh_.reset();
  serversRevision_.reset();
  etag_.reset();
}

// Looks only in the displayed list in memory, so null can also mean that no list has been loaded
// yet.
VpnServerRow StandardizedServerListCacheService::getServerById(const std::string& id) const {
  for (const auto& row : displayList_)
    if (row->id == id) return row;
  return nullptr;
}

std::vector<std::string> StandardizedServerListCacheService::getAvailableCountries() const {
  std::set<std::string> countries;
  for (const auto& row : displayList_) countries.insert(row->country);
  // Built from a set, so each country appears once and in sorted order.
  return {countries.begin(), countries.end()};
}

// Without a refresh time this is false while isHardExpired is true, so an undated list counts as
// hard expired and not also as soft stale.
bool StandardizedServerListCacheService::isSoftStale() const {
  return lastRefresh_ && ServerListSyncPolicy::isSoftStale(*lastRefresh_);
}

bool StandardizedServerListCacheService::isHardExpired() const {
  return !lastRefresh_ || ServerListSyncPolicy::isHardExpired(*lastRefresh_);
}

nlohmann::ordered_json StandardizedServerListCacheService::getCacheStats() const {
  nlohmann::ordered_json out;
  out["serverCount"] = displayList_.size();
  out["productionCount"] = fleet_.size();
  out["lastRefresh"] = lastRefresh_ ? nlohmann::ordered_json(CacheTimes::toLocalIso(*lastRefresh_)) : nullptr;
  out["lastServersRevision"] = serversRevision_ ? nlohmann::ordered_json(*serversRevision_) : nullptr;
  out["etag"] = etag_ ? nlohmann::ordered_json(*etag_) : nullptr;
  out["isRefreshing"] = isRefreshing();
  // Only the store's figures can fail here; the values set above come from memory and stay in the
  // result when the fallback is used.
  try {
    CacheStats stats = getStats();
    out["cacheSize"] = stats.totalSizeBytes;
    out["hitRate"] = stats.hitRate;
    out["lastCleanup"] = CacheTimes::toLocalIso(stats.lastCleanup);
    out["countries"] = getAvailableCountries().size();
  } catch (const std::exception& e) {
    traceStandardizedServerListCacheService(std::string("Error getting cache stats: ") + e.what());
    out["cacheSize"] = 0;
    out["hitRate"] = 0.0;
    out["lastCleanup"] = nullptr;
    out["countries"] = 0;
  }
  return out;
}

// The disk is cleared first, and a failure there is raised before memory changes, so the displayed
// list stays as it was.
platform::Task<void> StandardizedServerListCacheService::clearServerList() {
  try {
    Result<void> cleared = co_await clearCache();
    if (!cleared.isSuccess())
      throw CacheException(cleared.error() && !cleared.error()->message().empty() ? cleared.error()->message()
                                                                                   : std::string("Failed to clear cache"),
                           std::string("clearServerList"));
    // Makes a refresh that is still running drop its answer, which would otherwise bring the
    // cleared list back.
    ++generation_;
    inFlight_.reset();
    _clearProductionFleetState();
    displayList_ = {};
    displayChannel_.add(displayList_);
    traceStandardizedServerListCacheService("Cleared cached server list");
  } catch (...) {
    traceStandardizedServerListCacheService("Error clearing server list: " + errorText(std::current_exception()));
    throw;
  }
}

// Forgets the list in memory and on disk, then the cached configurations. A failure in either
// later step is traced and does not stop the rest.
platform::Task<void> StandardizedServerListCacheService::invalidateForAuthChange(std::string reason) {
  traceStandardizedServerListCacheService("Invalidating server list cache for auth change (" + reason + ")");
  // A refresh still running belongs to the old account: its answer is dropped
  // and later callers start their own.
  ++generation_;
  // Done, like the clearing below, before the first wait, so a refresh started while this one
  // waits sends no old etag or revision.
  inFlight_.reset();
  _clearProductionFleetState();
  const std::string key = kListKey;
  Result<void> removed = co_await removePreference(key);
  if (!removed.isSuccess()) traceStandardizedServerListCacheService("Removing the stored server list failed");
  try {
    // The callback is optional; without one the cached configurations are left alone.
    if (clearConfigs_) co_await clearConfigs_();
  } catch (...) {
    traceStandardizedServerListCacheService("Clearing cached configurations failed: " + errorText(std::current_exception()));
  }
  // Works from the fleet as it is after the waits: normally empty, so an empty list is published,
  // but rows from a refresh that finished meanwhile are shown.
  _recomputeDisplayList();
}

// Brings the account up to date first, then drops the old data, then fetches without conditions. A
// failed fetch is raised to the caller, and the old list is already gone by then.
platform::Task<VpnServerRows> StandardizedServerListCacheService::refreshAfterAuthChange() {
  bool signedIn = co_await _syncAccount(account_);
  (void)signedIn;
  co_await invalidateForAuthChange("auth_change");
  VpnServerRows rows = co_await refreshServerList(true);
  co_return rows;
}

}  // namespace nelvo
