#pragma once
// The countries of a picker's list, one item per group key, kept across
// searches, favourites and list updates. One loop decides which countries
// are made, shown, updated or left out, and one round of the main loop makes
// or shows only as many as its budget allows: the rest wait for the picker's
// next round. The picker gives the look through a factory (how an item is
// made and shown, how it is left out); the order, the keys and the budget
// are the list's.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ui/server_picker/picker_build_budget.h"
#include "ui/server_picker/server_picker_controller.h"

namespace nelvo {

template <typename Item>
struct PickerCountryFactory {
  // A new item for the group, its widget already in the list.
  std::function<std::unique_ptr<Item>(const VpnServerCountryGroup&)> make;
  // Whether an item made before still suits the group; one that does not
  // is dropped (`drop` frees its widget) and made anew. Unset: always.
  std::function<bool(const Item&, const VpnServerCountryGroup&)> suits;
  std::function<void(Item&)> drop;
  // Whether showing a kept item takes a country's share of the round (it
  // is hidden and must be shown again).
  std::function<bool(const Item&)> hidden;
  // Shows the item with the group's servers; `expanded` for the opened country.
  std::function<void(Item&, const VpnServerCountryGroup&, bool expanded)> show;
  // The search left the item's country out: hidden, kept for later.
  std::function<void(Item&)> leave;
  // The items made so far, in the list's order; called when that order changes.
  std::function<void(const std::vector<Item*>&)> order;
};

template <typename Item>
class PickerCountryList {
 public:
  explicit PickerCountryList(PickerCountryFactory<Item> factory) : factory_(std::move(factory)) {}

  // Brings the items in line with `groups` as far as `budget` lets this
  // round; returns whether countries are left for a later round. Those
  // groups are kept (`pendingGroups`), so the later rounds do not group
  // the list again.
  bool refresh(const std::vector<VpnServerCountryGroup>& groups, const std::optional<std::string>& expandedKey,
               PickerBuildBudget& budget) {
    bool pending = false;
    std::unordered_set<std::string> keep;
    keep.reserve(groups.size());
    std::vector<std::string> order;
    order.reserve(groups.size());
    for (const auto& group : groups) {
      keep.insert(group.key);
      auto it = items_.find(group.key);
      const bool work = it == items_.end() || (factory_.hidden && factory_.hidden(*it->second));
      if (work && !budget.take()) {
        pending = true;  // made or shown in a later round
        if (it != items_.end()) order.push_back(group.key);
        continue;
      }
      if (it != items_.end() && factory_.suits && !factory_.suits(*it->second, group)) {
        if (factory_.drop) factory_.drop(*it->second);
        items_.erase(it);
        it = items_.end();
      }
      if (it == items_.end()) it = items_.emplace(group.key, factory_.make(group)).first;
      order.push_back(group.key);
      factory_.show(*it->second, group, expandedKey && *expandedKey == group.key);
    }
    // Countries the search leaves out are hidden, not destroyed: clearing
    // the search shows them again without making them anew.
    for (auto& [key, item] : items_)
      if (!keep.count(key)) factory_.leave(*item);
    if (order != order_) {
      order_ = std::move(order);
      if (factory_.order) {
        std::vector<Item*> items;
        items.reserve(order_.size());
        for (const auto& key : order_) items.push_back(items_.at(key).get());
        factory_.order(items);
      }
    }
    if (pending) {
      if (&groups != &pendingGroups_) pendingGroups_ = groups;
    } else {
      pendingGroups_.clear();  // nothing reads the groups after this
    }
    pending_ = pending;
    return pending;
  }

  bool pending() const { return pending_; }
  // The groups the last round left unfinished (empty when none).
  const std::vector<VpnServerCountryGroup>& pendingGroups() const { return pendingGroups_; }
  // Forget the unfinished rest (the picker closed).
  void cancelPending() { pending_ = false; }

  Item* find(const std::string& key) const {
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : it->second.get();
  }
  // The keys of the items made, in the list's order.
  const std::vector<std::string>& order() const { return order_; }
  template <typename F>
  void forEach(F&& f) const {
    for (const auto& [key, item] : items_) f(*item);
  }

 private:
  PickerCountryFactory<Item> factory_;
  std::unordered_map<std::string, std::unique_ptr<Item>> items_;
  std::vector<std::string> order_;
  std::vector<VpnServerCountryGroup> pendingGroups_;
  bool pending_ = false;
};

}  // namespace nelvo
