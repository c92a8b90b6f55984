#include "ui/server_picker/server_favorites.h"

#include <algorithm>

#include "core/services/app_cache_service.h"

namespace nelvo {

platform::Task<bool> storeFavoriteChange(std::string id, bool favorite) {
  bool ok = false;
  try {
    auto task = favorite ? AppCacheService::instance().addFavoriteServerId(id)
                         : AppCacheService::instance().removeFavoriteServerId(id);
    Result<void> result = co_await std::move(task);
    ok = result.isSuccess();
  } catch (...) {
    ok = false;
  }
  co_return ok;
}

void applyFavoriteChange(std::set<std::string>& set, std::vector<std::string>& order, const std::string& id,
                         bool favorite) {
  if (favorite) {
    set.insert(id);
    if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
  } else {
    set.erase(id);
    order.erase(std::remove(order.begin(), order.end(), id), order.end());
  }
}

}  // namespace nelvo
