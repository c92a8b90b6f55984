#include "ui/server_picker/picker_tile_grid.h"

#include <glibmm/main.h>
#include <gtkmm/adjustment.h>

#include <algorithm>
#include <cmath>

#include "ui/server_picker/picker_visible_range.h"

namespace nelvo {

PickerTileGrid::PickerTileGrid(PickerTileGridHost host, int gap, const char* name, platform::AliveToken alive)
    : host_(std::move(host)), gap_(gap), alive_(std::move(alive)) {
  set_name(name);
  signal_size_allocate().connect([this](Gtk::Allocation& a) {
    if (alive_.expired() || a.get_width() == width_) return;
    width_ = a.get_width();
    // Tiles take the new width outside the allocation pass.
    platform::AliveToken alive = alive_;
    Glib::signal_idle().connect_once([this, alive] {
      if (!alive.expired()) layout(true);
    });
  });
}

void PickerTileGrid::setServers(const VpnServerRows& servers) {
  bool same = servers.size() == servers_.size();
  for (std::size_t i = 0; same && i < servers.size(); ++i) same = servers[i] == servers_[i];
  if (!same) servers_ = servers;
  const int rows = static_cast<int>((servers_.size() + 1) / 2);
  set_size_request(-1, rows > 0 ? rows * host_.tileHeight + (rows - 1) * gap_ : 0);
  layout(true);
}

void PickerTileGrid::clearTiles() {
  for (auto& [id, tile] : tiles_) delete tile.widget;
  tiles_.clear();
  for (auto* widget : leftover_) delete widget;
  leftover_.clear();
}

Gtk::Widget* PickerTileGrid::tileFor(const std::string& id) const {
  auto it = tiles_.find(id);
  return it == tiles_.end() ? nullptr : it->second.widget;
}

void PickerTileGrid::layout(bool refresh, bool scrolling, int buildLimit) {
  const int count = static_cast<int>(servers_.size());
  const int step = host_.tileHeight + gap_;
  PickerVisibleRange range{0, std::min(count, 8), 0, std::min(count, 8)};
  Gtk::ScrolledWindow* scroller = host_.scroller ? host_.scroller() : nullptr;
  Gtk::Widget* list = host_.list ? host_.list() : nullptr;
  int x = 0, y = 0;
  if (scroller && get_mapped() && get_allocation().get_y() < 0 && get_allocated_height() <= 1) {
    // Not placed yet: its first allocation lays it out, where its rows in
    // view are known.
    range.last = 0;
  } else if (scroller && list && get_mapped() && translate_coordinates(*list, 0, 0, x, y)) {
    auto adj = scroller->get_vadjustment();
    range = pickerVisibleRange(adj->get_value() - y, adj->get_page_size(), step, count, host_.spareRows, 2);
  }
  bool later = false;
  int built = 0;
  int width = width_;
  // Before its first allocation: the list's width less the grid's own
  // margins, never more, or tiles too wide would widen the list.
  if (width <= 1) width = std::max(200, host_.fallbackWidth() - get_margin_start() - get_margin_end());
  const int tileWidth = std::max(1, (width - gap_) / 2);
  std::unordered_map<std::string, int> wanted;
  for (int i = range.first; i < range.last; ++i) wanted.emplace(servers_[i]->id, i);
  // Tiles whose server left the range are handed to the servers coming
  // into it: refilling a tile costs a fraction of making one.
  std::vector<Gtk::Widget*> freed = std::move(leftover_);
  leftover_.clear();
  for (auto it = tiles_.begin(); it != tiles_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    freed.push_back(it->second.widget);
    it = tiles_.erase(it);
  }
  for (int i = range.first; i < range.last; ++i) {
    const VpnServerRow& server = servers_[i];
    const int tx = (i % 2) * (tileWidth + gap_), ty = (i / 2) * step;
    auto it = tiles_.find(server->id);
    if (it != tiles_.end() && refresh) {
      std::string signature = host_.signature(server);
      if (signature != it->second.signature) {
        if (host_.refillTile && host_.refillTile(*it->second.widget, server)) {
          it->second.signature = std::move(signature);
        } else {
          delete it->second.widget;
          tiles_.erase(it);
          it = tiles_.end();
        }
      }
    }
    if (it == tiles_.end() && host_.refillTile) {
      while (!freed.empty()) {
        Gtk::Widget* widget = freed.back();
        freed.pop_back();
        if (!host_.refillTile(*widget, server)) {
          delete widget;
          continue;
        }
        Tile tile;
        tile.widget = widget;
        tile.signature = host_.signature(server);
        tile.x = tx, tile.y = ty, tile.width = tileWidth;
        widget->set_size_request(tileWidth, host_.tileHeight);
        move(*widget, tx, ty);
        it = tiles_.emplace(server->id, tile).first;
        break;
      }
      if (it != tiles_.end()) continue;
    }
    if (it == tiles_.end() && ((scrolling && (i < range.viewFirst || i >= range.viewLast)) || built >= buildLimit)) {
      later = true;
      continue;
    }
    if (it == tiles_.end()) {
      Tile tile;
      tile.widget = host_.makeTile(server);
      tile.signature = host_.signature(server);
      tile.x = tx, tile.y = ty, tile.width = tileWidth;
      tile.widget->set_size_request(tileWidth, host_.tileHeight);
      put(*tile.widget, tx, ty);
      tile.widget->show();
      tiles_.emplace(server->id, tile);
      ++built;
      continue;
    }
    Tile& tile = it->second;
    if (tile.width != tileWidth) {
      tile.width = tileWidth;
      tile.widget->set_size_request(tileWidth, host_.tileHeight);
    }
    if (tile.x != tx || tile.y != ty) {
      tile.x = tx, tile.y = ty;
      move(*tile.widget, tx, ty);
    }
  }
  // Tiles no server took: while the list scrolls they stay where they are
  // and go in a free moment; otherwise they go now.
  if (scrolling && !freed.empty()) {
    leftover_ = std::move(freed);
    later = true;
  } else {
    for (auto* widget : freed) delete widget;
  }
  if (later && !tidyScheduled_) {
    tidyScheduled_ = true;
    platform::AliveToken alive = alive_;
    Glib::signal_idle().connect_once([this, alive] {
      if (alive.expired()) return;
      tidyScheduled_ = false;
      // A few tiles at a time: a loop kept busy does not pile them up into
      // one long round.
      layout(false, false, host_.tilesPerIdle);
    });
  }
}

}  // namespace nelvo
