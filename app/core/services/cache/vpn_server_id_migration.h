#pragma once
// Removes the numeric server ids of the old releases from the local stores
// once per installation: the last selected server, the recent servers, the
// favourites, the cached configurations and the stored server list.
#include "platform/async/task.h"

namespace nelvo {

class VpnServerIdMigration {
 public:
  static constexpr const char* kDoneKey = "vpn_server_uuid_migration_v1_done";

  // Does nothing once done. A failing step propagates and leaves the flag
  // unset, so the whole migration runs again at the next start (every step
  // can run twice).
  static platform::Task<void> migrateIfNeeded();

 private:
  static platform::Task<void> _migrateLastSelectedServerId();
  static platform::Task<void> _migrateRecentServers();
  static platform::Task<void> _migrateFavorites();
  static platform::Task<void> _purgeLegacyConfigCacheEntries();
};

}  // namespace nelvo
