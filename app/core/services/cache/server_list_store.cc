/*
 * Holds the rows, the selection and the loading flag that screens read. Changes to these go
 * through commit, which compares each requested value with the held one and notifies listeners at
 * most once. Demoted ids act as a filter on each committed list, so demoting a listed server
 * commits the current rows again to make it vanish at once.
 */
#include "core/services/cache/server_list_store.h"
#include "core/utils/text_utils.h"

#include <algorithm>


namespace nelvo {

namespace {


}  // namespace

ServerListStore::ServerListStore() : servers_(std::make_shared<const VpnServerRows>()) {}

VpnServerRow ServerListStore::serverById(const std::string& id) const {
  for (const auto& row : *servers_)
    if (row && row->id == id) return row;
  return nullptr;
}

void ServerListStore::commit(Commit change) {
  bool changed = false;
  if (change.servers) {
    VpnServerRows next;
    next.reserve(change.servers->size());
    for (auto& row : *change.servers) {
      if (!row) continue;
      if (!demoted_.empty() && demoted_.count(row->id)) continue;
      next.push_back(std::move(row));
    }
    // The very same objects in the same order: keep the held list.
    if (next != *servers_) {
      servers_ = std::make_shared<const VpnServerRows>(std::move(next));
      changed = true;
    }
  }
  // Clearing wins over a selection sent in the same commit. A row with the id already selected is
  // no change, so the object held before stays.
  if (change.clearSelected) {
    if (selected_) {
      selected_ = nullptr;
      changed = true;
    }
  } else if (change.selected && (!selected_ || selected_->id != change.selected->id)) {
    selected_ = std::move(change.selected);
    changed = true;
  }
  if (change.isLoading && *change.isLoading != isLoading_) {
    isLoading_ = *change.isLoading;
    changed = true;
  }
  if (changed) notifyListeners();
}

void ServerListStore::demoteLocally(const std::string& id) {
  const std::string key = text::trim(id);
  if (key.empty()) return;
  // Recorded even when the id is not listed now, so a later list that carries it is filtered too.
  demoted_.insert(key);
  const bool listed = std::any_of(servers_->begin(), servers_->end(), [&](const auto& r) { return r && r->id == key; });
  const bool isSelected = selected_ && selected_->id == key;
  if (!listed && !isSelected) return;
  Commit change;
  change.servers = *servers_;
  change.clearSelected = isSelected;
  commit(std::move(change));
}

bool ServerListStore::isLocallyDemoted(const std::string& id) const {
  const std::string key = text::trim(id);
  return !key.empty() && demoted_.count(key) > 0;
}

}  // namespace nelvo
