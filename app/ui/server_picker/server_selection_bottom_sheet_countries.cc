// The selection sheet's countries: its configuration of the keyed country
// list (cards whose header picks the server of a one-server country or
// opens the grid of a larger one), the rounds that build them, and what
// tests ask of them.
#include <glibmm/main.h>

#include <algorithm>

#include "ui/components/premium_layout.h"
#include "ui/server_picker/picker_build_budget.h"
#include "ui/server_picker/picker_next_round.h"
#include "ui/server_picker/picker_probe_slot.h"
#include "ui/server_picker/picker_server_card.h"
#include "ui/server_picker/picker_server_cells.h"
#include "ui/server_picker/server_picker_tile.h"
#include "ui/server_picker/server_selection_bottom_sheet.h"
#include "ui/server_picker/server_selection_bottom_sheet_items.h"

namespace nelvo {

namespace {

// Countries built (or shown again) per frame, and the time budget of one frame's building.
constexpr int kGroupsPerFrame = 3;
constexpr gint64 kSheetBuildBudgetUs = 4000;
// The window system takes windows of at most 32,767 px: a revealer animating
// a taller body never finishes, so a long country opens at once.
constexpr double kSheetAnimatedBodyLimit = 30000;
// Countries whose flags one probe lays out at a tile's size.
constexpr int kFlagsPerProbe = 2;
// Countries whose names and flags one probe lays out at a header's size:
// the first layout of a flag loads its picture from the emoji font, which
// on a busy machine takes a few milliseconds, so a probe takes one country.
constexpr std::size_t kHeadersPerProbe = 1;

}  // namespace

void ServerSelectionBottomSheet::refreshCountries(const std::vector<VpnServerCountryGroup>& groups, gint64 start,
                                                  bool buildOne) {
  // The first country of a round is built whatever the time, so a slow
  // machine still gets there.
  PickerBuildBudget budget(kGroupsPerFrame, kSheetBuildBudgetUs, start, buildOne);
  shownExpandedKey_ = ServerPickerController::resolveExpandedCountryKey(expandedKey_, groups, query_.text());
  countriesPending_ = list_->refresh(groups, shownExpandedKey_, budget);
  if (countriesPending_) refreshCountriesLater();
  else if (!tilesProbed_) {
    tilesProbed_ = true;
    probeTiles(0);
  }
}

void ServerSelectionBottomSheet::probeTiles(std::size_t step) {
  // A country's tiles show its flag and texts at sizes no header uses: the
  // first opening of a country would load their fonts and glyphs in its
  // own frame. With every country built, free rounds lay out one tile and
  // then the flags, a few at each of the two sizes a tile shows them at,
  // one probe a round, while the sheet is open.
  pickerInFreeRound(alive_.token(), [this, step] {
    if (!isOpen()) return;
    if (step == 0) {
      tileFlagBatches_.clear();
      VpnServerRow first;
      int inBatch = kFlagsPerProbe;
      for (const std::string& key : list_->order()) {
        GroupItem* item = list_->find(key);
        // A one-server country opens no tiles.
        if (!item || item->servers.size() < 2) continue;
        if (!first) first = item->servers.front();
        if (inBatch == kFlagsPerProbe) {
          tileFlagBatches_.emplace_back();
          inBatch = 0;
        }
        tileFlagBatches_.back() += item->servers.front()->flag;
        ++inBatch;
      }
      if (!first) return;
      // Without a country code or address the probe asks for no picture.
      VpnServer server = *first;
      server.flagUrl = std::string();
      server.countryCode = std::string();
      // A tile is laid out the first time in several rounds: it loads
      // several fonts and pictures.
      probeSlot_->measureInSlices(*cells_->makeTile(std::make_shared<const VpnServer>(std::move(server)), false),
                                  alive_.token(), [this] { probeTiles(1); });
      return;
    }
    const std::size_t batch = (step - 1) / 2;
    if (batch >= tileFlagBatches_.size()) return;
    probeSlot_->measureFlags(tileFlagBatches_[batch],
                             FlagDisc::flagFieldsFor(ServerPickerCard::kFlagSize, get_scale_factor()),
                             (step - 1) % 2 == 1);
    probeTiles(step + 1);
  });
}

void ServerSelectionBottomSheet::preloadHeaders(std::size_t from) {
  // Each batch of countries is built in the round after a frame and shown
  // by the next, which would also draw its flags and names the first time.
  // The headers not built yet are laid out ahead, a few in one probe, in
  // rounds that have nothing else to do, from the list's order on.
  platform::AliveToken alive = alive_.token();
  Glib::signal_idle().connect_once(
      [this, alive, from] {
        if (alive.expired() || !isOpen() || !recommended_ || tabIndex_ != 1) return;
        const auto groups = index_.searchGroups(query_.text(), recommended_->id);
        std::vector<std::pair<std::string, const VpnServer*>> countries;
        std::size_t next = from;
        for (; next < groups->size() && countries.size() < kHeadersPerProbe; ++next) {
          const VpnServerCountryGroup& group = (*groups)[next];
          if (group.servers.empty() || list_->find(group.key)) continue;
          countries.emplace_back(group.country, &*group.servers.front());
        }
        probeSlot_->measureHeaders(*this, countries);
        if (next < groups->size()) preloadHeaders(next);
      },
      Glib::PRIORITY_LOW);
}

PickerCountryFactory<ServerSelectionBottomSheet::GroupItem> ServerSelectionBottomSheet::countryFactory() {
  PickerCountryFactory<GroupItem> f;
  f.make = [this](const VpnServerCountryGroup& group) {
    auto item = std::make_unique<GroupItem>();
    item->key = group.key;
    const Gtk::Widget& ctx = *this;
    const PickerDecoration plain{PremiumServerPicker::pickerCardColorOf(ctx),
                                 PremiumServerPicker::pickerBorderColorOf(ctx), 1, std::nullopt, 16};
    const Color green = PremiumServerPicker::kConnectedGreen;
    const PickerDecoration lit{PremiumServerPicker::pickerCardSelectedOf(ctx), green.withOpacity(kHighlightBorderOpacity),
                               kHighlightBorderWidth, green.withOpacity(0.12), 16};
    item->card = std::make_unique<PickerCountryCard>(
        PickerCardLook{plain, lit, lit.glow->opacity(), kDecorationChange, true, kExpansion}, kGroupName);
    DecoratedBox& box = item->card->box();
    item->headerSlot = pickerVBox();
    box.pack_start(*item->headerSlot, Gtk::PACK_SHRINK);
    box.show_all();
    sectionKeys_.keyFor(group.key)->attach(box);
    countries_->pack_start(box, Gtk::PACK_SHRINK);
    return item;
  };
  f.hidden = [](const GroupItem& item) { return !item.card->box().get_visible(); };
  f.show = [this](GroupItem& item, const VpnServerCountryGroup& group, bool expanded) {
    if (!item.card->box().get_visible()) item.card->box().show();
    updateGroup(item, group, expanded);
  };
  f.leave = [](GroupItem& item) {
    if (item.card->box().get_visible()) item.card->box().hide();
    if (item.card->setExpanded(false, false)) item.grid->setServers({});
  };
  // The cards in the list's order; the ones the search leaves out stay
  // after them. Only cards out of place move: every move changes the
  // positions, and so the style, of the cards after it.
  f.order = [this](const std::vector<GroupItem*>& items) {
    std::vector<Gtk::Widget*> placed = countries_->get_children();
    for (std::size_t i = 0; i < items.size(); ++i) {
      Gtk::Widget* wanted = &items[i]->card->box();
      if (i < placed.size() && placed[i] == wanted) continue;
      countries_->reorder_child(*wanted, static_cast<int>(i));
      placed.erase(std::find(placed.begin(), placed.end(), wanted));
      placed.insert(placed.begin() + static_cast<std::ptrdiff_t>(i), wanted);
    }
  };
  return f;
}

void ServerSelectionBottomSheet::refreshCountriesLater() { countriesRound_->request(); }

void ServerSelectionBottomSheet::buildGroupBody(GroupItem& item) {
  auto* inner = pickerVBox();
  auto* divider = Gtk::manage(new DecoratedBox({platform::kWhite.withOpacity(0.12), std::nullopt, 0, std::nullopt, 0}));
  divider->set_size_request(-1, 1);
  inner->pack_start(*divider, Gtk::PACK_SHRINK);
  item.grid = Gtk::manage(new PickerTileGrid(tileGridHost(), kGroupTileGap, kGroupGridName, alive_.token()));
  item.grid->set_margin_start(10);
  item.grid->set_margin_end(10);
  item.grid->set_margin_top(10);
  item.grid->set_margin_bottom(10);
  inner->pack_start(*item.grid, Gtk::PACK_SHRINK);
  // A closed country keeps no tiles.
  PickerTileGrid* grid = item.grid;
  item.card->ensureBody(inner, [grid] { grid->setServers({}); }, alive_.token());
}

void ServerSelectionBottomSheet::updateGroup(GroupItem& item, const VpnServerCountryGroup& group, bool expanded) {
  const Gtk::Widget& ctx = *this;
  item.servers = group.servers;
  const bool single = group.servers.size() == 1;
  const VpnServerRow& primary = group.servers.front();
  // A one-server header picks its server: it follows that server's flags.
  std::string signature = group.country + "|" + std::to_string(group.servers.size()) + "|" + primary->id + "|" +
                          std::to_string(reinterpret_cast<std::uintptr_t>(primary.get()));
  if (single) {
    signature += '|';
    signature += cells_->tileSignature(primary);
  }
  if (signature != item.headerSignature) {
    item.headerSignature = signature;
    if (item.header) delete item.header;
    std::function<void()> onTap;
    const std::string key = group.key;
    if (single) {
      const bool enabled = cells_->state(primary).enabled;
      VpnServerRow server = primary;
      onTap = platform::guard(alive_.token(), [this, server, enabled] {
        if (enabled) _handleServerTap(server, true);
      });
    } else {
      onTap = platform::guard(alive_.token(), [this, key] { tapGroup(key); });
    }
    item.header = PremiumServerPicker::countryGroupHeader(ctx, group.country, expanded, std::move(onTap),
                                                          group.servers.size(), *primary);
    item.headerSlot->pack_start(*item.header, Gtk::PACK_SHRINK);
    item.header->show();
  } else if (auto* header = dynamic_cast<CountryGroupHeader*>(item.header)) {
    header->setExpanded(expanded);
  }

  const std::string selectedId = inputs_.selectedServer ? inputs_.selectedServer->id : std::string();
  const bool highlighted = inputs_.selectedServer &&
                           std::any_of(group.servers.begin(), group.servers.end(),
                                       [&](const VpnServerRow& r) { return r->id == selectedId; });
  item.card->setHighlighted(highlighted);

  const bool open = expanded && !single;
  if (open != item.card->expanded()) {
    if (!item.card->body()) buildGroupBody(item);
    const int rows = static_cast<int>((group.servers.size() + 1) / 2);
    const bool animate = static_cast<double>(rows) * (kTileHeight + kGroupTileGap) < kSheetAnimatedBodyLimit;
    item.card->setExpanded(open, animate && item.card->body()->get_mapped());
  }
  if (open) item.grid->setServers(group.servers);
  else if (item.card->body() && !item.card->body()->get_child_revealed()) item.grid->setServers({});
}

void ServerSelectionBottomSheet::onScrolled() {
  if (!built_ || closed_) return;
  if (favoritesGrid_->get_visible()) favoritesGrid_->layout(false, true);
  list_->forEach([](GroupItem& item) {
    if (item.card->expanded()) item.grid->layout(false, true);
  });
}

Gtk::Widget* ServerSelectionBottomSheet::groupCard(const std::string& groupKey) const {
  GroupItem* item = list_->find(groupKey);
  return item && item->card->box().get_visible() ? &item->card->box() : nullptr;
}

Gtk::Widget* ServerSelectionBottomSheet::groupHeader(const std::string& groupKey) const {
  GroupItem* item = list_->find(groupKey);
  return item && item->card->box().get_visible() ? item->header : nullptr;
}

Gtk::Widget* ServerSelectionBottomSheet::tileFor(const std::string& serverId) const {
  if (favoritesGrid_ && favoritesGrid_->get_visible())
    if (auto* tile = favoritesGrid_->tileFor(serverId)) return tile;
  Gtk::Widget* found = nullptr;
  list_->forEach([&](const GroupItem& item) {
    if (!found && item.card->box().get_visible() && item.grid) found = item.grid->tileFor(serverId);
  });
  return found;
}

std::vector<std::string> ServerSelectionBottomSheet::favoriteTileIds() const {
  std::vector<std::string> ids;
  if (!favoritesGrid_ || !favoritesGrid_->get_visible()) return ids;
  for (const auto& s : favoritesGrid_->servers()) ids.push_back(s->id);
  return ids;
}

std::size_t ServerSelectionBottomSheet::builtTiles() const {
  std::size_t n = favoritesGrid_ ? favoritesGrid_->built() : 0;
  list_->forEach([&](const GroupItem& item) { n += item.grid ? item.grid->built() : 0; });
  return n;
}

bool ServerSelectionBottomSheet::groupHighlighted(const std::string& groupKey) const {
  GroupItem* item = list_->find(groupKey);
  return item && item->card->highlighted();
}

}  // namespace nelvo
