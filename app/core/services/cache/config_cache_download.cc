/*
 * Fetches server configurations through the service's tunnel, stores them through the service's
 * cache, and answers connect requests from stored text where its age allows. Each server has one
 * slot, made of an entry in _activeDownloads and a completer in _downloadWaiters; take claims it
 * and release gives it up. A download and a background refresh both hold that slot, and
 * backgroundRefreshes_ tells the two apart. There is no lock: the scheme rests on checking for a
 * free slot and claiming it with no co_await in between.
 */
#include "core/services/cache/config_cache_download.h"

#include "core/services/auth/auth_service.h"
#include "core/services/cache/config_cache_policy.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/cache/standardized_server_list_cache_service.h"
#include "core/utils/dev_trace.h"
#include "core/utils/error_text.h"

namespace nelvo {

namespace {

constexpr const char* kConfigCacheDownloadSource = "ConfigCacheDownloadCoordinator";

void traceConfigCacheDownload(const std::string& line) { devTrace(line, kConfigCacheDownloadSource); }

bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

std::optional<std::string> aliasOf(const VpnServerRow& row) {
  return row ? std::optional<std::string>(row->alias) : std::nullopt;
}

std::optional<std::string> sourceOf(const VpnServerRow& row) { return row ? row->source : std::nullopt; }

}  // namespace

// Overwrites whatever waiter is registered, so the caller must have just seen the slot free,
// without suspending since. The set and the map change together here and in release, which is what
// lets a count in the set vouch for a waiter in the map.
ConfigCacheDownloadCoordinator::Waiter ConfigCacheDownloadCoordinator::take(const std::string& serverId) {
  auto waiter = std::make_shared<platform::Completer<std::optional<std::string>>>();
  _activeDownloads.insert(serverId);
  _downloadWaiters[serverId] = waiter;
  return waiter;
}

// Compares the waiter itself, not just the id, so a flight that ended can call this again
// harmlessly: if another flight has since claimed the server, its slot stays untouched.
void ConfigCacheDownloadCoordinator::release(const std::string& serverId, const Waiter& waiter) {
  auto it = _downloadWaiters.find(serverId);
  if (it == _downloadWaiters.end() || it->second != waiter) return;
  _downloadWaiters.erase(it);
  _activeDownloads.erase(serverId);
}

// The server list serves only to find a display name, so a failure to load it is traced and the
// text is still wrapped. For id "7" the alias is the one in the matching row, and "Server 7" when
// the list is empty, fails to load or has no such row.
platform::Task<VpnConfig> ConfigCacheDownloadCoordinator::_wrapDownloadedConfig(std::string serverId,
                                                                                std::string text) {
  std::optional<std::string> alias;
  try {
    VpnServerRows rows = co_await service_.serverList().getServerList();
    if (!rows.empty()) {
      alias = "Server " + serverId;
      for (const auto& row : rows) {
        if (row->id == serverId) {
          alias = row->alias;
          break;
        }
      }
    }
  } catch (...) {
    traceConfigCacheDownload("Could not fetch server alias for " + serverId + ": " + errorText(std::current_exception()));
  }
  VpnConfig config;
  config.name = "Server " + serverId;
  config.username = "";
  config.password = "";
  config.config = std::move(text);
  config.serverId = serverId;
  config.serverAlias = alias.value_or("Server " + serverId);
  co_return config;
}

// Tries the cache unless forced, then joins a running flight or starts its own. An empty result
// covers failure as well as an empty body; an exception leaves here only from the calls before the
// slot is claimed, from joining, or from the failure handling itself.
platform::Task<std::optional<VpnConfig>> ConfigCacheDownloadCoordinator::downloadAndCacheConfig(
    std::string serverId, bool forceDownload, bool markUnavailableOnFailure) {
  traceConfigCacheDownload("downloadAndCacheConfig called for server " + serverId +
        ", forceDownload: " + (forceDownload ? "true" : "false"));
  if (!forceDownload) {
    bool cached = co_await service_.isConfigCached(serverId);
    if (cached) {
      std::optional<VpnConfig> config = co_await service_.getCachedConfig(serverId);
      // The cache can report an entry and still yield no configuration; that case goes on to the
      // download.
      if (config) {
        traceConfigCacheDownload("Using cached config for server " + serverId);
        co_return config;
      }
    }
  }
  // A loop rather than a single test, because after the wait below another caller may already have
  // claimed the slot. Leaving the loop and calling take happen without suspension, so two callers
  // cannot both find it free.
  while (_activeDownloads.count(serverId)) {
    // A copy of the shared pointer keeps the completer alive after release has erased it from the
    // map.
    Waiter running = _downloadWaiters[serverId];
    if (forceDownload && backgroundRefreshes_.count(serverId)) {
      // A forced download wants the service's newest text, not what a
      // conditional refresh settles for: let the refresh end, then fetch.
      std::optional<std::string> ignored = co_await running->wait();
      (void)ignored;
      continue;
    }
    // An unforced caller joins a download or a refresh; a forced one reaches this point just for a
    // plain download. Joining shares the outcome too, so an empty result is passed on without a
    // second attempt.
    traceConfigCacheDownload("Already downloading config for server " + serverId + ", waiting...");
    std::optional<std::string> shared = co_await running->wait();
    if (!shared) co_return std::nullopt;
    VpnConfig config = co_await _wrapDownloadedConfig(serverId, *shared);
    co_return config;
  }
  Waiter waiter = take(serverId);
  // The slot is free before anyone waiting hears the outcome, so a waiter
  // that goes on to fetch for itself finds it free.
  auto finish = [this, &serverId, &waiter](std::optional<std::string> text) {
    release(serverId, waiter);
    waiter->complete(std::move(text));
  };
  std::optional<VpnConfig> answer;
  // Holds an exception thrown while a failure is being handled, for example by
  // _markServerAsInactive, so that the slot is released before it is rethrown.
  std::exception_ptr handlingFailure;
  try {
    co_await service_._ensureAuthSessionLoaded();
    if (!service_.tunnel().isAuthenticated())
      traceConfigCacheDownload("AuthService not authenticated after initialize; cannot download config for " + serverId);
    traceConfigCacheDownload("Downloading configuration for server " + serverId);
    // Without a token the request is unconditional and asks for the full body, which is what
    // forcing means here.
    std::optional<std::string> token =
        forceDownload ? std::nullopt : service_._conditionalTokenForServer(serverId);
    VpnServerRow row = service_._lookupServer(serverId);
    std::optional<std::string> alias = aliasOf(row);
    std::optional<std::string> source = sourceOf(row);
    ServerConfigFetchResult first =
        co_await service_.tunnel().fetchServerConfig(serverId, alias, source, std::nullopt, token, false);
    std::optional<std::string> text = first.ovpn;
    std::optional<std::string> etag = first.etag;
    bool done = false;
    // "Not modified" helps only if the local text is really there. If it is missing or empty, the
    // same request is repeated without the token so that a body comes back, and the new etag
    // replaces the first one.
    if (first.isNotModified) {
      std::optional<std::string> local = co_await service_._readConfigContent(serverId, true);
      if (nonEmpty(local)) {
        traceConfigCacheDownload("Using cached config after 304 for server " + serverId);
        answer = co_await service_.getCachedConfig(serverId);
        finish(answer ? answer->config : std::nullopt);
        done = true;
      } else {
        traceConfigCacheDownload("304 Not Modified but no local body for " + serverId + " \xE2\x80\x94 full download");
        ServerConfigFetchResult second = co_await service_.tunnel().fetchServerConfig(
            serverId, alias, source, std::nullopt, std::nullopt, false);
        text = second.ovpn;
        etag = second.etag;
      }
    }
    if (!done) {
      if (nonEmpty(text)) {
        VpnConfig config = co_await _wrapDownloadedConfig(serverId, *text);
        // Wrapping has just awaited the server list, so a row that was unknown before the fetch
        // may be found now and stored with the configuration.
        if (!row) row = service_._lookupServer(serverId);
        // Storing comes before finish, so whoever waits on this flight resumes with the entry
        // already cached. If storing throws, the handler below reports no configuration, even
        // though the text arrived.
        co_await service_.cacheConfig(serverId, config, etag, row);
        finish(text);
        StandardizedConfigCacheService::clearConfigIssues(serverId);
        traceConfigCacheDownload("Downloaded and cached config for server " + serverId);
        answer = config;
      } else {
        if (!first.isNotModified && !nonEmpty(first.ovpn))
          traceConfigCacheDownload("Config fetch failed for server " + serverId + ": status=" + std::to_string(first.statusCode) +
                " error=" + first.message.value_or("") + " code=" + first.errorCode.value_or(""));
        finish(std::nullopt);
        traceConfigCacheDownload("Empty or null config received for server " + serverId);
        // Callers choose whether a failure counts against the server; getServerConfigForConnect
        // passes true.
        if (markUnavailableOnFailure) service_._markServerAsInactive(serverId);
      }
    }
  } catch (...) {
    try {
      finish(std::nullopt);
      traceConfigCacheDownload("Error downloading config for server " + serverId + ": " + errorText(std::current_exception()));
      if (markUnavailableOnFailure) service_._markServerAsInactive(serverId);
      answer.reset();
    } catch (...) {
      handlingFailure = std::current_exception();
    }
  }
  // On the usual paths finish has released the slot already and this does nothing, even if a new
  // flight holds it by now.
  release(serverId, waiter);
  if (handlingFailure) std::rethrow_exception(handlingFailure);
  co_return answer;
}

// Chooses between stored text and a download by age and by whether the network is blocked. With no
// ttl in the record, text 25 hours old is returned at once while a refresh is requested; text 31
// days old leads to a forced download, and if that fails the old text is not used as a fallback.
// When blocked, stored text of any age is returned, and no text means no answer.
platform::Task<std::optional<std::string>> ConfigCacheDownloadCoordinator::getServerConfigForConnect(
    std::string serverId, bool networkBlocked) {
  co_await service_._ensureInitialized();
  const std::optional<CacheMetadata> record = service_.metadataFor(serverId);
  std::optional<std::string> text = co_await service_.readConfigContent(serverId, false);
  // Without a metadata record both flags are false, so text that has no record is used as it is
  // and triggers no refresh.
  const bool hardExpired = record && ConfigCachePolicy::isHardExpired(record->cachedAt, record->ttl);
  const bool softStale = record && ConfigCachePolicy::isSoftStale(record->cachedAt);
  if (text) {
    if (softStale && !networkBlocked) service_.refreshInBackground(serverId);
    if (!hardExpired) {
      traceConfigCacheDownload("Using cached config for connect: " + serverId + " (softStale=" + (softStale ? "true" : "false") + ")");
      co_return text;
    }
    if (networkBlocked) {
      traceConfigCacheDownload("Using hard-expired cached config for " + serverId + " (network blocked by kill switch)");
      co_return text;
    }
  } else if (networkBlocked) {
    traceConfigCacheDownload("No usable cached config for " + serverId + " while network download is blocked");
    co_return std::nullopt;
  }
  // Passing hardExpired as the force flag skips the cache check and the token for expired text. It
  // also makes this call wait out a refresh requested a few lines above, if that one holds the
  // slot.
  std::optional<VpnConfig> config = co_await downloadAndCacheConfig(serverId, hardExpired, true);
  if (!config) co_return std::nullopt;
  co_return config->config;
}

// Renews a stored configuration without reporting failure to the caller: errors are traced, and
// the server is not marked inactive. It does nothing while signed out or while another flight
// holds the server.
platform::Task<void> ConfigCacheDownloadCoordinator::refreshInBackground(std::string serverId) {
  if (backgroundRefreshes_.count(serverId) || !service_.tunnel().isAuthenticated()) co_return;
  // A download of this server is fetching it right now: nothing to add.
  if (_activeDownloads.count(serverId)) co_return;
  backgroundRefreshes_.insert(serverId);
  Waiter waiter = take(serverId);
  std::optional<std::string> current;
  try {
    co_await service_._ensureAuthSessionLoaded();
    const std::optional<CacheMetadata> record = service_.metadataFor(serverId);
    std::optional<std::string> token = service_._conditionalTokenForServer(serverId);
    VpnServerRow row = service_._lookupServer(serverId);
    // Read before the fetch so that waiters receive this text if the refresh fails or finds
    // nothing new.
    current = co_await service_.readConfigContent(serverId, true);
    std::optional<std::string> alias = aliasOf(row);
    std::optional<std::string> source = sourceOf(row);
    ServerConfigFetchResult result =
        co_await service_.tunnel().fetchServerConfig(serverId, alias, source, std::nullopt, token, false);
    const std::string key = StandardizedConfigCacheService::_cacheKey(serverId);
    if (result.isNotModified) {
      traceConfigCacheDownload("Background refresh: config unchanged (304) for " + serverId);
      // The etag is patched only when a token was sent and the reply carries a new one.
      if (token && nonEmpty(result.etag)) {
        nlohmann::json patch = {{"etag", *result.etag}};
        co_await service_.patchMetadataCustomData(key, std::move(patch));
      }
    } else if (nonEmpty(result.ovpn)) {
      const std::optional<std::string> storedHash = record ? record->customText("contentHash") : std::nullopt;
      // A missing stored hash counts as a change. An equal hash skips rewriting the text and at
      // most updates the etag.
      if (!storedHash || *storedHash != ConfigCachePolicy::contentHash(*result.ovpn)) {
        VpnConfig config = co_await _wrapDownloadedConfig(serverId, *result.ovpn);
        co_await service_.cacheConfig(serverId, config, result.etag, row);
        StandardizedConfigCacheService::clearConfigIssues(serverId);
        // Set after cacheConfig has succeeded; if storing throws, waiters still get the earlier
        // text.
        current = result.ovpn;
        traceConfigCacheDownload("Background refresh: updated config for " + serverId);
      } else {
        traceConfigCacheDownload("Background refresh: content hash unchanged for " + serverId);
        if (nonEmpty(result.etag)) {
          nlohmann::json patch = {{"etag", *result.etag}};
          co_await service_.patchMetadataCustomData(key, std::move(patch));
        }
      }
    } else {
      traceConfigCacheDownload("Background refresh failed for " + serverId + ": " + result.message.value_or("") +
            " code=" + result.errorCode.value_or(""));
    }
  } catch (...) {
    traceConfigCacheDownload("Background refresh error for " + serverId + ": " + errorText(std::current_exception()));
  }
  // Both marks go before the waiter completes. A forced download resumed by it tests them again,
  // and would otherwise find this finished refresh still registered.
  backgroundRefreshes_.erase(serverId);
  release(serverId, waiter);
  waiter->complete(current);
}

}  // namespace nelvo
