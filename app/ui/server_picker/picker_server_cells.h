#pragma once
// The one place both pickers make the widget of a server: the edge panel's
// list rows and the sheet's tiles and recommended card differ in look, not
// in what they show or do. Each picker says how a server stands (its
// connection, whether it can be picked, whether it is a favourite) and what
// a tap and a tap on the heart do; the cells make, refill and compare
// widgets from that, so a list keyed by server id can hand a widget that
// left the view to a server coming into it.
#include <functional>
#include <optional>
#include <string>

#include "core/services/cache/server_list_store.h"
#include "platform/ui/alive_token.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

class AppLocalizations;
class ServerPickerListRow;

// How one server stands in a picker now.
struct PickerServerState {
  bool connectedHere = false;
  bool connectingHere = false;
  // A switch to this server is under way (the rows name it).
  bool switchingHere = false;
  // The tunnel is paused (the rows name it).
  bool paused = false;
  bool disabled = false;
  // Whether a tap picks the server.
  bool enabled = true;
  bool favorite = false;
};

struct PickerServerCellsConfig {
  const Gtk::Widget* context = nullptr;
  // Expired once the picker is going: every callback is guarded by it.
  platform::AliveToken alive;
  std::function<const AppLocalizations&()> texts;
  std::function<PickerServerState(const VpnServerRow&)> state;
  std::function<void(const VpnServerRow&)> onTap;
  std::function<void(const VpnServerRow&)> onFavorite;
};

class PickerServerCells {
 public:
  explicit PickerServerCells(PickerServerCellsConfig config) : config_(std::move(config)) {}

  PickerServerState state(const VpnServerRow& server) const { return config_.state(server); }

  // List rows: a row handed a server shows it; a row already showing the
  // same is left alone.
  ServerPickerListRow* makeRow(const VpnServerRow& server, std::optional<int> margin) const;
  void fillRow(ServerPickerListRow& row, const VpnServerRow& server, std::optional<int> margin) const;

  // Grid tiles (`wide`: the recommended card) and the text that changes
  // whenever a tile's look does.
  Gtk::Widget* makeTile(const VpnServerRow& server, bool wide) const;
  std::string tileSignature(const VpnServerRow& server) const;
  // Hands a tile made here another server (or its own, changed); false for any other widget.
  bool refillTile(Gtk::Widget& tile, const VpnServerRow& server) const;
  // The tap a tile or a one-server header runs: none while the server cannot be picked.
  std::function<void()> tapFor(const VpnServerRow& server, const PickerServerState& state) const;

 private:
  PickerServerCellsConfig config_;
};

}  // namespace nelvo
