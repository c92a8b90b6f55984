/*
 * Stateless steps that fill the store, the selection and the image cache from what is already on
 * the device or known by address. The selection is looked up in the store, so a list must be there
 * before restoreSelectedServerFromPrefs runs. The flag step works on copies handed in by the
 * caller and reads neither store nor preferences.
 */
#include "core/services/shell/home_screen_warmup.h"

#include <algorithm>
#include <cmath>

#include "core/constants/app_constants.h"
#include "core/services/cache/recent_servers_store.h"
#include "core/services/cache/standardized_server_list_cache_service.h"
#include "platform/io/preferences.h"
#include "platform/ui/network_image.h"

namespace nelvo {

namespace {

// An empty result means that neither the server nor its country code yields an address;
// priorityFlagUrls drops it.
std::string flagUrlOf(const VpnServer& server) {
  if (server.flagUrl && !server.flagUrl->empty()) return *server.flagUrl;
  return AppConstants::flagUrlForCountryCode(server.countryCode).value_or("");
}

platform::Task<void> loadIntoSharedCache(std::string url, int width, int height) {
  auto picture = co_await platform::NetworkImageCache::shared().load(std::move(url), width, height);
  (void)picture;
}

}  // namespace

void HomeScreenWarmup::applyCachedServerList(ServerListStore& store, const StandardizedServerListCacheService& cache) {
  // A list already in the store may be newer than the cached one and must not be overwritten.
  if (store.hasServers()) return;
  VpnServerRows cached = cache.cachedServerList();
  if (cached.empty()) return;
  ServerListStore::Commit change;
  change.servers = std::move(cached);
  store.commit(std::move(change));
}

platform::Task<void> HomeScreenWarmup::restoreSelectedServerFromPrefs(const RecentServersStore& recents,
                                                                    ServerManagerOperations& selection,
                                                                    ServerListStore& store) {
  if (selection.selectedServer()) co_return;
  std::optional<std::string> id = recents.storedLastSelection();
  if (!id || id->empty()) co_return;
  // A remembered server missing from the list selects nothing, and the stored id stays untouched
  // for a later try.
  VpnServerRow row = store.serverById(*id);
  if (!row) co_return;
  // The id is already the stored one: nothing to remember again.
  co_await selection.selectServer(row, false);
}

std::vector<std::string> HomeScreenWarmup::priorityFlagUrls(const std::vector<std::string>& favoriteIds,
                                                            const std::string& locationFlagUrl,
                                                            const VpnServerRow& selected,
                                                            const VpnServerRows& servers) {
  std::vector<std::string> urls;
  // Skips empty and repeated addresses, so servers sharing a flag take one place. With location
  // flag A, selection A and favourite B the result is A, B, leaving 13 places for the list.
  auto add = [&urls](const std::string& url) {
    if (!url.empty() && std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(url);
  };
  add(locationFlagUrl);
  if (selected) add(selected->effectiveFlagUrl().value_or(""));
  for (const std::string& id : favoriteIds) {
    // Tested before each addition, so the size never passes 15; the location and selection come
    // first and always fit.
    if (urls.size() >= kMaxFlags) break;
    for (const VpnServerRow& s : servers)
      if (s && s->id == id) {
        add(flagUrlOf(*s));
        break;
      }
  }
  for (const VpnServerRow& s : servers) {
    if (urls.size() >= kMaxFlags) break;
    if (s) add(flagUrlOf(*s));
  }
  return urls;
}

// A ratio of 1.125 gives 31.5 x 22.5, which lround takes away from zero to 32 x 23.
std::pair<int, int> HomeScreenWarmup::flagDecodeSize(double devicePixelRatio) {
  return {static_cast<int>(std::lround(kFlagWidth * devicePixelRatio)),
          static_cast<int>(std::lround(kFlagHeight * devicePixelRatio))};
}

// Parameters are taken by value because the coroutine outlives the call expression when a load
// suspends it.
platform::Task<void> HomeScreenWarmup::precachePriorityFlags(View view, std::vector<std::string> favoriteIds,
                                                             std::string locationFlagUrl, VpnServerRow selected,
                                                             VpnServerRows servers) {
  // An empty server list ends the step even when a location flag or a selection is given.
  if (view.alive.expired() || servers.empty()) co_return;
  const std::vector<std::string> urls = priorityFlagUrls(favoriteIds, locationFlagUrl, selected, servers);
  if (urls.empty()) co_return;
  const std::pair<int, int> size = flagDecodeSize(view.devicePixelRatio);
  const int width = size.first;
  const int height = size.second;
  for (const std::string& url : urls) {
    // Tested again before each picture, as the view can go away while the previous one loads.
    if (view.alive.expired()) co_return;
    try {
      if (view.loadImage) co_await view.loadImage(url, width, height);
      else co_await loadIntoSharedCache(url, width, height);
    } catch (const std::exception&) {
      // One picture that does not come leaves the others to load.
    }
  }
}

}  // namespace nelvo
