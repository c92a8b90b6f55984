#pragma once
// The service's server catalogue on this device: a conditional fetch (entity
// tag and revision), one stored JSON envelope, staleness, the display list and
// its broadcast stream, lookups by id and country.
//
// A refresh runs once at a time; whoever asks while one runs shares its
// outcome, the list or the failure. Every auth change (invalidation, clearing)
// starts a new generation: a refresh that began before it throws its answer
// away, so a list fetched under the previous account never refills the fleet.
#include "platform/ui/alive_token.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/constants/server_list_sync_policy.h"
#include "core/services/account/owner_session_account.h"
#include "core/services/cache/base_cache_service.h"
#include "core/services/cache/server_list_store.h"
#include "platform/async/completer.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"

namespace nelvo {

enum class ServerListAuthScope { anonymous, bearer };

struct ServerListCacheEnvelope {
  VpnServerRows servers;
  std::optional<WallTime> timestamp;
  std::optional<std::string> serversRevision;
  std::optional<std::string> etag;
  ServerListAuthScope authScope = ServerListAuthScope::anonymous;
  std::optional<std::string> apiBaseUrl;

  nlohmann::ordered_json toJsonMap() const;
  // None when the map holds no usable list. Throws for a row that is not a row.
  static std::optional<ServerListCacheEnvelope> fromJsonMap(const nlohmann::json& map);
  bool matchesCurrentApi() const;
  static ServerListAuthScope _parseAuthScope(const nlohmann::json& value);
};

class ServerListDisplayPolicy {
 public:
  static VpnServerRows displayListFor(const VpnServerRows& fleet);
  // Rows whose audience (trimmed, lower case; none counts as production) is "production".
  static VpnServerRows filterPublicServers(const VpnServerRows& rows);
};

class AuthService;

class StandardizedServerListCacheService : public BaseCacheService {
 public:
  static constexpr const char* kServiceName = "server_list_cache";
  static constexpr const char* kListKey = "server_list";
  static CacheConfig cacheConfig();

  // Drops every cached server configuration (an account change makes them
  // another account's).
  using ConfigsClearer = std::function<platform::Task<void>()>;
  // The list is fetched through `tunnel`.
  // `account` decides whether the catalogue is asked with an account.
  StandardizedServerListCacheService(platform::Preferences& preferences, AuthService& tunnel,
                                     OwnerSessionAccountSource account, ConfigsClearer clearConfigs)
      : BaseCacheService(preferences),
        tunnel_(tunnel),
        account_(std::move(account)),
        clearConfigs_(std::move(clearConfigs)) {}
  // Starts the cache. With `refreshWhenEmpty` a cache that loaded no
  // list starts its background fetch at once. Start-up passes false and asks
  // for the fetch once the id migration is through: a migration that empties
  // the list would otherwise drop that fetch and cause a second one.
  platform::Task<void> start(bool refreshWhenEmpty = true);
  // The background fetch of a cache that holds no list; nothing otherwise.
  void startDeferredRefreshIfEmpty();
  // Whether an account was signed in when the cache started.
  bool startedSignedIn() const { return startedSignedIn_; }

  platform::Task<VpnServerRows> getServerList(bool forceRefresh = false);
  platform::Task<VpnServerRows> refreshServerList(bool forceRefresh);
  VpnServerRows cachedServerList() const { return displayList_; }
  platform::Stream<VpnServerRows> serverListStream() const { return displayChannel_.stream(); }
  VpnServerRow getServerById(const std::string& id) const;
  std::vector<std::string> getAvailableCountries() const;
  bool isSoftStale() const;
  bool isHardExpired() const;
  nlohmann::ordered_json getCacheStats() const;
  platform::Task<void> clearServerList();
  platform::Task<void> invalidateForAuthChange(std::string reason);
  platform::Task<VpnServerRows> refreshAfterAuthChange();

  const std::optional<WallTime>& lastRefresh() const { return lastRefresh_; }
  const std::optional<std::string>& etag() const { return etag_; }
  const std::optional<std::string>& serversRevision() const { return serversRevision_; }
  bool isRefreshing() const { return static_cast<bool>(inFlight_); }

 private:
  platform::Task<void> _loadCachedServerList();
  platform::Task<void> _loadFleetFromCache();
  platform::Task<void> _refreshProductionFleet(bool forceRefresh, bool signedIn, std::uint64_t generation);
  platform::Task<void> _cacheFleet();
  void _recomputeDisplayList();
  void _clearProductionFleetState();
  static platform::Task<void> _deferredStartRefresh(StandardizedServerListCacheService* self);
  static platform::Task<bool> _syncAccount(OwnerSessionAccountSource account);

  AuthService& tunnel_;
  OwnerSessionAccountSource account_;
  ConfigsClearer clearConfigs_;
  VpnServerRows fleet_;
  VpnServerRows displayList_;
  std::optional<WallTime> lastRefresh_;
  std::optional<std::string> serversRevision_;
  std::optional<std::string> etag_;
  std::shared_ptr<platform::Completer<VpnServerRows>> inFlight_;
  std::uint64_t generation_ = 0;
  bool startedSignedIn_ = false;
  platform::StreamController<VpnServerRows> displayChannel_;
  // A refresh waits on the network; the cache may be closed (sign-out
  // teardown, a restart of the services) before the answer arrives.
  platform::AliveScope alive_;
};

}  // namespace nelvo
