/*
 * Runs the cleanup steps strictly one after another and stores the done flag only behind the last
 * of them. Selected server, recent servers and favourites are edited directly in the preferences,
 * while cached configurations and the server list go through their own services. Ids are judged by
 * VpnServerId::isLegacyNumeric throughout, except for the server list, which is dropped whole. A
 * store that refuses a write or removal is turned into an exception, which ends the run before the
 * flag is set.
 */
#include "core/services/cache/vpn_server_id_migration.h"

#include <string>
#include <vector>

#include "core/models/vpn_server_id.h"
#include "core/services/favorites/app_cache_service.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/cache/standardized_server_list_cache_service.h"
#include "core/utils/dev_trace.h"
#include "platform/io/preferences.h"

namespace nelvo {

namespace {

void traceVpnServerIdMigration(const std::string& line) { devTrace(line, "VpnServerIdMigration"); }

// A non-empty id that is not numeric.
std::vector<std::string> withoutLegacy(const std::vector<std::string>& ids) {
  std::vector<std::string> kept;
  for (const std::string& id : ids)
    if (!id.empty() && !VpnServerId::isLegacyNumeric(id)) kept.push_back(id);
  return kept;
}

}  // namespace

platform::Task<void> VpnServerIdMigration::migrateIfNeeded() {
  platform::Preferences& store = store_;
  // A missing flag counts as not done.
  if (store.getBool(kDoneKey).value_or(false)) co_return;
  traceVpnServerIdMigration("Starting VPN server UUID migration (local cache)");
  co_await _migrateLastSelectedServerId();
  co_await _migrateRecentServers();
  co_await _migrateFavorites();
  co_await _purgeLegacyConfigCacheEntries();
  // Clearing also starts a new generation in the list service, so a refresh already under way
  // cannot bring its older answer back.
  co_await serverList_.clearServerList();
  if (!store.setBool(kDoneKey, true)) throw std::runtime_error("Failed to store the server id migration flag");
  traceVpnServerIdMigration("VPN server UUID migration completed");
}

platform::Task<void> VpnServerIdMigration::_migrateLastSelectedServerId() {
  platform::Preferences& store = store_;
  std::optional<std::string> last = store.getString("last_selected_server_id");
  if (last && VpnServerId::isLegacyNumeric(*last)) {
    if (!store.remove("last_selected_server_id")) throw std::runtime_error("Failed to remove last_selected_server_id");
    traceVpnServerIdMigration("Cleared legacy numeric last_selected_server_id=" + *last);
  }
  // With no co_await in the body, this statement is what makes the function a coroutine.
  co_return;
}

platform::Task<void> VpnServerIdMigration::_migrateRecentServers() {
  platform::Preferences& store = store_;
  std::optional<std::vector<std::string>> recent = store.getStringList("recent_servers");
  if (!recent || recent->empty()) co_return;
  std::vector<std::string> kept = withoutLegacy(*recent);
  // The filter only drops entries, so an equal size means nothing changed and the write is
  // skipped. Three ids, one legacy and one empty, leave one: 1 < 3, so the list is rewritten.
  if (kept.size() >= recent->size()) co_return;
  const bool written = kept.empty() ? store.remove("recent_servers") : store.setStringList("recent_servers", kept);
  if (!written) throw std::runtime_error("Failed to store recent_servers");
  traceVpnServerIdMigration("Filtered recent_servers: removed " + std::to_string(recent->size() - kept.size()) +
        " legacy numeric id(s)");
}

platform::Task<void> VpnServerIdMigration::_migrateFavorites() {
  // Numeric ids are of the device-wide list of an earlier version; the
  // lists kept per account never held any.
  platform::Preferences& store = store_;
  std::optional<std::vector<std::string>> ids = store.getStringList(AppCacheService::kFavoritesKey);
  if (!ids) co_return;
  bool anyLegacy = false;
  for (const std::string& id : *ids) anyLegacy = anyLegacy || VpnServerId::isLegacyNumeric(id);
  // Empty ids alone do not cause a rewrite here; they are dropped only along with a legacy one.
  if (!anyLegacy) co_return;
  std::vector<std::string> kept = withoutLegacy(*ids);
  // A list left with no ids is stored empty and keeps its key, unlike recent_servers.
  if (!store.setStringList(AppCacheService::kFavoritesKey, kept))
    throw std::runtime_error("Failed to store the favourites without legacy ids");
  traceVpnServerIdMigration("Cleared " + std::to_string(ids->size() - kept.size()) +
        " legacy numeric favorite(s); backend reconcile restores UUID favorites on login");
}

platform::Task<void> VpnServerIdMigration::_purgeLegacyConfigCacheEntries() {
  StandardizedConfigCacheService& configs = configs_;
  const std::string prefix = "config_";
  // Collected first: removing entries must not disturb the walk.
  std::vector<std::string> legacy;
  for (const auto& [key, record] : configs.metadataEntries()) {
    // Matches only at position 0, so this is a starts-with test; "config_42" leaves "42", the bare
    // id that invalidateConfig is given.
    if (key.rfind(prefix, 0) != 0) continue;
    const std::string rest = key.substr(prefix.size());
    if (VpnServerId::isLegacyNumeric(rest)) legacy.push_back(rest);
  }
  for (const std::string& id : legacy) co_await configs.invalidateConfig(id);
  if (!legacy.empty()) traceVpnServerIdMigration("Purged " + std::to_string(legacy.size()) + " legacy numeric config cache entr(y/ies)");
}

}  // namespace nelvo
