#pragma once
// The favourite servers both server pickers show: the change of one
// favourite in the cache, and the same change in a picker's own set and
// order once the cache took it.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/async/task.h"
#include "platform/ui/alive_token.h"

namespace nelvo {

// Adds (favorite) or removes one server id in the favourites cache; false
// when the cache refused the change or failed.
platform::Task<bool> storeFavoriteChange(std::string id, bool favorite);

// Adds the id at the end of the order, or removes it from both.
void applyFavoriteChange(std::set<std::string>& set, std::vector<std::string>& order, const std::string& id,
                         bool favorite);

// What reading the stored favourites gave.
struct StoredFavorites {
  // The cache answered (an empty list is an answer).
  bool answered = false;
  // The cache's answer was a refusal rather than a list.
  bool refused = false;
  std::vector<std::string> ids;
};
platform::Task<StoredFavorites> readStoredFavorites();

// Saves the whole order; a failed save leaves the order on screen.
platform::Task<void> saveFavoriteOrder(std::vector<std::string> ids);

// A picker's favourites: the set it asks and the order it shows them in.
class PickerFavorites {
 public:
  const std::set<std::string>& set() const { return set_; }
  const std::vector<std::string>& order() const { return order_; }
  bool loaded() const { return loaded_; }
  bool contains(const std::string& id) const { return set_.count(id) > 0; }

  // Takes `ids` as the whole list; with `dropRepeats`, a repeated id keeps its first place.
  void assign(std::vector<std::string> ids, bool dropRepeats);
  // Whether `ids` (repeats dropped) is the list held now.
  bool holds(const std::vector<std::string>& ids) const;
  void applyChange(const std::string& id, bool favorite) { applyFavoriteChange(set_, order_, id, favorite); }

  // The stored order after the user moved the shown favourite at `oldIndex`
  // to before the one at `newIndex` (an insertion index counted before the
  // removal). Hidden favourites keep their places; nullopt when the move is
  // outside the shown list.
  std::optional<std::vector<std::string>> reordered(const std::vector<std::string>& shown, int oldIndex,
                                                    int newIndex) const;

 private:
  std::set<std::string> set_;
  std::vector<std::string> order_;
  bool loaded_ = false;
};

// How a picker takes the stored favourites when they arrive.
struct StoredFavoritesRule {
  // A refusal keeps what the picker shows (otherwise it shows none).
  bool refusalKeepsShown = false;
  // Only a picker that holds no list yet takes them.
  bool onlyFirst = false;
  // A repeated id keeps its first place.
  bool dropRepeats = false;
};

// Reads the stored favourites into `favorites` by `rule`, while `alive`
// holds and `shown` answers true, then calls `changed`.
platform::Task<void> loadStoredFavorites(PickerFavorites& favorites, platform::AliveToken alive,
                                         StoredFavoritesRule rule, std::function<bool()> shown,
                                         std::function<void()> changed);

// Adds or removes one favourite in the cache and, once the cache took the
// change, while `alive` holds and `shown` answers true, in `favorites`;
// then calls `changed` with whether it was added. A refused change keeps
// the cache's list as the truth: nothing changes on screen.
platform::Task<void> toggleStoredFavorite(PickerFavorites& favorites, std::string id, platform::AliveToken alive,
                                          std::function<bool()> shown, std::function<void(bool added)> changed);

}  // namespace nelvo
