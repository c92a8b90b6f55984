#pragma once
// Removes the numeric server ids of the old releases from the local stores
// once per installation: the last selected server, the recent servers, the
// favourites, the cached configurations and the stored server list.
#include "platform/async/task.h"

namespace nelvo {

namespace platform {
class Preferences;
}
class AppCacheService;
class StandardizedConfigCacheService;
class StandardizedServerListCacheService;

class VpnServerIdMigration {
 public:
  static constexpr const char* kDoneKey = "vpn_server_uuid_migration_v1_done";

  // The stores it cleans; the caches are started ones.
  VpnServerIdMigration(platform::Preferences& store, AppCacheService& appCache,
                       StandardizedConfigCacheService& configs, StandardizedServerListCacheService& serverList)
      : store_(store), appCache_(appCache), configs_(configs), serverList_(serverList) {}

  // Does nothing once done. A failing step propagates and leaves the flag
  // unset, so the whole migration runs again at the next start (every step
  // can run twice). The migration must outlive the returned task.
  platform::Task<void> migrateIfNeeded();

 private:
  platform::Task<void> _migrateLastSelectedServerId();
  platform::Task<void> _migrateRecentServers();
  platform::Task<void> _migrateFavorites();
  platform::Task<void> _purgeLegacyConfigCacheEntries();

  platform::Preferences& store_;
  AppCacheService& appCache_;
  StandardizedConfigCacheService& configs_;
  StandardizedServerListCacheService& serverList_;
};

}  // namespace nelvo
