#pragma once
// The favourite servers both server pickers show: the change of one
// favourite in the cache, and the same change in a picker's own set and
// order once the cache took it.
#include <set>
#include <string>
#include <vector>

#include "platform/async/task.h"

namespace nelvo {

// Adds (favorite) or removes one server id in the favourites cache; false
// when the cache refused the change or failed.
platform::Task<bool> storeFavoriteChange(std::string id, bool favorite);

// Adds the id at the end of the order, or removes it from both.
void applyFavoriteChange(std::set<std::string>& set, std::vector<std::string>& order, const std::string& id,
                         bool favorite);

}  // namespace nelvo
