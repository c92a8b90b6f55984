/*
 * Reads, toggles, saves and reorders favourite server ids, with the app cache as the stored copy
 * and PickerFavorites as what a picker shows. Loading and toggling go to the cache first and touch
 * the picker's copy only after the co_await, once the guards still hold. Cache exceptions are
 * caught inside the helper coroutines, so callers see a flag or nothing at all. The set answers
 * membership while the vector keeps the order, so both have to change together.
 */
#include "ui/server_picker/server_favorites.h"

#include <algorithm>

#include "app_services.h"
#include "core/services/favorites/app_cache_service.h"

namespace nelvo {

platform::Task<bool> storeFavoriteChange(std::string id, bool favorite) {
  bool ok = false;
  // The try spans the call and the await, so a throw from either becomes false.
  try {
    auto task = favorite ? AppServices::current().appCache().addFavoriteServerId(id)
                         : AppServices::current().appCache().removeFavoriteServerId(id);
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
    // Removes every occurrence, as an order assigned without dropRepeats can hold an id twice.
    order.erase(std::remove(order.begin(), order.end(), id), order.end());
  }
}

platform::Task<StoredFavorites> readStoredFavorites() {
  StoredFavorites out;
  try {
    auto task = AppServices::current().appCache().getFavoriteServerIds();
    Result<std::vector<std::string>> result = co_await std::move(task);
    out.answered = true;
    // A success without data counts as an empty list, not as a refusal.
    if (result.isSuccess()) out.ids = result.data().value_or(std::vector<std::string>{});
    else out.refused = true;
  } catch (...) {
    out.answered = false;  // a failing cache changes nothing on screen
  }
  co_return out;
}

platform::Task<void> saveFavoriteOrder(std::vector<std::string> ids) {
  try {
    auto task = AppServices::current().appCache().setFavoriteServerIds(std::move(ids), true);
    Result<void> result = co_await std::move(task);
    (void)result;  // a failed save leaves the new order on screen
  } catch (...) {
    // A failed save leaves the new order on screen until the next start, as a refused one does.
  }
}

platform::Task<void> loadStoredFavorites(PickerFavorites& favorites, platform::AliveToken alive,
                                         StoredFavoritesRule rule, std::function<bool()> shown,
                                         std::function<void()> changed) {
  auto task = readStoredFavorites();
  StoredFavorites stored = co_await std::move(task);
  // alive is tested before shown or favorites is touched, since the picker may have gone during
  // the await.
  if (!stored.answered || alive.expired()) co_return;
  if (stored.refused && rule.refusalKeepsShown) co_return;
  // loaded is asked after the read, so under onlyFirst a list assigned meanwhile wins.
  if (!shown() || (rule.onlyFirst && favorites.loaded())) co_return;
  // A refusal that gets this far carries no ids and so empties the list.
  favorites.assign(std::move(stored.ids), rule.dropRepeats);
  changed();
}

platform::Task<void> toggleStoredFavorite(PickerFavorites& favorites, std::string id, platform::AliveToken alive,
                                          std::function<bool()> shown, std::function<void(bool added)> changed) {
  // Fixed before the await, so the change applied later is the one that was stored.
  const bool added = !favorites.contains(id);
  auto store = storeFavoriteChange(id, added);
  const bool ok = co_await std::move(store);
  if (alive.expired() || !ok || !shown()) co_return;
  favorites.applyChange(id, added);
  changed(added);
}

void PickerFavorites::assign(std::vector<std::string> ids, bool dropRepeats) {
  if (dropRepeats) {
    std::vector<std::string> order;
    std::set<std::string> set;
    for (auto& id : ids)
      if (set.insert(id).second) order.push_back(std::move(id));
    set_ = std::move(set);
    order_ = std::move(order);
  } else {
    // The set must be built first: the next line moves the ids away.
    set_ = std::set<std::string>(ids.begin(), ids.end());
    order_ = std::move(ids);
  }
  // An empty list counts as loaded too.
  loaded_ = true;
}

bool PickerFavorites::holds(const std::vector<std::string>& ids) const {
  std::vector<std::string> order;
  std::set<std::string> set;
  for (const auto& id : ids)
    if (set.insert(id).second) order.push_back(id);
  return set == set_ && order == order_;
}

// With stored a, h, b, c and h hidden, moving a from 0 to 2 in a, b, c gives b, a, c on screen and
// h, b, a, c stored.
std::optional<std::vector<std::string>> PickerFavorites::reordered(const std::vector<std::string>& given, int oldIndex,
                                                                   int newIndex) const {
  std::vector<std::string> shown = given;
  const int length = static_cast<int>(shown.size());
  if (oldIndex < 0 || oldIndex >= length) return std::nullopt;
  // Taking the item out shifts later places down by one: 0 to 2 lands at 1.
  if (newIndex > oldIndex) --newIndex;
  if (newIndex < 0 || newIndex >= length) return std::nullopt;
  // A copy, because the erase below destroys the element.
  const std::string moved = shown[oldIndex];
  shown.erase(shown.begin() + oldIndex);
  shown.insert(shown.begin() + newIndex, moved);
  // Carry the move over to the stored order, where hidden favourites keep
  // their places: before the shown favourite it now precedes, or just after
  // the last shown one.
  std::vector<std::string> stored = order_;
  stored.erase(std::remove(stored.begin(), stored.end(), moved), stored.end());
  if (newIndex + 1 < static_cast<int>(shown.size())) {
    const auto at = std::find(stored.begin(), stored.end(), shown[newIndex + 1]);
    // If the neighbour is not stored, find gives the end and the id is appended.
    stored.insert(at, moved);
  } else if (newIndex > 0) {
    const auto at = std::find(stored.begin(), stored.end(), shown[newIndex - 1]);
    stored.insert(at == stored.end() ? at : at + 1, moved);
  } else {
    // Reached only when a single favourite is shown, which leaves no neighbour to place it by.
    stored.push_back(moved);
  }
  return stored;
}

}  // namespace nelvo
