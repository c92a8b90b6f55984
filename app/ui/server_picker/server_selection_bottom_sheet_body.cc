// The selection sheet's body: the loading and empty states, the list with
// its recommended server, favourites grid and countries, what the list shows
// for the tab and the search, the rows' flags and the favourites.
#include <gtkmm/spinner.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "app_services.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/providers/main_screen_state_provider.h"
#include "l10n/app_localizations.h"
#include "platform/async/spawn.h"
#include "platform/ui/overlay.h"
#include "platform/ui/pull_to_refresh.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_layout.h"
#include "ui/server_picker/picker_list_states.h"
#include "ui/server_picker/picker_server_cells.h"
#include "ui/server_picker/picker_tile_grid.h"
#include "ui/server_picker/server_favorites.h"
#include "ui/server_picker/server_picker_tile.h"
#include "ui/server_picker/server_selection_bottom_sheet.h"
#include "ui/widgets/clickable_widget.h"
#include "platform/ui/spinner.h"

namespace nelvo {

namespace {

// Tiles a grid builds in one free moment of the loop while it catches up.
constexpr int kSheetTilesPerIdle = 2;
// Grid rows kept beyond the visible part of the list, above and below.
constexpr int kSheetSpareRows = 2;

}  // namespace

using Tokens = PremiumUiTokens;

// Builds each state of the body once, as siblings in bodySlot_: the loading notice, the empty-list
// notice, the empty tab and the scrolling list inside the pull-to-refresh. From then on refresh()
// switches between them by visibility. The pack order inside listBox_ is the order on screen, so a
// new section has to be packed at its place.
void ServerSelectionBottomSheet::buildBody() {
  const Gtk::Widget& ctx = *this;
  const bool dark = Tokens::isDark(ctx);
  platform::AliveToken alive = alive_.token();
  // The body is shown once measured: nothing in it is mapped before.
  bodySlot_->hide();
  {
    auto* box = pickerVBox(14);
    box->set_name(kLoadingName);
    box->set_valign(Gtk::ALIGN_CENTER);
    box->set_vexpand(true);
    auto* spinner = Gtk::manage(new platform::Spinner());
    spinner->set_size_request(32, 32);
    spinner->start();
    box->pack_start(*spinner, Gtk::PACK_SHRINK);
    box->pack_start(*pickerWrappedLabel(texts().loadingServers(), 14, 500, Tokens::textSecondary(dark)),
                    Gtk::PACK_SHRINK);
    loading_ = box;
    bodySlot_->pack_start(*box, Gtk::PACK_EXPAND_WIDGET);
  }
  {
    auto* box = pickerNoticeBox(ctx, 14, "cloud_off", 48, texts().noServersAvailable(), 14);
    box->set_name(kEmptyName);
    box->set_valign(Gtk::ALIGN_CENTER);
    box->set_vexpand(true);
    box->set_margin_start(24);
    box->set_margin_end(24);
    auto* fill = Gtk::manage(new DecoratedBox({Tokens::kBrandYellow, std::nullopt, 0, std::nullopt, 12}));
    auto* text = pickerLabel(texts().retry(), 14, 700, Tokens::kOnBrandYellow, false);
    fill->pack_start(*text, Gtk::PACK_EXPAND_WIDGET, 24);
    fill->set_size_request(-1, 44);
    // The click goes through the alive guard because retry() uses the sheet's members, which a
    // late click must not reach once the sheet is gone.
    auto* button = Gtk::manage(new ClickableWidget(fill, platform::guard(alive, [this] { retry(); })));
    button->set_name(kRetryName);
    button->set_halign(Gtk::ALIGN_CENTER);
    box->pack_start(*button, Gtk::PACK_SHRINK);
    empty_ = box;
    bodySlot_->pack_start(*box, Gtk::PACK_EXPAND_WIDGET);
  }
  emptyTab_ = pickerVBox(12);
  emptyTab_->set_name(kEmptyTabName);
  emptyTab_->set_margin_start(24);
  emptyTab_->set_margin_end(24);
  bodySlot_->pack_start(*emptyTab_, Gtk::PACK_EXPAND_WIDGET);

  scroller_ = Gtk::manage(new Gtk::ScrolledWindow());
  scroller_->set_name(kListName);
  // With no horizontal scrolling the list takes the width it is given. The vertical bar is
  // permanent but overlaid, so it takes no width from the tiles.
  scroller_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
  scroller_->set_overlay_scrolling(true);
  listBox_ = pickerVBox();
  listBox_->set_margin_start(kSidePadding);
  listBox_->set_margin_end(kSidePadding);
  listBox_->set_margin_bottom(16);
  scroller_->add(*listBox_);
  // The adjustment may still change while the widgets go: the alive token
  // keeps that from reaching the members already gone.
  scroller_->get_vadjustment()->signal_value_changed().connect(platform::guard(alive, [this] { onScrolled(); }));
  // This signal reports changed bounds or page size, the other one a changed position. Both are
  // needed: a country that opens or a resized sheet alters which rows are near the view without
  // any scrolling.
  scroller_->get_vadjustment()->signal_changed().connect(platform::guard(alive, [this] { onScrolled(); }));

  recommendedLabel_ = PremiumServerPicker::serverPickerSectionLabel(ctx, texts().recommendedServer());
  listBox_->pack_start(*recommendedLabel_, Gtk::PACK_SHRINK);
  recommendedSlot_ = pickerVBox();
  listBox_->pack_start(*recommendedSlot_, Gtk::PACK_SHRINK);
  allLabel_ = PremiumServerPicker::serverPickerSectionLabel(ctx, texts().allServices());
  listBox_->pack_start(*allLabel_, Gtk::PACK_SHRINK);
  favoritesLabel_ = PremiumServerPicker::serverPickerSectionLabel(ctx, texts().favorites());
  listBox_->pack_start(*favoritesLabel_, Gtk::PACK_SHRINK);
  auto* gap = Gtk::manage(new Gtk::Box());
  gap->set_name(kGapName);
  gap->set_size_request(-1, kNoRowsGap);
  gap_ = gap;
  listBox_->pack_start(*gap, Gtk::PACK_SHRINK);
  favoritesGrid_ = Gtk::manage(new PickerTileGrid(tileGridHost(), kFavoritesGap, kFavoritesGridName, alive_.token()));
  listBox_->pack_start(*favoritesGrid_, Gtk::PACK_SHRINK);
  countries_ = pickerVBox(kGroupGap);
  listBox_->pack_start(*countries_, Gtk::PACK_SHRINK);

  platform::PullToRefreshOptions options;
  options.color = PremiumServerPicker::kConnectedGreen;
  options.strokeWidth = 2.5;
  // The refresh may finish after the sheet is gone, so the task is static and receives the token
  // along with the pointer.
  pull_ = Gtk::manage(new platform::PullToRefresh(
      scroller_, [this, alive]() { return refreshTask(this, alive); }, options));
  bodySlot_->pack_start(*pull_, Gtk::PACK_EXPAND_WIDGET);
  // Marks all the insides visible first, then hides just the outer parts below. A later
  // set_visible() on one part therefore brings up its whole content. Nothing flashes meanwhile, as
  // bodySlot_ itself is still hidden.
  for (Gtk::Widget* part : bodySlot_->get_children()) part->show_all();
  // What shows of the body is decided by the list's first build.
  loading_->hide();
  empty_->hide();
  emptyTab_->hide();
  pull_->hide();
}

// Works out the whole body anew from the server list, the search text, the tab and the favourites.
// It ends in one of four states: loading, no servers, nothing for this tab or search, or the list.
// Calls before the list is first shown, or after the sheet has closed, do nothing.
void ServerSelectionBottomSheet::refresh() {
  if (!built_ || !listShown_ || closed_) return;
  ++listBuilds_;
  const bool hasList = !currentServerList_.empty();
  // Loading counts only without a list: servers already shown stay on screen during a reload.
  const bool loading = !hasList && _isLoadingServersNow();
  loading_->set_visible(loading);
  empty_->set_visible(!hasList && !loading);
  if (!hasList) {
    pull_->hide();
    emptyTab_->hide();
    // The row is let go, but its card stays in the hidden list until placeRecommended() next
    // compares it.
    recommended_.reset();
    return;
  }
  // Taken before the search, so the start time handed to refreshCountries() also covers the
  // filtering done here.
  const gint64 start = g_get_monotonic_time();
  // `filtered` refers into this result, so `shown` has to stay in scope as long as the rows are
  // read.
  const auto shown = index_.search(query_.text());
  const VpnServerRows& filtered = shown->rows();
  VpnServerRows rows;
  VpnServerRow recommended;
  // Whether any row is left besides the recommended server.
  bool more = false;
  if (tabIndex_ == 0) {
    // The map lets the rows come out in the favourites' own order instead of the list's. With
    // order c, a, x and filtered rows a, b, c, the map holds a and c and the result is c, a; x has
    // no row and is skipped.
    std::unordered_map<std::string, VpnServerRow> byId;
    if (!favorites_.order().empty())
      for (const auto& row : filtered)
        if (favorites_.contains(row->id)) byId.emplace(row->id, row);
    for (const auto& id : favorites_.order())
      if (auto it = byId.find(id); it != byId.end()) rows.push_back(it->second);
    more = !rows.empty();
  } else if (!filtered.empty()) {
    // The selected server is recommended if it survives the search, otherwise the first match.
    // With matches A and B and B selected, B is recommended and A sets `more`. If the search
    // leaves B alone, `more` stays false and the card stands by itself.
    if (inputs_.selectedServer) {
      const std::string& selectedId = inputs_.selectedServer->id;
      auto it = std::find_if(filtered.begin(), filtered.end(), [&](const VpnServerRow& r) { return r->id == selectedId; });
      if (it != filtered.end()) recommended = *it;
    }
    if (!recommended) recommended = filtered.front();
    const std::string& id = recommended->id;
    more = std::any_of(filtered.begin(), filtered.end(), [&](const VpnServerRow& r) { return r->id != id; });
  }
  recommended_ = recommended;
  // Reached on the favourites tab when no favourite matches, and on the servers tab when the
  // search leaves no row.
  if (!more && !recommended) {
    placeRecommended(nullptr);
    pull_->hide();
    updateEmptyTab();
    emptyTab_->show();
    return;
  }
  emptyTab_->hide();
  pull_->show();
  recommendedLabel_->set_visible(static_cast<bool>(recommended));
  // On the favourites tab `recommended` is null, which removes the card. Coming back to the
  // servers tab thus builds a new one and sends the countries to a later round.
  const bool cardBuilt = placeRecommended(recommended);
  allLabel_->set_visible(recommended && more);
  favoritesLabel_->set_visible(tabIndex_ == 0);
  // The favourites tab gets this far only with rows, so the gap appears just under a recommended
  // card that has nothing below it.
  gap_->set_visible(!more);
  favoritesGrid_->set_visible(tabIndex_ == 0 && more);
  // On leaving the favourites tab the grid is emptied once; the check on its servers spares
  // further calls while it is empty.
  if (tabIndex_ == 0) favoritesGrid_->setServers(rows);
  else if (!favoritesGrid_->servers().empty()) favoritesGrid_->setServers({});
  countries_->set_visible(tabIndex_ == 1 && more);
  if (tabIndex_ == 1) {
    if (cardBuilt) {
      // A new recommended card takes this round: the countries follow in
      // the next.
      countriesPending_ = true;
      // Until that round has run, countriesPending_ makes groupsPending() report that cards are
      // still to come.
      refreshCountriesLater();
      return;
    }
    // `recommended` is set here: on this tab `more` can be true only after a server was
    // recommended, and with neither the method has returned above.
    const auto groups = index_.searchGroups(query_.text(), recommended->id);
    refreshCountries(*groups, start, true);
  }
}

// Tries the cheapest way first: keep the card, refill it in place, and only then replace it. True
// means a new card was built, which refresh() takes as a reason to put off the countries; removing
// the card returns false.
bool ServerSelectionBottomSheet::placeRecommended(const VpnServerRow& server) {
  const std::string signature = server ? cells_->tileSignature(server) : std::string();
  // The signature alone is not enough, so the card's presence must also match the server's. A
  // first call with null finds two empty signatures and no card, and stops here.
  if (signature == recommendedSignature_ && (recommendedCard_ != nullptr) == static_cast<bool>(server)) return false;
  recommendedSignature_ = signature;
  // Another server, or the same one changed, is shown by the card in place.
  if (server && recommendedCard_ && cells_->refillTile(*recommendedCard_, server)) return false;
  // Deleting the widget also takes it out of recommendedSlot_. The pointer is cleared at once
  // because recommendedCard() hands it out.
  if (recommendedCard_) delete recommendedCard_;
  recommendedCard_ = nullptr;
  if (!server) return false;
  recommendedCard_ = cells_->makeTile(server, true);
  recommendedSlot_->pack_start(*recommendedCard_, Gtk::PACK_SHRINK);
  recommendedCard_->show();
  return true;
}

void ServerSelectionBottomSheet::updateEmptyTab() {
  const bool favorites = tabIndex_ == 0;
  const bool searching = !query_.empty();
  std::string text;
  // With no favourites stored, the text says so even during a search; "no match" needs both a
  // stored favourite and a search text.
  if (favorites) text = !favorites_.set().empty() && searching ? texts().noFavoritesMatchSearch() : texts().noFavoriteServersYet();
  else text = searching ? texts().noServersMatchSearch() : texts().noServersAvailable();
  // The text does not identify the notice by itself. Without favourites it is the same with and
  // without a search, yet only the search adds the clear link, so "|f" and "|f|s" must differ.
  const std::string signature = text + (favorites ? "|f" : "|a") + (searching ? "|s" : "");
  if (!pickerRenewSlot(*emptyTab_, emptyTabSignature_, signature)) return;
  const bool dark = Tokens::isDark(*this);
  // The gap is 12 % of the window's height.
  int windowHeight = 842;
  // GTK reports a height of 1 before a window is first laid out, so such a value keeps the
  // default. That default gives a gap of 0.12 × 842 = 101.04, rounded to 101.
  if (auto* top = get_toplevel(); top && top->get_is_toplevel() && top->get_allocated_height() > 1)
    windowHeight = top->get_allocated_height();
  auto* gap = Gtk::manage(new Gtk::Box());
  gap->set_size_request(-1, static_cast<int>(std::lround(0.12 * windowHeight)));
  emptyTab_->pack_start(*gap, Gtk::PACK_SHRINK);
  emptyTab_->pack_start(*Gtk::manage(new KitIcon(favorites ? "favorite_border" : "search_off",
                                                 Tokens::textTertiary(dark), 44)),
                        Gtk::PACK_SHRINK);
  auto* label = pickerWrappedLabel(text, 14, 500, Tokens::textSecondary(dark));
  label->set_name(kEmptyTabTextName);
  emptyTab_->pack_start(*label, Gtk::PACK_SHRINK);
  if (searching) {
    emptyTab_->pack_start(*pickerClearSearchLink(texts().clearSearch(), 14, kClearSearchName,
                                                 platform::guard(alive_.token(), [this] { clearSearch(); })),
                          Gtk::PACK_SHRINK);
  }
  // Shows the new children too. When the slot was not renewed this is skipped, which is why
  // refresh() calls show() on its own.
  emptyTab_->show_all();
}

// ---- tiles

PickerTileGridHost ServerSelectionBottomSheet::tileGridHost() {
  // The callbacks hold the bare sheet pointer and read the members when called, not now. So cells_
  // must exist by the time the grid asks for its first tile, and the host must not be used after
  // the sheet.
  PickerTileGridHost host;
  host.scroller = [this] { return scroller_; };
  host.list = [this]() -> Gtk::Widget* { return listBox_; };
  // Both side paddings come off: a sheet 400 wide leaves 400 - 2 × 16 = 368 for the tiles.
  host.fallbackWidth = [this] { return get_allocated_width() - 2 * kSidePadding; };
  host.makeTile = [this](const VpnServerRow& server) { return cells_->makeTile(server, false); };
  host.signature = [this](const VpnServerRow& server) { return cells_->tileSignature(server); };
  host.refillTile = [this](Gtk::Widget& tile, const VpnServerRow& server) { return cells_->refillTile(tile, server); };
  host.tileHeight = kTileHeight;
  host.spareRows = kSheetSpareRows;
  host.tilesPerIdle = kSheetTilesPerIdle;
  return host;
}

// Collects a fresh snapshot on each call from the VPN service, the connection store, the main
// screen's state and the selected server. Sources that are absent leave their fields at the
// defaults.
ServerRowFlagInputs ServerSelectionBottomSheet::flagInputs() const {
  ServerRowFlagInputs in;
  try {
    if (auto vpn = AppServices::current().unifiedVpnService()) {
      const VpnStateData state = vpn->currentState();
      in.connectionState = state.state;
      in.currentServerId = state.serverId;
      in.isConnecting = AppServices::current().connectionStateStore().snapshot().isConnecting;
      in.isDisconnecting = AppServices::current().connectionStateStore().snapshot().isDisconnecting;
    }
  } catch (...) {
    // Without the VPN service (before start-up ends) the rows keep the disconnected defaults.
  }
  if (auto* state = inputs_.screenState) {
    in.pendingSwitchTargetServerId = state->pendingSwitchTargetServerId();
    in.switchingMaskActive = state->switchingMaskActive();
    in.switchingTargetId = state->switchingTargetId();
    in.connectingIntent = state->getIsConnectingIntent();
    in.serverListDisabled = state->serverListDisabled();
  }
  if (inputs_.selectedServer) in.selectedServerId = inputs_.selectedServer->id;
  return in;
}

// ---- favourites

void ServerSelectionBottomSheet::_loadFavorites() {
  // A refusal or a failure keeps what the sheet shows; a list that came
  // with an event first stays.
  StoredFavoritesRule rule;
  rule.refusalKeepsShown = true;
  rule.onlyFirst = true;
  platform::AliveToken alive = alive_.token();
  // The check for an open sheet is separate from the token: a sheet can be closed while its object
  // still exists.
  platform::spawn(loadStoredFavorites(favorites_, alive, rule, [this] { return isOpen(); }, [this] { refresh(); }));
}

void ServerSelectionBottomSheet::_toggleFavorite(const VpnServerRow& server) {
  if (closed_) return;
  // Only the id goes into the task, and the list and the notice follow from its callback, not from
  // the tap itself.
  platform::spawn(toggleStoredFavorite(favorites_, server->id, alive_.token(), [this] { return isOpen(); },
                                       [this](bool added) {
                                         refresh();
                                         showFavoriteNotice(added);
                                       }));
}

void ServerSelectionBottomSheet::showFavoriteNotice(bool added) {
  auto* overlay = platform::Overlay::maybeOf(*this);
  // Without an overlay the notice is dropped, while the change to the favourites stands.
  if (!overlay) return;
  platform::SnackBarOptions options;
  options.message = added ? texts().addedToFavorites() : texts().removedFromFavorites();
  options.duration = kFavoriteNotice;
  overlay->showSnackBar(std::move(options));
}

}  // namespace nelvo
