#include "ui/server_picker/picker_tile_grid.h"

#include <glibmm/main.h>
#include <gtkmm/adjustment.h>

#include <algorithm>
#include <cmath>

#include "ui/server_picker/picker_next_round.h"
#include "ui/server_picker/picker_visible_range.h"
#include "ui/widgets/layout_boundary.h"

namespace nelvo {

namespace {

// The time from the start of the round that opens a grid after which it
// makes no more tiles than its first row.
constexpr gint64 kOpeningShareUs = 3000;
// Tiles no server took that a grid keeps for the next scroll (two rows).
constexpr std::size_t kParkedTiles = 4;

}  // namespace

PickerTileGrid::PickerTileGrid(PickerTileGridHost host, int gap, const char* name, platform::AliveToken alive)
    : host_(std::move(host)), gap_(gap), alive_(std::move(alive)) {
  set_name(name);
  // A scrolling grid hands its tiles other servers and moves them in every
  // frame. Its own size follows only the number of its servers, which it
  // sets itself, so those changes are settled here (on_check_resize) rather
  // than laying out the whole window, the sheet and its sixty countries
  // anew each frame. The resize mode is what makes GTK ask the grid first;
  // it is marked deprecated but still honoured (see LayoutBoundary).
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_container_set_resize_mode(GTK_CONTAINER(gobj()), GTK_RESIZE_QUEUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  catchUp_ = std::make_unique<PickerNextRound>(*this, alive_, [this] { place(false, false, true); });
  signal_size_allocate().connect([this](Gtk::Allocation& a) {
    if (alive_.expired() || a.get_width() == width_) return;
    width_ = a.get_width();
    // Tiles take the new width outside the allocation pass.
    platform::AliveToken guard = alive_;
    Glib::signal_idle().connect_once([this, guard] {
      if (!guard.expired()) layout(true);
    });
  });
}

PickerTileGrid::~PickerTileGrid() = default;

void PickerTileGrid::drop(Gtk::Widget* tile) {
  at_.erase(tile);
  delete tile;
}

void PickerTileGrid::moveTile(Gtk::Widget& tile, int x, int y) {
  auto& at = at_[&tile];
  if (at.first == x && at.second == y) return;
  at = {x, y};
  // GtkFixed's own move would redraw the whole grid, tens of thousands of
  // pixels tall, and with it everything the list shows: a scroll would
  // draw its whole view in every frame instead of the band coming in. The
  // tile is placed in the grid's next layout (on_check_resize); its old
  // and new places are all that is drawn again.
  gtk_widget_queue_allocate(GTK_WIDGET(tile.gobj()));
}

std::pair<int, int> PickerTileGrid::positionOf(Gtk::Widget& child) const {
  auto it = at_.find(&child);
  return it == at_.end() ? std::pair<int, int>{0, 0} : it->second;
}

void PickerTileGrid::placeChildren(const Gtk::Allocation& grid, bool movedOnly) {
  // As GtkFixed places them: at their place, at their minimum size.
  const int border = static_cast<int>(get_border_width());
  for (Gtk::Widget* child : get_children()) {
    // Parked tiles keep their place and take no room (see measure).
    if (!child->get_visible() || !child->get_child_visible()) continue;
    const auto [x, y] = positionOf(*child);
    Gtk::Requisition minimum, natural;
    child->get_preferred_size(minimum, natural);
    Gtk::Allocation place(grid.get_x() + border + x, grid.get_y() + border + y, minimum.width, minimum.height);
    if (movedOnly) {
      const Gtk::Allocation now = child->get_allocation();
      if (now.get_x() == place.get_x() && now.get_y() == place.get_y() && now.get_width() == place.get_width() &&
          now.get_height() == place.get_height())
        continue;
    }
    child->size_allocate(place);
  }
}

void PickerTileGrid::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  placeChildren(allocation, false);
}

void PickerTileGrid::get_preferred_width_vfunc(int& minimum, int& natural) const {
  measure(true, minimum, natural);
}

void PickerTileGrid::get_preferred_height_vfunc(int& minimum, int& natural) const {
  measure(false, minimum, natural);
}

void PickerTileGrid::measure(bool horizontal, int& minimum, int& natural) const {
  // GtkFixed's measure, with the places kept here. Parked tiles count for
  // nothing: a grid whose list got shorter keeps some where rows no longer are.
  minimum = natural = 0;
  for (const Gtk::Widget* child : get_children()) {
    if (!child->get_visible() || !child->get_child_visible()) continue;
    const auto [x, y] = positionOf(const_cast<Gtk::Widget&>(*child));
    int childMin = 0, childNat = 0;
    if (horizontal) child->get_preferred_width(childMin, childNat);
    else child->get_preferred_height(childMin, childNat);
    minimum = std::max(minimum, (horizontal ? x : y) + childMin);
    natural = std::max(natural, (horizontal ? x : y) + childNat);
  }
  const int border = static_cast<int>(get_border_width());
  minimum += 2 * border;
  natural += 2 * border;
}

void PickerTileGrid::on_check_resize() {
  const Gtk::Allocation room = get_allocation();
  const std::optional<Gtk::Requisition> minimum = room.get_y() >= 0 ? minimumInOwnRoom(*this) : std::nullopt;
  // The height must stay exactly: a grid that lost rows must give the room
  // back to the list, as one that gained rows must ask for it.
  if (minimum && minimum->width <= room.get_width() && minimum->height == room.get_height()) {
    // Moved and new tiles first: the pass below would lay them out again
    // where they were.
    placeChildren(room, true);
    allocateInOwnRoom(*this);
    ++settled_;
  } else if (Gtk::Widget* parent = get_parent()) {
    // Not laid out yet, or another height: the window lays it out.
    parent->queue_resize();
    ++handedOn_;
  }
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
  for (auto& [id, tile] : tiles_) drop(tile.widget);
  tiles_.clear();
  for (auto* widget : leftover_) drop(widget);
  leftover_.clear();
  for (auto* widget : parked_) drop(widget);
  parked_.clear();
}

Gtk::Widget* PickerTileGrid::tileFor(const std::string& id) const {
  auto it = tiles_.find(id);
  return it == tiles_.end() ? nullptr : it->second.widget;
}

std::optional<int> PickerTileGrid::expectedTop(Gtk::Widget* list) {
  if (!list) return std::nullopt;
  for (Gtk::Widget* above = get_parent(); above && above != list; above = above->get_parent()) {
    if (above->get_allocation().get_y() < 0 && above->get_allocated_height() <= 1) continue;
    int x = 0, y = 0;
    if (!above->translate_coordinates(*list, 0, above->get_allocated_height(), x, y)) return std::nullopt;
    // At or above where the grid will start: at worst a row more is made.
    return y;
  }
  return std::nullopt;
}

void PickerTileGrid::layout(bool refresh, bool scrolling) { place(refresh, scrolling, false); }

void PickerTileGrid::place(bool refresh, bool scrolling, bool catchUp) {
  const int count = static_cast<int>(servers_.size());
  const int step = host_.tileHeight + gap_;
  PickerVisibleRange range{0, std::min(count, 8), 0, std::min(count, 8)};
  Gtk::ScrolledWindow* scroller = host_.scroller ? host_.scroller() : nullptr;
  Gtk::Widget* list = host_.list ? host_.list() : nullptr;
  int x = 0, y = 0;
  // A grid that opens in this round: its round also lays out the list
  // around it, and the frame after it styles and measures every tile made
  // here, so the opening makes the first row and what fits its share of the
  // round; the rest of the view follows after that frame.
  const bool opening = !catchUp && get_allocation().get_y() < 0 && get_allocated_height() <= 1;
  if (scroller && get_mapped() && get_allocation().get_y() < 0 && get_allocated_height() <= 1) {
    // Not placed yet: a country opening in this round starts below the
    // part of its card already placed, and the rows in view from there get
    // their tiles now, so the frame that places them only lays them out.
    // Without such a part its first allocation lays it out.
    range.last = 0;
    if (auto top = expectedTop(list)) {
      auto adj = scroller->get_vadjustment();
      range = pickerVisibleRange(adj->get_value() - *top, adj->get_page_size(), step, count, host_.spareRows, 2);
    }
  } else if (scroller && list && get_mapped() && translate_coordinates(*list, 0, 0, x, y)) {
    auto adj = scroller->get_vadjustment();
    range = pickerVisibleRange(adj->get_value() - y, adj->get_page_size(), step, count, host_.spareRows, 2);
  }
  bool later = false;
  int built = 0;
  GSource* source = g_main_current_source();
  const gint64 roundStart = source ? g_source_get_time(source) : g_get_monotonic_time();
  int width = width_;
  // Before its first allocation: the list's width less the grid's own
  // margins, never more, or tiles too wide would widen the list.
  if (width <= 1) width = std::max(200, host_.fallbackWidth() - get_margin_start() - get_margin_end());
  const int tileWidth = std::max(1, (width - gap_) / 2);
  std::unordered_map<std::string, int> wanted;
  for (int i = range.first; i < range.last; ++i) wanted.emplace(servers_[i]->id, i);
  // Tiles whose server left the range are handed to the servers coming
  // into it: refilling a tile costs a fraction of making one.
  // Parked tiles first: the ones still shown are handed out before them.
  std::vector<Gtk::Widget*> freed = std::move(parked_);
  parked_.clear();
  freed.insert(freed.end(), leftover_.begin(), leftover_.end());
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
          drop(it->second.widget);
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
          drop(widget);
          continue;
        }
        if (!widget->get_child_visible()) {
          // Parked tiles were left out of the grid's layouts: placed anew.
          widget->set_child_visible(true);
          gtk_widget_queue_allocate(GTK_WIDGET(widget->gobj()));
        }
        Tile tile;
        tile.widget = widget;
        tile.signature = host_.signature(server);
        tile.x = tx, tile.y = ty, tile.width = tileWidth;
        widget->set_size_request(tileWidth, host_.tileHeight);
        moveTile(*widget, tx, ty);
        it = tiles_.emplace(server->id, tile).first;
        break;
      }
      if (it != tiles_.end()) continue;
    }
    // Only the rows in view are made at once; every tile made here is also
    // styled and measured in the next frame.
    const bool inView = i >= range.viewFirst && i < range.viewLast;
    const bool overShare = opening && built >= 2 && g_get_monotonic_time() - roundStart > kOpeningShareUs;
    if (it == tiles_.end() && (catchUp ? built >= host_.tilesPerIdle : !inView || overShare)) {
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
      at_[tile.widget] = {tx, ty};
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
      moveTile(*tile.widget, tx, ty);
    }
  }
  // Tiles no server took: while the list scrolls they stay where they are
  // and go in a free moment; otherwise they go now.
  if (scrolling && !freed.empty()) {
    leftover_ = std::move(freed);
    later = true;
  } else {
    // A few are kept aside for the rows the next scroll brings, hidden
    // where they are: the rows in range come and go by one as the list
    // moves, and a tile removed from the grid redraws the whole grid, as
    // a new one costs a tile's setup. The rest go now.
    for (auto* widget : freed) {
      if (!servers_.empty() && parked_.size() < kParkedTiles) {
        if (widget->get_child_visible()) widget->set_child_visible(false);
        parked_.push_back(widget);
      } else {
        drop(widget);
      }
    }
  }
  // The rest after the frame that shows this round's work, a few tiles a
  // round: rounds run back to back while the loop is free would otherwise
  // leave all of them to the next frame's layout.
  if (later) catchUp_->request();
}

}  // namespace nelvo
