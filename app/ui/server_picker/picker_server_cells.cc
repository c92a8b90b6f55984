/*
 * Turns a server and its current state into a list row or a tile, and hands existing ones another
 * server. New and reused rows both go through `fillRow`, which compares against the fields the row
 * already holds to do as little as possible. Tiles are made by `ServerPickerTile` and refilled as
 * a `ServerPickerCard`. State is asked from the config on each call, and the callbacks hold their
 * own copy of the server handle, guarded by the owner's token.
 */
#include "ui/server_picker/picker_server_cells.h"

#include "core/utils/country_utils.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "ui/components/premium_layout.h"
#include "ui/server_picker/picker_server_card.h"
#include "ui/server_picker/server_picker_tile.h"

namespace nelvo {

ServerPickerListRow* PickerServerCells::makeRow(const VpnServerRow& server, std::optional<int> margin) const {
  auto* row = ServerPickerTile::listRow(*config_.context, {});
  fillRow(*row, server, margin);
  row->show();
  return row;
}

void PickerServerCells::fillRow(ServerPickerListRow& row, const VpnServerRow& s, std::optional<int> margin) const {
  const AppLocalizations& l = config_.texts();
  const PickerServerState st = config_.state(s);
  ServerPickerListRowFields f;
  f.serverId = s->id;
  f.display = ServerPickerController::listRowDisplay(l, s->isActive, st.connectedHere, st.connectingHere,
                                                     !s->isActive, st.paused, st.switchingHere, s->id);
  // A country of blanks only, such as "  ", trims to nothing and gets the localized
  // unknown-country text.
  const std::string country = text::trim(s->country).empty() ? l.unknownCountry() : s->country.str();
  f.placeName = CountryUtils::getServerDisplayLabel(s->city, country);
  f.looksDisabled = st.disabled;
  f.enabled = st.enabled;
  f.flagEmoji = s->flag;
  f.flagUrl = s->effectiveFlagUrl();
  f.favorite = st.favorite;
  f.margin = margin;
  const auto& current = row.fields();
  // Covers what the row shows and whether it is enabled, but not the server's id. A field added to
  // the row's look must be compared here too, or reused rows keep the old one. A row without a tap
  // callback never counts as the same, so one not yet filled gets a full update.
  const bool same = current.placeName == f.placeName && current.looksDisabled == f.looksDisabled &&
                    current.display == f.display && current.flagEmoji == f.flagEmoji && current.flagUrl == f.flagUrl &&
                    current.favorite == f.favorite && current.margin == f.margin && current.enabled == f.enabled &&
                    current.onTap;
  if (same && current.serverId == f.serverId) return;
  auto onFavorite = config_.onFavorite;
  auto onTap = config_.onTap;
  f.onFavorite = platform::guard(config_.alive, [onFavorite, s] { onFavorite(s); });
  f.onTap = platform::guard(config_.alive, [onTap, s] { onTap(s); });
  // The servers of one country often look alike: a row handed one of them
  // by the list must still tap and heart the server it now stands for.
  if (same) row.rebind(std::move(f.serverId), std::move(f.onFavorite), std::move(f.onTap));
  else row.update(std::move(f));
}

// An empty function means the tile does not react to taps. Rows differ: they carry `enabled` and
// get a tap callback regardless.
std::function<void()> PickerServerCells::tapFor(const VpnServerRow& server, const PickerServerState& state) const {
  if (!state.enabled) return {};
  auto onTap = config_.onTap;
  return platform::guard(config_.alive, [onTap, server] { onTap(server); });
}

// The state flags are passed on as they are, while `refillTile` works out selected and dimmed
// itself; the two must agree, or a tile would change its look when reused.
Gtk::Widget* PickerServerCells::makeTile(const VpnServerRow& server, bool wide) const {
  const PickerServerState st = config_.state(server);
  auto onFavoriteAction = config_.onFavorite;
  auto onFavorite = platform::guard(config_.alive, [onFavoriteAction, server] { onFavoriteAction(server); });
  std::function<void()> onTap = tapFor(server, st);
  const Gtk::Widget& ctx = *config_.context;
  if (wide)
    return ServerPickerTile::recommendedVpnServer(ctx, st.connectedHere, st.connectingHere, st.disabled, st.favorite,
                                                  std::move(onFavorite), std::move(onTap), *server);
  return ServerPickerTile::gridVpnServer(ctx, st.connectedHere, st.connectingHere, st.disabled, st.favorite,
                                         std::move(onFavorite), std::move(onTap), *server);
}

// On false the tile is untouched, and the caller has to make another one.
bool PickerServerCells::refillTile(Gtk::Widget& tile, const VpnServerRow& server) const {
  auto* card = dynamic_cast<ServerPickerCard*>(&tile);
  if (!card) return false;
  const PickerServerState st = config_.state(server);
  ServerPickerCardFields f;
  f.selected = st.connectedHere || st.connectingHere;
  // Selection wins over dimming: a disabled server that is connected here has `selected` true and
  // `dimmed` false, so it keeps full opacity.
  f.dimmed = st.disabled && !f.selected;
  f.favorite = st.favorite;
  f.signalLevel = PremiumLayout::signalLevelFromServer(*server);
  auto onFavorite = config_.onFavorite;
  f.onFavorite = platform::guard(config_.alive, [onFavorite, server] { onFavorite(server); });
  f.onTap = tapFor(server, st);
  card->refill(*server, std::move(f));
  return true;
}

// Equal signatures mean the tile need not be refilled. A connected, enabled favourite with id "7"
// gives "7|", the object's address, then "C--ef".
std::string PickerServerCells::tileSignature(const VpnServerRow& server) const {
  const PickerServerState st = config_.state(server);
  std::string s = server->id;
  s += '|';
  // The address stands for the server's other data: a list reloaded with new objects gives new
  // signatures even where ids and states match.
  s += std::to_string(reinterpret_cast<std::uintptr_t>(server.get()));
  s += st.connectedHere ? "C" : "-";
  s += st.connectingHere ? "c" : "-";
  s += st.disabled ? "d" : "-";
  s += st.enabled ? "e" : "-";
  s += st.favorite ? "f" : "-";
  return s;
}

}  // namespace nelvo
