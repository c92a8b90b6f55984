// The edge panel's countries: its configuration of the keyed country list
// (a one-server country is a row, a larger one a card whose rows exist only
// in or near the view), the rounds that build them, and what tests and the
// panel ask of them.
#include <glibmm/main.h>
#include <gtkmm/adjustment.h>

#include <algorithm>

#include "ui/server_picker/desktop_server_panel.h"
#include "ui/server_picker/desktop_server_panel_items.h"
#include "ui/server_picker/picker_build_budget.h"
#include "ui/server_picker/picker_favorite_rows.h"
#include "ui/server_picker/picker_frosted_layers.h"
#include "ui/server_picker/picker_next_round.h"
#include "ui/server_picker/picker_probe_slot.h"
#include "ui/server_picker/picker_server_cells.h"
#include "ui/server_picker/picker_visible_range.h"

namespace nelvo {

namespace {

// Rows shown before the list knows where the section lies.
constexpr int kRowsFirstBatch = 12;
// Rows kept built above and below the view.
constexpr int kRowsAroundView = 3;
// At most this many rows are made per frame; rows handed a new server cost
// little and are not counted. A new row costs two to three milliseconds (its
// windows, texts and flag): the round of the tap that opens a country also
// lays out the whole list, so three leave it room within a frame.
constexpr int kNewRowsPerFrame = 3;
// Building countries stops for the frame once this much of it is spent; the
// rest follow in the next frames.
constexpr gint64 kPanelBuildBudgetUs = 3000;
// At most this many countries are built or shown again per frame: their
// first layout, style and windows come in the same frame.
constexpr int kItemsPerFrame = 2;
int itemsPerFrame = kItemsPerFrame;
constexpr double kPanelAnimatedBodyLimit = 30000;
// Rows a closed country keeps hidden for its next opening.
constexpr std::size_t kPanelSpareRows = 24;
// Countries whose names and flags a closed panel loads in one idle moment.
constexpr int kPreloadPerIdle = 5;
// Rows a closed panel makes ahead for the first country to open: the view's
// worth and the rows kept around it. Two per idle moment.
constexpr std::size_t kReadyRows = kRowsFirstBatch + 2 * kRowsAroundView;
constexpr int kReadyRowsPerIdle = 2;

}  // namespace

void DesktopServerPanel::refreshCountries(const std::vector<VpnServerCountryGroup>& groups) {
  PickerBuildBudget budget(holdCountries_ ? 0 : itemsPerFrame, kPanelBuildBudgetUs, g_get_monotonic_time(), false);
  shownExpandedKey_ = ServerPickerController::resolveExpandedCountryKey(expandedKey_, groups, query_.text());
  if (!list_->refresh(groups, shownExpandedKey_, budget)) {
    countriesPending_ = false;
    return;
  }
  // The rest follow in the next frames, from the frame clock's tick.
  countriesPending_ = true;
  // The opening round asks for its own next round.
  if (holdCountries_) return;
  if (countries_->get_mapped()) {
    // The next countries are built once this frame is painted, in a round
    // of the loop of their own: a frame only lays out and paints the ones
    // built before it.
    countriesRound_->request();
  } else if (!idleBuildQueued_) {
    // A closed panel has no frames: it builds in idle moments, so that
    // opening it finds the countries ready.
    idleBuildQueued_ = true;
    platform::AliveToken alive = alive_.token();
    Glib::signal_idle().connect(
        [this, alive] {
          if (alive.expired()) return false;
          idleBuildQueued_ = false;
          if (!countriesPending_ || countriesRound_->requested()) return false;
          countriesPending_ = false;
          refreshCountries(list_->pendingGroups());
          // With the countries ready, the row height is measured too, so
          // the first expansion does not measure it.
          if (!countriesPending_) {
            rowHeight();
            preloadHeaderText(0);
            makeReadyRows();
          }
          return false;
        },
        Glib::PRIORITY_LOW);
  }
}

void DesktopServerPanel::setCountriesPerFrame(int count) { itemsPerFrame = count > 0 ? count : kItemsPerFrame; }

PickerCountryFactory<DesktopServerPanel::CountryItem> DesktopServerPanel::countryFactory() {
  PickerCountryFactory<CountryItem> f;
  f.make = [this](const VpnServerCountryGroup& group) { return makeCountry(group); };
  f.suits = [](const CountryItem& item, const VpnServerCountryGroup& group) {
    return item.section == (group.servers.size() > 1);
  };
  f.drop = [](CountryItem& item) { delete item.widget; };
  // A closed panel builds its countries hidden; an open one shows them,
  // and either is a country's share of the frame.
  f.hidden = [this](const CountryItem& item) { return open_ && !item.widget->get_visible(); };
  f.show = [this](CountryItem& item, const VpnServerCountryGroup& group, bool expanded) {
    if (open_ && !item.widget->get_visible()) layers_->showInPanel(*item.widget);
    countries_->setListed(*item.widget, true);
    item.servers = group.servers;
    if (!item.section) cells_->fillRow(*item.row, group.servers.front(), std::nullopt);
    else updateSection(item, group, expanded);
  };
  f.leave = [this](CountryItem& item) {
    countries_->setListed(*item.widget, false);
    if (item.section && item.card->expanded()) {
      item.card->setExpanded(false, std::nullopt);
      item.header->setExpanded(false);
      dropSectionRows(item);
    }
  };
  f.order = [this](const std::vector<CountryItem*>& items) {
    std::vector<Gtk::Widget*> widgets;
    widgets.reserve(items.size());
    for (auto* item : items) widgets.push_back(item->widget);
    countries_->setOrder(widgets);
  };
  return f;
}

std::unique_ptr<DesktopServerPanel::CountryItem> DesktopServerPanel::makeCountry(const VpnServerCountryGroup& group) {
  auto item = std::make_unique<CountryItem>();
  item->key = group.key;
  item->section = group.servers.size() > 1;
  if (!item->section) {
    item->row = cells_->makeRow(group.servers.front(), std::nullopt);
    item->widget = item->row;
  } else {
    const Gtk::Widget& ctx = *this;
    const PickerDecoration plain{PremiumServerPicker::pickerCardColorOf(ctx),
                                 PremiumServerPicker::pickerBorderColorOf(ctx), 1, std::nullopt, 16};
    const PickerDecoration green{PremiumServerPicker::pickerCardSelectedOf(ctx), PremiumServerPicker::kConnectedGreen,
                                 1.5, PremiumServerPicker::kConnectedGreen.withOpacity(0.3), 16};
    item->card = std::make_unique<PickerCountryCard>(PickerCardLook{plain, green, 0.3, kOutlineChange, false, kSectionReveal},
                                                     kSectionName);
    DecoratedBox& box = item->card->box();
    box.set_margin_start(4);
    box.set_margin_end(4);
    const std::string key = group.key;
    item->header = Gtk::manage(new CountryGroupHeader(
        ctx, group.country, false, platform::guard(alive_.token(), [this, key] { tapGroup(key); }),
        group.servers.size(), group.primary()));
    box.pack_start(*item->header, Gtk::PACK_SHRINK);
    box.show_all();
    ensureSectionBody(*item);
    sectionKeys_.keyFor(group.key)->attach(box);
    item->widget = &box;
  }
  CountryItem* raw = item.get();
  countries_->append(*item->widget, [raw] {
    // An opened or opening country stays mapped: an unmapped revealer
    // stops its animation where it is and never finishes it.
    return raw->section && (raw->card->expanded() || raw->card->moving());
  });
  // Built ahead of the panel's opening, a country stays hidden: a hidden
  // widget costs no style work, measuring or windows until it shows.
  if (open_) layers_->showInPanel(*item->widget);
  else item->widget->hide();
  return item;
}

void DesktopServerPanel::updateSection(CountryItem& item, const VpnServerCountryGroup& group, bool expanded) {
  item.header->setCount(group.servers.size());
  const std::string selectedId = inputs_.selectedServer ? inputs_.selectedServer->id : std::string();
  item.card->setHighlighted(!selectedId.empty() &&
                            std::any_of(group.servers.begin(), group.servers.end(),
                                        [&](const VpnServerRow& r) { return r->id == selectedId; }));
  item.header->setExpanded(expanded);
  const bool opening = expanded && !item.card->expanded();
  if (expanded != item.card->expanded()) {
    // The window system takes windows of at most 32,767 px: a revealer
    // animating a taller body never finishes, so a long country opens at once.
    const bool animate = static_cast<double>(item.servers.size()) * rowHeight() < kPanelAnimatedBodyLimit;
    if (expanded) ensureSectionBody(item);
    item.card->setExpanded(expanded, animate);
    if (!item.card->body()->get_mapped() && !expanded) dropSectionRows(item);
  }
  if (!expanded) return;
  // The round that opens a country lays out the list around its new body:
  // the rows it has no spare ones for are made from the next round on.
  layoutSection(item, true, opening ? 0 : kNewRowsPerFrame);
}

void DesktopServerPanel::ensureSectionBody(CountryItem& item) {
  if (item.card->body()) return;
  auto* inner = pickerVBox();
  inner->pack_start(*panelHairline(), Gtk::PACK_SHRINK);
  auto* tint = Gtk::manage(new DecoratedBox({platform::kWhite.withOpacity(0.04), std::nullopt, 0, std::nullopt, 0},
                                            Gtk::ORIENTATION_VERTICAL, 0));
  item.body = Gtk::manage(new PickerSectionRows());
  const std::string key = item.key;
  item.rowsRound = std::make_unique<PickerNextRound>(*item.body, alive_.token(), [this, key] {
    if (auto* found = list_->find(key)) layoutSection(*found, false, kNewRowsPerFrame);
  });
  item.body->set_margin_top(4);
  item.body->set_margin_bottom(6);
  tint->pack_start(*item.body, Gtk::PACK_SHRINK);
  inner->pack_start(*tint, Gtk::PACK_SHRINK);
  CountryItem* owner = &item;
  item.card->ensureBody(inner, [this, owner] { dropSectionRows(*owner); }, alive_.token());
}

void DesktopServerPanel::preloadHeaderText(std::size_t from) {
  // The first measuring of a text loads its fonts and glyphs: several
  // milliseconds for the countries' names, about one for each flag, whose
  // glyph is a picture to decode. A closed panel lays out a header naming
  // a few countries with their flags in each idle moment, so opening finds
  // them loaded.
  if (open_) return;
  if (from == 0) {
    // The panel's own texts too: measuring works out their styles and
    // loads their fonts while the panel is hidden.
    if (Gtk::Widget* frame = panel_->get_child()) {
      int minimum = 0, natural = 0;
      frame->get_preferred_width(minimum, natural);
      frame->get_preferred_height_for_width(kPanelWidth, minimum, natural);
    }
  }
  const std::vector<std::string>& order = list_->order();
  if (from >= order.size()) return;
  std::vector<std::pair<std::string, const VpnServer*>> countries;
  std::size_t next = from;
  for (; next < order.size() && static_cast<int>(countries.size()) < kPreloadPerIdle; ++next) {
    CountryItem* item = list_->find(order[next]);
    if (!item || !item->section || item->servers.empty()) continue;
    const VpnServer& server = *item->servers.front();
    countries.emplace_back(server.country, &server);
  }
  if (const std::string flags = probeSlot_->measureHeaders(*this, countries); !flags.empty()) {
    // The rows show the same flags smaller: a country's first opening
    // would load them at the rows' size in its own frame.
    const FlagWidgetFields rowFlag = ServerPickerListRow::flagFields(std::string(), std::nullopt, get_scale_factor());
    for (bool failed : {false, true}) probeSlot_->measureFlags(flags, rowFlag, failed);
  }
  if (next >= order.size()) return;
  platform::AliveToken alive = alive_.token();
  Glib::signal_idle().connect_once(
      [this, alive, next] {
        if (!alive.expired()) preloadHeaderText(next);
      },
      Glib::PRIORITY_LOW);
}

int DesktopServerPanel::rowHeight() {
  if (rowHeight_ > 0) return rowHeight_;
  // Every row has the same height: measure one.
  auto* probe = ServerPickerTile::listRow(*this, {});
  ServerPickerListRowFields f;
  f.placeName = "Xy";
  f.display.label = "Xy";
  f.flagEmoji = "\xF0\x9F\x8C\x8D";
  probe->update(std::move(f));
  probe->show();  // a hidden widget asks for no room
  int minimum = 0, natural = 0;
  probe->get_preferred_height(minimum, natural);
  rowHeight_ = std::max(natural, 1);
  delete probe;
  return rowHeight_;
}

void DesktopServerPanel::makeReadyRows() {
  // Made while the panel is closed only: an open one spends its idle
  // moments on the frames' next steps.
  if (open_ || readyRows_.size() >= kReadyRows || inputs_.servers.empty()) return;
  for (int i = 0; i < kReadyRowsPerIdle && readyRows_.size() < kReadyRows; ++i)
    readyRows_.push_back(cells_->makeRow(inputs_.servers.front(), std::nullopt));
  if (readyRows_.size() >= kReadyRows) return;
  platform::AliveToken alive = alive_.token();
  Glib::signal_idle().connect_once(
      [this, alive] {
        if (!alive.expired()) makeReadyRows();
      },
      Glib::PRIORITY_LOW);
}

ServerPickerListRow* DesktopServerPanel::takeReadyRow() {
  if (readyRows_.empty()) return nullptr;
  ServerPickerListRow* row = readyRows_.back();
  readyRows_.pop_back();
  return row;
}

void DesktopServerPanel::layoutSection(CountryItem& item, bool refill, int newRows) {
  if (!item.card->expanded() || !item.body) return;
  const int h = rowHeight();
  const int count = static_cast<int>(item.servers.size());
  item.body->set_size_request(-1, count * h);
  item.body->setRowHeight(h);
  // The part of the section inside the viewport, with a few rows around it.
  auto adj = scroller_->get_vadjustment();
  int first = 0, last = std::min(count, kRowsFirstBatch);
  int bodyY = 0, x = 0;
  // A body never laid out has no place yet (GTK's 1 x 1 at -1, -1): its rows
  // would be counted from a made-up one.
  if (item.body->get_mapped() && item.body->get_allocated_width() > 1 &&
      item.body->translate_coordinates(*listBox_, 0, 0, x, bodyY)) {
    const PickerVisibleRange range = pickerVisibleRange(adj->get_value() - bodyY, adj->get_page_size(), h, count,
                                                        kRowsAroundView);
    first = range.first;
    last = range.last;
  }
  PickerSectionRows* body = item.body;
  PickerRecycler<ServerPickerListRow>::Hooks hooks;
  hooks.make = [this, body, h](const VpnServerRow& server, int i) {
    ServerPickerListRow* row = takeReadyRow();
    if (row) cells_->fillRow(*row, server, std::nullopt);
    else row = cells_->makeRow(server, std::nullopt);
    body->put(*row, i * h);
    return row;
  };
  hooks.fill = [this](ServerPickerListRow& row, const VpnServerRow& server) {
    cells_->fillRow(row, server, std::nullopt);
  };
  hooks.place = [body, h](ServerPickerListRow& row, int i) { body->move(row, i * h); };
  const bool more = item.rows.show(item.servers, first, last, refill, newRows, hooks);
  // The rows one frame could not make come in the next.
  if (more) item.rowsRound->request();
}

void DesktopServerPanel::onListScrolled() {
  // Called inside the frame's layout too: the rows leaving the view are
  // handed to the servers coming in, and any still missing are made after
  // the frame.
  list_->forEach([this](CountryItem& item) {
    if (item.section && item.card->expanded()) layoutSection(item, false, 0);
  });
  countries_->updateMapped();
}

bool DesktopServerPanel::listed(const CountryItem& item) const {
  return item.widget->get_visible() && countries_->isListed(*item.widget);
}

void DesktopServerPanel::dropSectionRows(CountryItem& item) {
  // A view's worth of rows is kept hidden for the next opening: destroying
  // them costs more than the frame that closes or reopens the panel has.
  item.rows.release(kPanelSpareRows);
  if (item.body) item.body->set_size_request(-1, 0);
}

void DesktopServerPanel::refreshRowsInPlace() {
  // Rows are compared field by field, so only the ones whose look changed are touched.
  refreshList();
}

void DesktopServerPanel::tapGroup(const std::string& groupKey) {
  // While a search shows one country opened, the search keeps it open
  // whatever the tap made of the key.
  expandedKey_ = ServerPickerController::toggleExpandedCountryKey(expandedKey_, groupKey);
  refreshList();
  if (expandedKey_ && *expandedKey_ == groupKey) {
    platform::AliveToken alive = alive_.token();
    sectionKeys_.reveal(groupKey, [alive, this] { return !alive.expired() && open_; });
  }
}

platform::ReorderableList* DesktopServerPanel::favoritesList() const { return favRows_ ? favRows_->list() : nullptr; }

Gtk::Widget* DesktopServerPanel::countryItem(const std::string& groupKey) const {
  CountryItem* item = list_->find(groupKey);
  return item && listed(*item) ? item->widget : nullptr;
}

std::size_t DesktopServerPanel::builtRows(const std::string& groupKey) const {
  CountryItem* item = list_->find(groupKey);
  return item ? item->rows.shown() : 0;
}

bool DesktopServerPanel::settled() const {
  if (countriesPending_ || idleBuildQueued_ || slide_->isAnimating() || fade_->isAnimating()) return false;
  bool settled = true;
  // A closed panel opens no country and makes no rows until it opens again.
  if (open_) list_->forEach([&](const CountryItem& item) {
    if (!item.section) return;
    // Rows asked for a country that closed since wait for its next opening.
    if (item.card->moving() || (item.card->expanded() && item.rowsRound && item.rowsRound->requested()))
      settled = false;
  });
  return settled;
}

bool DesktopServerPanel::sectionHoldsSelected(const std::string& groupKey) const {
  CountryItem* item = list_->find(groupKey);
  return item && item->section && item->card->highlighted();
}

std::vector<ServerPickerListRow*> DesktopServerPanel::rowsFor(const std::string& serverId) const {
  std::vector<ServerPickerListRow*> out;
  if (auto* row = favRows_ ? favRows_->rowFor(serverId) : nullptr) out.push_back(row);
  list_->forEach([&](const CountryItem& item) {
    if (!listed(item)) return;
    if (!item.section) {
      if (!item.servers.empty() && item.servers.front()->id == serverId) out.push_back(item.row);
    } else if (auto* row = item.rows.find(serverId)) {
      out.push_back(row);
    }
  });
  return out;
}

}  // namespace nelvo
