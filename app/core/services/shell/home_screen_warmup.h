#pragma once
// What the home screen runs when it first comes up, so that it shows a
// server list, the last selection and flag pictures before the network has
// answered: the cached list into the store, the stored selection into the
// server manager (which mirrors it into the store), and a few small flag
// pictures into the image cache.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/services/cache/server_list_store.h"
#include "core/managers/server_manager_operations.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"

namespace nelvo {

class RecentServersStore;
class StandardizedServerListCacheService;

namespace platform {
class Preferences;
}

class HomeScreenWarmup {
 public:
  static constexpr std::size_t kMaxFlags = 15;
  static constexpr int kFlagWidth = 28;
  static constexpr int kFlagHeight = 20;

  // The home view the pictures are for.
  struct View {
    // Expires when the view is gone.
    platform::AliveToken alive;
    double devicePixelRatio = 1.0;
    // Loads one picture into the flag cache decoded at most at width x
    // height; none: the shared network image cache.
    std::function<platform::Task<void>(std::string url, int width, int height)> loadImage;
  };

  // The cached display list into an empty store.
  static void applyCachedServerList(ServerListStore& store, const StandardizedServerListCacheService& cache);
  // The last selection remembered in `recents`, when `store` lists it, as the
  // selection of its one owner, `selection` (the server manager), which
  // mirrors it into the store: what the chip shows is then what a connect
  // uses. Nothing changes while the owner has a selection. Fails when the
  // preference store does.
  static platform::Task<void> restoreSelectedServerFromPrefs(const RecentServersStore& recents,
                                                             ServerManagerOperations& selection,
                                                             ServerListStore& store);
  // Loads priorityFlagUrls one after another, stopping once the view is
  // gone. Never fails.
  static platform::Task<void> precachePriorityFlags(View view, std::vector<std::string> favoriteIds,
                                                    std::string locationFlagUrl, VpnServerRow selected,
                                                    VpnServerRows servers);

  // At most 15 flag addresses without repeats: the location's, the
  // selection's, the favourites', then the list's.
  static std::vector<std::string> priorityFlagUrls(const std::vector<std::string>& favoriteIds,
                                                   const std::string& locationFlagUrl, const VpnServerRow& selected,
                                                   const VpnServerRows& servers);
  // 28 x 20 times the ratio, each rounded to whole pixels.
  static std::pair<int, int> flagDecodeSize(double devicePixelRatio);
};

}  // namespace nelvo
