#pragma once
// One OpenVPN configuration text per server on disk, so a connect need not
// wait for the service.
//
// Entries are keyed "config_" + server id; the file name comes from the
// safe-name mapping of the cache layer. Every read checks the stored
// "contentHash": a missing record, a missing hash or a mismatch drops the
// entry and counts as a miss, so the connect downloads afresh. A profile that
// carries credentials inline is never written to disk.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "core/models/vpn_config.h"
#include "core/services/cache/base_cache_service.h"
#include "core/services/cache/server_list_store.h"
#include "platform/async/task.h"

namespace nelvo {

class AuthService;
class ConfigCacheDownloadCoordinator;
class ConfigCachePreloader;
class StandardizedServerListCacheService;
struct PreloadResult;

class StandardizedConfigCacheService : public BaseCacheService {
 public:
  static constexpr const char* kServiceName = "config_cache";
  static constexpr const char* kRevisionKey = "configs_global_revision";
  static CacheConfig cacheConfig();

  // Configurations are fetched through `tunnel`; `serverList` names the
  // servers they belong to.
  StandardizedConfigCacheService(platform::Preferences& preferences, AuthService& tunnel,
                                 StandardizedServerListCacheService& serverList);
  ~StandardizedConfigCacheService() override;
  // Opens the cache; raises the cache layer's start failure.
  platform::Task<void> start();
  AuthService& tunnel() { return tunnel_; }
  StandardizedServerListCacheService& serverList() const { return serverList_; }

  platform::Task<bool> isConfigCached(std::string serverId);
  platform::Task<std::optional<std::string>> readConfigContent(std::string serverId, bool allowExpired = false);
  platform::Task<std::optional<VpnConfig>> getCachedConfig(std::string serverId);
  platform::Task<void> cacheConfig(std::string serverId, VpnConfig config, std::optional<std::string> etag,
                                   VpnServerRow server = nullptr);
  std::optional<CacheMetadata> metadataFor(const std::string& serverId) const;
  platform::Task<void> invalidateConfig(std::string serverId);
  platform::Task<void> clearAllConfigs();
  platform::Task<void> onLogout();
  platform::Task<int> syncFromServerList(VpnServerRows servers, std::optional<std::string> configsRevision);
  nlohmann::ordered_json getCacheStats() const;

  platform::Task<std::optional<VpnConfig>> downloadAndCacheConfig(std::string serverId, bool forceDownload = false,
                                                                  bool markUnavailableOnFailure = true);
  platform::Task<std::optional<std::string>> getServerConfigForConnect(std::string serverId, bool networkBlocked);
  // Started without waiting; never fails.
  void refreshInBackground(std::string serverId);
  // Background downloads of the servers' configurations (see ConfigCachePreloader).
  platform::Task<PreloadResult> preloadConfigsWithProgress(VpnServerRows servers,
                                                           std::function<void(int, int)> onProgress = {});
  platform::Task<int> preloadConfigs(VpnServerRows servers);

  static bool hasConfigIssues(const std::string& serverId);
  static void clearConfigIssues(const std::string& serverId);
  static void clearAllConfigIssues();

  static std::string _cacheKey(const std::string& serverId) { return "config_" + serverId; }
  platform::Task<void> _ensureInitialized();
  platform::Task<std::optional<std::string>> _readConfigContent(std::string serverId, bool allowExpired);
  VpnServerRow _lookupServer(const std::string& serverId) const;
  void _markServerAsInactive(const std::string& serverId);
  platform::Task<void> _ensureAuthSessionLoaded();
  std::optional<std::string> _conditionalTokenForServer(const std::string& serverId) const;
  ConfigCacheDownloadCoordinator& _downloader();
  ConfigCachePreloader& _preloader();

 private:
  nlohmann::json _buildCustomData(const std::string& serverId, const std::string& text,
                                  const std::optional<std::string>& etag, const VpnServerRow& server) const;
  platform::Task<bool> _maybeInvalidateForServerMetadata(VpnServerRow server);

  AuthService& tunnel_;
  StandardizedServerListCacheService& serverList_;
  std::unique_ptr<ConfigCacheDownloadCoordinator> downloader_;
  std::unique_ptr<ConfigCachePreloader> preloader_;
};

}  // namespace nelvo
