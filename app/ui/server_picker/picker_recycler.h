#pragma once
// Widgets for the items of a long list that are in or near the view, kept by
// server id: an item that stays keeps its widget, one that leaves hands its
// widget to an item coming in, and only what is still missing is made, a
// few per round. Both pickers keep their rows and tiles in one.
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/services/cache/server_list_store.h"

namespace nelvo {

template <typename W>
class PickerRecycler {
 public:
  struct Hooks {
    // A new widget for a server, already put in its container.
    std::function<W*(const VpnServerRow&, int index)> make;
    // Hands a widget another server (or the same one, to show what changed).
    std::function<void(W&, const VpnServerRow&)> fill;
    // Moves a widget to the place of item `index`.
    std::function<void(W&, int index)> place;
  };

  // Gives the items [first, last) of `servers` their widgets; at most
  // `newLimit` are made, the rest wait for the next call (returns true then).
  // `refill` hands the kept widgets their server again.
  bool show(const VpnServerRows& servers, int first, int last, bool refill, int newLimit, const Hooks& hooks) {
    // Widgets whose server left the range become spare. They stay shown
    // until the end: a widget handed another server moves without being
    // hidden and shown again, which would restyle every widget beside it.
    std::unordered_map<std::string, int> wanted;
    for (int i = first; i < last; ++i) wanted.emplace(servers[i]->id, i);
    for (auto it = shown_.begin(); it != shown_.end();) {
      if (wanted.count(it->first)) {
        ++it;
        continue;
      }
      spare_.push_back(it->second);
      it = shown_.erase(it);
    }
    // Freed widgets sit last, so they are handed out first.
    int made = 0;
    bool more = false;
    for (int i = first; i < last; ++i) {
      const VpnServerRow& server = servers[i];
      W* widget = nullptr;
      if (auto it = shown_.find(server->id); it != shown_.end()) {
        widget = it->second;
        if (refill) hooks.fill(*widget, server);
      } else {
        if (!spare_.empty()) {
          widget = spare_.back();
          spare_.pop_back();
          hooks.fill(*widget, server);
        } else if (made >= newLimit) {
          more = true;  // made in a later round
          continue;
        } else {
          ++made;
          widget = hooks.make(server, i);
        }
        shown_.emplace(server->id, widget);
      }
      hooks.place(*widget, i);
      if (!widget->get_visible()) widget->show();
    }
    for (W* w : spare_)
      if (w->get_visible()) w->hide();
    return more;
  }

  // Every widget becomes spare and hidden; beyond `keep` spare ones are destroyed.
  void release(std::size_t keep) {
    for (auto& [id, w] : shown_) spare_.push_back(w);
    shown_.clear();
    for (W* w : spare_)
      if (w->get_visible()) w->hide();
    while (spare_.size() > keep) {
      delete spare_.back();
      spare_.pop_back();
    }
  }

  W* find(const std::string& id) const {
    auto it = shown_.find(id);
    return it == shown_.end() ? nullptr : it->second;
  }
  std::size_t shown() const { return shown_.size(); }

 private:
  std::unordered_map<std::string, W*> shown_;
  std::vector<W*> spare_;
};

}  // namespace nelvo
