#pragma once
// Downloads of server configurations: one flight per server. Whoever asks for
// a server whose download (or background refresh) runs shares its text; a
// forced download waits for a running refresh to end and then fetches for
// itself, so a refresh and a download of one server never race and older
// content never overwrites newer.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/models/vpn_config.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"

namespace nelvo {

class StandardizedConfigCacheService;

class ConfigCacheDownloadCoordinator {
 public:
  explicit ConfigCacheDownloadCoordinator(StandardizedConfigCacheService& service) : service_(service) {}

  platform::Task<std::optional<VpnConfig>> downloadAndCacheConfig(std::string serverId, bool forceDownload,
                                                                  bool markUnavailableOnFailure);
  platform::Task<std::optional<std::string>> getServerConfigForConnect(std::string serverId, bool networkBlocked);
  platform::Task<void> refreshInBackground(std::string serverId);
  platform::Task<VpnConfig> _wrapDownloadedConfig(std::string serverId, std::string text);

  bool isDownloading(const std::string& serverId) const { return _activeDownloads.count(serverId) > 0; }
  bool isRefreshing(const std::string& serverId) const { return backgroundRefreshes_.count(serverId) > 0; }

 private:
  using Waiter = std::shared_ptr<platform::Completer<std::optional<std::string>>>;
  Waiter take(const std::string& serverId);
  void release(const std::string& serverId, const Waiter& waiter);
  platform::Task<std::optional<std::string>> download(std::string serverId, bool forceDownload,
                                                      bool markUnavailableOnFailure, Waiter waiter);

  StandardizedConfigCacheService& service_;
  std::set<std::string> _activeDownloads;
  std::map<std::string, Waiter> _downloadWaiters;
  std::set<std::string> backgroundRefreshes_;
};

}  // namespace nelvo
