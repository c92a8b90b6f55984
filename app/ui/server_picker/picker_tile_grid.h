#pragma once
// A grid of server tiles, two to a row, that holds tiles only for the rows
// in and near the visible part of the list it scrolls in. Scrolling hands
// the tiles that leave the range to the servers coming into it, makes what
// is still missing in view at once and leaves the rest (the spare rows
// around the view, the tiles no server took) to rounds of their own, a few
// tiles after each painted frame, so no frame has to lay out more new tiles
// than fit in it.
#include <gtkmm/fixed.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/services/cache/server_list_store.h"
#include "platform/ui/alive_token.h"

namespace nelvo {

class PickerNextRound;

// What a grid asks of the list it lives in.
struct PickerTileGridHost {
  // The list's scroller and the box it scrolls (null until they are built).
  std::function<Gtk::ScrolledWindow*()> scroller;
  std::function<Gtk::Widget*()> list;
  // The grid's width before its first allocation.
  std::function<int()> fallbackWidth;
  // A server's tile and the text that changes whenever its tile's look does.
  std::function<Gtk::Widget*(const VpnServerRow&)> makeTile;
  std::function<std::string(const VpnServerRow&)> signature;
  // Hands a tile another server (or its own, changed); false when the tile
  // cannot show it and must be made anew.
  std::function<bool(Gtk::Widget&, const VpnServerRow&)> refillTile;
  int tileHeight = 0;
  // Grid rows kept beyond the visible part, above and below.
  int spareRows = 0;
  // Tiles built in one round of the loop while the grid catches up.
  int tilesPerIdle = 0;
};

class PickerTileGrid : public Gtk::Fixed {
 public:
  // `alive` is the owner's: expired once the owner is going.
  PickerTileGrid(PickerTileGridHost host, int gap, const char* name, platform::AliveToken alive);
  // The tiles are children: they go with the grid.
  ~PickerTileGrid() override;

  void setServers(const VpnServerRows& servers);
  const VpnServerRows& servers() const { return servers_; }
  void clearTiles();
  Gtk::Widget* tileFor(const std::string& id) const;
  std::size_t built() const { return tiles_.size() + leftover_.size() + parked_.size(); }
  // How many size changes inside the grid (a tile handed another server, a
  // tile moved) were settled inside it, and how many went to the window.
  int settledInside() const { return settled_; }
  int handedOn() const { return handedOn_; }

  // Places the tiles of the rows in view, making the missing ones at once,
  // and asks for the rows near the view in later rounds; `refresh` also
  // rebuilds the tiles whose look changed. While the list scrolls, tiles
  // that left the range wait to be handed on.
  void layout(bool refresh, bool scrolling = false);

 protected:
  void on_check_resize() override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;

 private:
  // `catchUp`: a later round's share, which makes at most
  // host_.tilesPerIdle tiles anywhere in the range.
  void place(bool refresh, bool scrolling, bool catchUp);
  // Where, in `list`'s coordinates, the grid will start once placed: the
  // end of its nearest placed container inside the list.
  std::optional<int> expectedTop(Gtk::Widget* list);
  // Tiles are placed from at_, not by GtkFixed (see moveTile).
  void moveTile(Gtk::Widget& tile, int x, int y);
  void drop(Gtk::Widget* tile);
  std::pair<int, int> positionOf(Gtk::Widget& child) const;
  void placeChildren(const Gtk::Allocation& grid, bool movedOnly);
  void measure(bool horizontal, int& minimum, int& natural) const;

  struct Tile {
    Gtk::Widget* widget = nullptr;
    std::string signature;
    int x = 0, y = 0, width = 0;
  };
  PickerTileGridHost host_;
  int gap_;
  platform::AliveToken alive_;
  int width_ = 0;
  // Builds what the view's round left, one share after each painted frame.
  std::unique_ptr<PickerNextRound> catchUp_;
  VpnServerRows servers_;
  std::unordered_map<std::string, Tile> tiles_;
  // Tiles that left the range while the list scrolled, not yet handed on.
  std::vector<Gtk::Widget*> leftover_;
  // Tiles kept hidden for the next scroll.
  std::vector<Gtk::Widget*> parked_;
  // Each tile's place in the grid.
  std::unordered_map<const Gtk::Widget*, std::pair<int, int>> at_;
  int settled_ = 0;
  int handedOn_ = 0;
};

}  // namespace nelvo
