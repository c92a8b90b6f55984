/*
 * Keeps each server's configuration text as a cached file with a metadata record, and decides when
 * that copy may still be used. Content reads open the cache if needed and pass one content-hash
 * check; writes refuse texts with inline credentials and record what is known of the server's
 * version, update time and endpoint. syncFromServerList compares those recorded values with fresh
 * rows and drops the entries that no longer match. Downloads and preloading go to two helpers
 * built on first use. The set of servers with config issues lives in memory and is shared by the
 * whole process.
 */
#include "core/services/cache/standardized_config_cache_service.h"

#include "core/services/auth/auth_service.h"
#include "core/services/cache/config_cache_download.h"
#include "core/services/cache/config_cache_preload.h"
#include "core/services/cache/config_cache_policy.h"
#include "core/services/cache/standardized_server_list_cache_service.h"
#include "core/utils/dev_trace.h"
#include "platform/async/spawn.h"
#include "core/utils/error_text.h"

namespace nelvo {

namespace {

constexpr const char* kStandardizedConfigCacheServiceSource = "StandardizedConfigCacheService";

void traceStandardizedConfigCacheService(const std::string& line) { devTrace(line, kStandardizedConfigCacheServiceSource); }

// A function-local static, built on first use and shared by all instances, which is why the static
// issue methods can reach it. Nothing here writes it to disk, so the flags end with the process.
std::set<std::string>& issues() {
  static std::set<std::string> ids;
  return ids;
}

bool hasText(const std::optional<std::string>& text) { return text && !text->empty(); }

// Wraps a plain check in a task, the form in which the preloader's canFetch hands back its answer.
// The service is held by reference and must outlive the task.
platform::Task<bool> tunnelSessionReady(AuthService& tunnel) { co_return tunnel.canFetchServerConfig(); }

}  // namespace

// Shares its name with the coroutine that stores a profile; this static overload only supplies the
// settings that start() passes to initialize().
CacheConfig StandardizedConfigCacheService::cacheConfig() {
  using namespace std::chrono_literals;
  return CacheConfig{24h * 30, 50, 104857600, 6h};
}

StandardizedConfigCacheService::StandardizedConfigCacheService(platform::Preferences& preferences, AuthService& tunnel,
                                                               StandardizedServerListCacheService& serverList)
    : BaseCacheService(preferences), tunnel_(tunnel), serverList_(serverList) {}
// Defined here because the header only forward-declares the two helper classes, and unique_ptr
// needs their full types to delete them.
StandardizedConfigCacheService::~StandardizedConfigCacheService() = default;

// Repeated calls do nothing once the cache is open. A failure of initialize() passes through to
// the caller.
platform::Task<void> StandardizedConfigCacheService::start() {
  if (isInitialized()) {
    traceStandardizedConfigCacheService("Config cache already initialized");
    co_return;
  }
  co_await initialize(cacheConfig(), kServiceName);
  traceStandardizedConfigCacheService("Config cache initialized");
}

platform::Task<void> StandardizedConfigCacheService::_ensureInitialized() {
  if (!isInitialized()) co_await start();
}

// The helper receives a reference to this service, which also owns it, so neither may be used
// after the service is gone.
ConfigCacheDownloadCoordinator& StandardizedConfigCacheService::_downloader() {
  if (!downloader_) downloader_ = std::make_unique<ConfigCacheDownloadCoordinator>(*this);
  return *downloader_;
}

// The preloader's operations are plain calls that hand back tasks: no
// coroutine closure has to outlive its caller.
ConfigCachePreloader& StandardizedConfigCacheService::_preloader() {
  if (!preloader_) {
    ConfigCachePreloader::Operations ops;
    ops.canFetch = [&tunnel = tunnel_] { return tunnelSessionReady(tunnel); };
    ops.isCached = [this](std::string id) { return isConfigCached(std::move(id)); };
    // Preloading passes false for forceDownload; only the choice of flagging a server whose
    // download failed is handed through.
    ops.download = [this](std::string id, bool markUnavailableOnFailure) {
      return downloadAndCacheConfig(std::move(id), false, markUnavailableOnFailure);
    };
    ops.diagnostic = [](const std::string& line) { traceStandardizedConfigCacheService(line); };
    preloader_ = std::make_unique<ConfigCachePreloader>(std::move(ops));
  }
  return *preloader_;
}

platform::Task<PreloadResult> StandardizedConfigCacheService::preloadConfigsWithProgress(
    VpnServerRows servers, std::function<void(int, int)> onProgress) {
  PreloadResult result = co_await _preloader().preloadConfigsWithProgress(std::move(servers), std::move(onProgress));
  co_return result;
}

platform::Task<int> StandardizedConfigCacheService::preloadConfigs(VpnServerRows servers) {
  int downloaded = co_await _preloader().preloadConfigs(std::move(servers));
  co_return downloaded;
}

// The cache must be open already, so the callers run _ensureInitialized first. The text is handed
// out only when its record holds a hash equal to the hash of what was just read. A failed read or
// an empty file gives nothing and leaves the entry in place; only a failed hash check removes it.
platform::Task<std::optional<std::string>> StandardizedConfigCacheService::_readConfigContent(std::string serverId,
                                                                                            bool allowExpired) {
  const std::string key = _cacheKey(serverId);
  Result<std::string> read = co_await getCachedFile(key, allowExpired);
  if (!read.isSuccess() || !read.data() || read.data()->empty()) co_return std::nullopt;
  const std::optional<CacheMetadata> record = getMetadata(key);
  const std::optional<std::string> stored = record ? record->customText("contentHash") : std::nullopt;
  if (!stored || *stored != ConfigCachePolicy::contentHash(*read.data())) {
    // Changed on disk, or written without its record (a crash between the
    // two): never handed out, downloaded again instead.
    traceStandardizedConfigCacheService("Cached config for server " + serverId + " failed its content check; dropping it");
    // The file itself was read successfully, but the caller gets nothing, so the hit rate must
    // count this read as a miss.
    recountHitAsMiss();
    Result<void> removed = co_await removeCachedFile(key);
    (void)removed;
    co_return std::nullopt;
  }
  co_return read.data();
}

// Does the full read with the hash check and not a mere key lookup, so true means the text was
// readable and intact. As a side effect, an entry that fails the check is removed. Expired copies
// are not asked for.
platform::Task<bool> StandardizedConfigCacheService::isConfigCached(std::string serverId) {
  try {
    co_await _ensureInitialized();
    std::optional<std::string> text = co_await _readConfigContent(serverId, false);
    co_return text.has_value();
  } catch (...) {
    // Readers treat an unreadable cache as empty.
  }
  co_return false;
}

// Lets the caller accept an expired copy through allowExpired; the hash check applies either way.
platform::Task<std::optional<std::string>> StandardizedConfigCacheService::readConfigContent(std::string serverId,
                                                                                           bool allowExpired) {
  try {
    co_await _ensureInitialized();
    std::optional<std::string> text = co_await _readConfigContent(serverId, allowExpired);
    co_return text;
  } catch (...) {
    // Readers treat an unreadable cache as empty.
  }
  co_return std::nullopt;
}

// Needs only the text to succeed. A failure while reading it gives none, whereas a failure while
// looking up the alias is absorbed.
platform::Task<std::optional<VpnConfig>> StandardizedConfigCacheService::getCachedConfig(std::string serverId) {
  std::optional<std::string> text;
  try {
    co_await _ensureInitialized();
    text = co_await _readConfigContent(serverId, false);
  } catch (...) {
    co_return std::nullopt;
  }
  if (!text) co_return std::nullopt;
  // The fallback alias: id "12" gives "Server 12" until a listed row with that id supplies its own
  // alias.
  std::string alias = "Server " + serverId;
  try {
    // getServerList may refresh a stale list first, so this step can wait on the network even
    // though the configuration text is already in hand.
    VpnServerRows rows = co_await serverList_.getServerList();
    // The rows come from the displayed list, whose filter has dropped null rows, so they are
    // dereferenced without a check.
    for (const auto& row : rows) {
      if (row->id == serverId) {
        alias = row->alias;
        break;
      }
    }
  } catch (...) {
    // Without the list the alias stays "Server <id>"; the configuration still works.
  }
  VpnConfig config;
  config.name = "Server " + serverId;
  config.username = "";
  config.password = "";
  config.config = *text;
  config.serverId = serverId;
  config.serverAlias = alias;
  co_return config;
}

// Searches only the list held in memory and starts no refresh. Null means the server is not
// displayed, and callers carry on without its row.
VpnServerRow StandardizedConfigCacheService::_lookupServer(const std::string& serverId) const {
  try {
    return serverList_.getServerById(serverId);
  } catch (...) {
    return nullptr;
  }
}

// Builds the record that later steps depend on: reads check contentHash,
// _maybeInvalidateForServerMetadata compares the version, update time and fingerprint, and
// _conditionalTokenForServer uses the version or etag. Renaming a key here must be matched there,
// or stored entries stop being recognised.
nlohmann::json StandardizedConfigCacheService::_buildCustomData(const std::string& serverId, const std::string& text,
                                                                const std::optional<std::string>& etag,
                                                                const VpnServerRow& server) const {
  nlohmann::json custom = {{"serverId", serverId},
                           {"downloadedAt", CacheTimes::toLocalIso(WallTimes::now())},
                           {"contentLength", utf16Length(text)},
                           {"contentHash", ConfigCachePolicy::contentHash(text)}};
  // Optional values are written only when they hold text, so a missing key later means "not known
  // when stored" and is not mistaken for a changed value.
  if (hasText(etag)) custom["etag"] = *etag;
  if (server) {
    if (hasText(server->configVersion)) custom["serverConfigVersion"] = *server->configVersion;
    if (hasText(server->configUpdatedAt)) custom["configUpdatedAt"] = *server->configUpdatedAt;
    custom["endpointFingerprint"] = ConfigCachePolicy::endpointFingerprint(*server);
  }
  return custom;
}

// Throws CacheException when the store fails. A refused profile returns normally, so a normal
// return does not prove that anything was written.
platform::Task<void> StandardizedConfigCacheService::cacheConfig(std::string serverId, VpnConfig config,
                                                                 std::optional<std::string> etag, VpnServerRow server) {
  co_await _ensureInitialized();
  const std::string text = config.config.value_or("");
  if (ConfigCachePolicy::hasInlineCredentials(text)) {
    // Such a profile is refused at connect anyway; on disk it would only
    // leave a password in clear. An older copy goes too.
    traceStandardizedConfigCacheService("Not caching config with inline credentials for server " + serverId);
    co_await invalidateConfig(serverId);
    co_return;
  }
  // Without a row the record gets no version and no fingerprint, and a later sync would have
  // nothing to compare, so the displayed list is tried first.
  if (!server) server = _lookupServer(serverId);
  const std::string key = _cacheKey(serverId);
  nlohmann::json custom = _buildCustomData(serverId, text, etag, server);
  Result<void> stored = co_await setCachedFile(key, text, std::move(custom));
  if (!stored.isSuccess()) {
    const std::string message = stored.error() && !stored.error()->message().empty() ? stored.error()->message()
                                                                                     : std::string("Failed to cache config");
    traceStandardizedConfigCacheService("Error caching config for server " + serverId + ": " + message);
    throw CacheException(message, std::string("cacheConfig"));
  }
  traceStandardizedConfigCacheService("Cached configuration for server " + serverId + " (hash=" + ConfigCachePolicy::contentHash(text).substr(0, 8) +
        "\xE2\x80\xA6, " + std::to_string(utf16Length(text)) + " bytes)");
}

// Reads the record alone: it neither opens the cache nor checks that the file still matches.
std::optional<CacheMetadata> StandardizedConfigCacheService::metadataFor(const std::string& serverId) const {
  return getMetadata(_cacheKey(serverId));
}

// Failures are traced and not raised, so callers can go on with their own work. The issue flag
// belongs to the dropped text and is cleared with it.
platform::Task<void> StandardizedConfigCacheService::invalidateConfig(std::string serverId) {
  try {
    co_await _ensureInitialized();
    const std::string key = _cacheKey(serverId);
    Result<void> removed = co_await removeCachedFile(key);
    if (!removed.isSuccess()) traceStandardizedConfigCacheService("Invalidating config for server " + serverId + " failed");
    clearConfigIssues(serverId);
  } catch (...) {
    traceStandardizedConfigCacheService("Invalidating config for server " + serverId + " failed: " + errorText(std::current_exception()));
  }
}

// Unlike invalidateConfig, this raises a failed clear, because syncFromServerList must not record
// a new revision while old files may remain.
platform::Task<void> StandardizedConfigCacheService::clearAllConfigs() {
  co_await _ensureInitialized();
  Result<void> cleared = co_await clearCache();
  if (!cleared.isSuccess()) {
    const std::string message = cleared.error() && !cleared.error()->message().empty() ? cleared.error()->message()
                                                                                       : std::string("Failed to clear cache");
    traceStandardizedConfigCacheService("Error clearing configs: " + message);
    throw CacheException(message, std::string("clearAllConfigs"));
  }
}

platform::Task<void> StandardizedConfigCacheService::onLogout() {
  try {
    // Comes first because it only touches memory, so the flags are gone even if clearing the disk
    // fails.
    clearAllConfigIssues();
    co_await clearAllConfigs();
    // With the stored revision removed, the next sync has nothing to compare with and simply
    // records the revision it is given.
    const std::string key = kRevisionKey;
    Result<void> removed = co_await removePreference(key);
    (void)removed;
    traceStandardizedConfigCacheService("Config cache cleared on logout");
  } catch (...) {
    traceStandardizedConfigCacheService("Clearing the config cache on logout failed: " + errorText(std::current_exception()));
  }
}

// Works on two levels: a changed global revision drops every configuration, otherwise each server
// is judged by its own record. Example: with "r1" stored, "r2" arriving with 40 rows clears
// everything and returns 40, the number of rows passed in and not of files removed.
platform::Task<int> StandardizedConfigCacheService::syncFromServerList(VpnServerRows servers,
                                                                       std::optional<std::string> configsRevision) {
  co_await _ensureInitialized();
  if (hasText(configsRevision)) {
    const std::string key = kRevisionKey;
    Result<std::string> stored = co_await getPreference<std::string>(key);
    const std::optional<std::string> old = stored.isSuccess() ? stored.data() : std::nullopt;
    // Both sides must hold text: the first revision ever seen is no change and clears nothing.
    if (hasText(old) && *old != *configsRevision) {
      traceStandardizedConfigCacheService("Global configs revision changed (" + *old + " \xE2\x86\x92 " + *configsRevision + "); clearing all configs");
      // Clearing comes before the new revision is written. If it throws, the old revision stays
      // stored and the next sync tries again.
      co_await clearAllConfigs();
      Result<void> written = co_await setPreference(key, *configsRevision);
      (void)written;
      co_return static_cast<int>(servers.size());
    }
    Result<void> written = co_await setPreference(key, *configsRevision);
    (void)written;
  }
  int count = 0;
  for (const auto& server : servers) {
    if (!server) continue;
    bool invalidated = co_await _maybeInvalidateForServerMetadata(server);
    if (invalidated) ++count;
  }
  if (count > 0) traceStandardizedConfigCacheService("Invalidated " + std::to_string(count) + " config(s) due to server metadata changes");
  co_return count;
}

// Compares the stored record with a fresh row and reports whether the entry was dropped. A server
// with no record has nothing to drop. The row is taken by value so that it stays alive across the
// waits.
platform::Task<bool> StandardizedConfigCacheService::_maybeInvalidateForServerMetadata(VpnServerRow server) {
  const std::optional<CacheMetadata> record = metadataFor(server->id);
  if (!record) co_return false;
  const bool hasVersion = record->hasCustom("serverConfigVersion");
  const std::string storedVersion = record->customText("serverConfigVersion").value_or("");
  const bool hasUpdated = record->hasCustom("configUpdatedAt");
  const std::string storedUpdated = record->customText("configUpdatedAt").value_or("");
  const std::string storedFingerprint = record->customText("endpointFingerprint").value_or("");
  const std::string fingerprint = ConfigCachePolicy::endpointFingerprint(*server);
  // One difference is enough, but a value counts only when both sides have it. Stored version "3"
  // against a row with "4" drops the entry; a row without a version leaves the decision to the
  // update time and the fingerprint.
  const bool invalidate = (hasText(server->configVersion) && hasVersion && storedVersion != *server->configVersion) ||
                          (hasText(server->configUpdatedAt) && hasUpdated && storedUpdated != *server->configUpdatedAt) ||
                          (!storedFingerprint.empty() && storedFingerprint != fingerprint);
  if (invalidate) {
    co_await invalidateConfig(server->id);
    co_return true;
  }
  // An entry stored without a version takes over the row's values, so that the next change can be
  // seen. Example: nothing stored and the row says "5": the record becomes "5", and a later "6"
  // drops the entry.
  if (hasText(server->configVersion) && !hasVersion) {
    nlohmann::json patch = {{"serverConfigVersion", *server->configVersion}, {"endpointFingerprint", fingerprint}};
    if (hasText(server->configUpdatedAt)) patch["configUpdatedAt"] = *server->configUpdatedAt;
    const std::string key = _cacheKey(server->id);
    co_await patchMetadataCustomData(key, std::move(patch));
  }
  co_return false;
}

nlohmann::ordered_json StandardizedConfigCacheService::getCacheStats() const {
  nlohmann::ordered_json out;
  try {
    const CacheStats stats = getStats();
    int soft = 0;
    int hard = 0;
    for (const auto& [key, record] : metadataEntries()) {
      // rfind with position 0 is a prefix test: only keys made by _cacheKey are counted.
      if (key.rfind("config_", 0) != 0) continue;
      // Hard expiry is tested first, so an entry past both limits counts once, as hard expired.
      if (ConfigCachePolicy::isHardExpired(record.cachedAt, record.ttl)) ++hard;
      else if (ConfigCachePolicy::isSoftStale(record.cachedAt)) ++soft;
    }
    out["totalSizeBytes"] = stats.totalSizeBytes;
    out["entryCount"] = stats.entryCount;
    out["hitRate"] = stats.hitRate;
    out["lastCleanup"] = CacheTimes::toLocalIso(stats.lastCleanup);
    out["softStaleConfigs"] = soft;
    out["hardExpiredConfigs"] = hard;
  } catch (const std::exception& e) {
    traceStandardizedConfigCacheService(std::string("Error getting config cache stats: ") + e.what());
    // Starts again from an empty object so that values set before the failure do not mix with the
    // fallback ones. The two expiry counts are absent from this form.
    out = nlohmann::ordered_json();
    out["totalSizeBytes"] = 0;
    out["entryCount"] = 0;
    out["hitRate"] = 0.0;
    out["lastCleanup"] = CacheTimes::toLocalIso(WallTimes::now());
  }
  return out;
}

// Adds the id to the in-memory set and changes neither the server's row nor its cached file.
// Marking the same id twice leaves one entry.
void StandardizedConfigCacheService::_markServerAsInactive(const std::string& serverId) {
  issues().insert(serverId);
  traceStandardizedConfigCacheService("Server " + serverId + " marked as having config issues (display only, still selectable)");
  std::string all;
  for (const auto& id : issues()) all += (all.empty() ? "" : ", ") + id;
  traceStandardizedConfigCacheService("Servers with config issues: " + all);
}

bool StandardizedConfigCacheService::hasConfigIssues(const std::string& serverId) {
  return issues().count(serverId) > 0;
}

void StandardizedConfigCacheService::clearConfigIssues(const std::string& serverId) {
  // erase gives the number of ids removed, so the line is traced only when the server was flagged.
  if (issues().erase(serverId)) traceStandardizedConfigCacheService("Cleared config-issue flag for server " + serverId);
}

void StandardizedConfigCacheService::clearAllConfigIssues() {
  if (issues().empty()) return;
  issues().clear();
  traceStandardizedConfigCacheService("Cleared all server config-issue flags");
}

// Returns normally whether or not the session could be loaded, so the caller must still check what
// the tunnel allows. Does nothing when already authenticated.
platform::Task<void> StandardizedConfigCacheService::_ensureAuthSessionLoaded() {
  AuthService& auth = tunnel_;
  if (auth.isAuthenticated()) co_return;
  try {
    traceStandardizedConfigCacheService("Loading the tunnel session before a config request");
    co_await auth.initialize();
    traceStandardizedConfigCacheService(std::string("Tunnel session loaded: authenticated=") + (auth.isAuthenticated() ? "true" : "false"));
  } catch (...) {
    traceStandardizedConfigCacheService("Loading the tunnel session failed: " + errorText(std::current_exception()));
  }
}

// Picks the token in a fixed order: the recorded version, then the recorded etag, then the version
// of the displayed row. The recorded values go first because they describe the text on disk.
std::optional<std::string> StandardizedConfigCacheService::_conditionalTokenForServer(const std::string& serverId) const {
  if (auto record = metadataFor(serverId)) {
    if (auto version = record->customText("serverConfigVersion"); hasText(version)) return version;
    if (auto tag = record->customText("etag"); hasText(tag)) return tag;
  }
  if (auto row = _lookupServer(serverId); row && hasText(row->configVersion)) return row->configVersion;
  return std::nullopt;
}

platform::Task<std::optional<VpnConfig>> StandardizedConfigCacheService::downloadAndCacheConfig(
    std::string serverId, bool forceDownload, bool markUnavailableOnFailure) {
  std::optional<VpnConfig> config =
      co_await _downloader().downloadAndCacheConfig(std::move(serverId), forceDownload, markUnavailableOnFailure);
  co_return config;
}

platform::Task<std::optional<std::string>> StandardizedConfigCacheService::getServerConfigForConnect(
    std::string serverId, bool networkBlocked) {
  std::optional<std::string> text = co_await _downloader().getServerConfigForConnect(std::move(serverId), networkBlocked);
  co_return text;
}

// The task runs detached: the caller learns neither when it ends nor what came of it. The id is
// passed by value so that the task does not depend on the caller's string.
void StandardizedConfigCacheService::refreshInBackground(std::string serverId) {
  platform::spawn(_downloader().refreshInBackground(std::move(serverId)));
}

}  // namespace nelvo
