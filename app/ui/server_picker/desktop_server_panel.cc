#include "ui/server_picker/desktop_server_panel.h"
#include "ui/server_picker/picker_probe_slot.h"

#include "ui/server_picker/desktop_server_panel_items.h"

#include <glibmm/main.h>
#include <gtkmm/separator.h>
#include <gtkmm/viewport.h>

#include <algorithm>
#include <utility>
#include <cmath>

#include "app_services.h"
#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/favorites/app_cache_service.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "platform/async/spawn.h"
#include "platform/ui/overlay.h"
#include "platform/ui/painting.h"
#include "ui/server_picker/picker_build_budget.h"
#include "ui/server_picker/picker_country_card.h"
#include "ui/server_picker/picker_country_column.h"
#include "ui/server_picker/picker_country_list.h"
#include "ui/server_picker/picker_favorite_rows.h"
#include "ui/server_picker/picker_frosted_layers.h"
#include "ui/server_picker/picker_list_states.h"
#include "ui/server_picker/picker_next_round.h"
#include "ui/server_picker/picker_recycler.h"
#include "ui/server_picker/picker_server_cells.h"
#include "ui/server_picker/picker_visible_range.h"
#include "ui/server_picker/server_favorites.h"
#include "ui/server_picker/server_picker_tile.h"

namespace nelvo {

using Tokens = PremiumUiTokens;
using platform::AnimationController;
using platform::AnimationStatus;
using platform::Curve;
using platform::Millis;

namespace {

Gtk::Widget* hairline(Color color) {
  auto* line = Gtk::manage(new DecoratedBox({color, std::nullopt, 0, std::nullopt, 0}));
  line->set_size_request(-1, 1);
  return line;
}

Color panelBorder() { return platform::kWhite.withOpacity(0.16); }

bool stateAllowsConnectingLock(VpnStage stage) {
  return stage == VpnStage::disconnected || stage == VpnStage::connected || stage == VpnStage::paused ||
         stage == VpnStage::error;
}

// The list without earlier rows whose id a later row repeats.
VpnServerRows withoutRepeatedIds(const VpnServerRows& rows) {
  std::unordered_map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i]) last[rows[i]->id] = i;
  if (last.size() == rows.size()) return rows;
  VpnServerRows out;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i] && last[rows[i]->id] == i) out.push_back(rows[i]);
  return out;
}

// The list's viewport. A list that grows or shrinks has GTK resize the
// window the viewport scrolls, and a resized window is drawn again wherever
// it shows: each country added at the end of a long list would draw all of
// the view again. With the viewport's place and the scroll position
// unchanged, nothing in the view moved for it; the widgets that changed
// redraw themselves.
class PanelListViewport : public Gtk::Viewport {
 public:
  PanelListViewport(Gtk::ScrolledWindow& scroller, PickerFrostedLayers& layers)
      : Gtk::Viewport(scroller.get_hadjustment(), scroller.get_vadjustment()), layers_(layers) {
    // As the scrolled window sets up the viewport it makes itself.
    set_focus_hadjustment(get_hadjustment());
    set_focus_vadjustment(get_vadjustment());
  }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override {
    const Gtk::Allocation old = get_allocation();
    const bool same = get_realized() && old.get_x() == allocation.get_x() && old.get_y() == allocation.get_y() &&
                      old.get_width() == allocation.get_width() && old.get_height() == allocation.get_height();
    const double x = get_hadjustment()->get_value(), y = get_vadjustment()->get_value();
    if (same) layers_.holdWholeRedrawOf(this);
    Gtk::Viewport::on_size_allocate(allocation);
    layers_.holdWholeRedrawOf(nullptr);
    // A list now shorter than the scroll position moved what shows.
    if (same && (get_hadjustment()->get_value() != x || get_vadjustment()->get_value() != y)) queue_draw();
  }

 private:
  PickerFrostedLayers& layers_;
};

}  // namespace

DesktopServerPanel::DesktopServerPanel(Gtk::Widget* homeView, MainScreenStateProvider& provider,
                                       DesktopServerPanelInputs inputs)
    : platform::Screen(kName), provider_(provider) {
  layers_ = Gtk::manage(new PickerFrostedLayers(kPanelWidth, [this] { return slideOffset(); }));
  pack_start(*layers_, Gtk::PACK_EXPAND_WIDGET);
  layers_->show();
  if (homeView) layers_->add(*homeView);
  // A closed panel lays out its probes here, in the window.
  probeSlot_ = Gtk::manage(new PickerProbeSlot());
  pack_start(*probeSlot_, Gtk::PACK_SHRINK);

  strip_ = Gtk::manage(new Gtk::EventBox());
  strip_->set_name(kStripName);
  strip_->set_visible_window(false);
  strip_->add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  strip_->set_size_request(kStripWidth, -1);
  strip_->signal_enter_notify_event().connect([this](GdkEventCrossing* e) {
    if (e->detail != GDK_NOTIFY_INFERIOR) onStripEnter();
    return false;
  });
  strip_->signal_leave_notify_event().connect([this](GdkEventCrossing* e) {
    if (e->detail != GDK_NOTIFY_INFERIOR) onStripLeave();
    return false;
  });
  layers_->add_overlay(*strip_);
  strip_->show();

  panel_ = Gtk::manage(new Gtk::EventBox());
  panel_->set_name(kPanelName);
  panel_->set_visible_window(false);
  panel_->add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
  panel_->set_size_request(kPanelWidth, -1);
  panel_->signal_enter_notify_event().connect([this](GdkEventCrossing* e) {
    if (e->detail != GDK_NOTIFY_INFERIOR) onPanelEnter();
    return false;
  });
  panel_->signal_leave_notify_event().connect([this](GdkEventCrossing* e) {
    if (e->detail != GDK_NOTIFY_INFERIOR) onPanelLeave();
    return false;
  });
  layers_->add_overlay(*panel_);
  panel_->set_no_show_all(true);
  layers_->setLayers(strip_, panel_);

  // The strip and the panel sit at the right edge; the panel moves right by
  // its slide offset.
  layers_->signal_get_child_position().connect(
      [this](Gtk::Widget* child, Gdk::Rectangle& rect) {
        const int w = layers_->get_allocated_width(), h = layers_->get_allocated_height();
        if (child == strip_) {
          rect = Gdk::Rectangle(w - kStripWidth, 0, kStripWidth, h);
          return true;
        }
        if (child == panel_) {
          rect = Gdk::Rectangle(w - kPanelWidth + static_cast<int>(std::lround(slideOffset() * kPanelWidth)), 0,
                                kPanelWidth, h);
          return true;
        }
        return false;
      },
      false);

  slide_ = std::make_unique<AnimationController>(*this, kSlide);
  fade_ = std::make_unique<AnimationController>(*this, kSlide);
  slideListener_ = slide_->addListener([this] {
    followMotion();
    // The panel moves in a window of its own. A redraw of the whole home
    // view under and beside it in every frame of the slide is not needed:
    // the band it moves through is redrawn instead.
    layers_->movePanel();
    layers_->queueSlideDraw();
  });
  fadeListener_ = fade_->addListener([this] {
    followMotion();
    layers_->setPanelOpacity(platform::transformCurve(Curve::kEaseOut, fade_->value()));
    layers_->queueSlideDraw();
  });
  slideStatus_ = slide_->addStatusListener([this](AnimationStatus status) {
    followMotion();
    if (status == AnimationStatus::kDismissed && closing_) {
      closing_ = false;
      open_ = false;
      panel_->hide();
    }
  });
  fadeStatus_ = fade_->addStatusListener([this](AnimationStatus) { followMotion(); });

  inputs.servers = withoutRepeatedIds(inputs.servers);
  inputs_ = std::move(inputs);
  index_ = ServerSearchIndex(inputs_.servers);

  PickerServerCellsConfig cells;
  cells.context = this;
  cells.alive = alive_.token();
  cells.texts = [this]() -> const AppLocalizations& { return texts(); };
  cells.state = [this](const VpnServerRow& s) { return serverState(s); };
  cells.onTap = [this](const VpnServerRow& s) {
    if (inputs_.onServerSelected) inputs_.onServerSelected(s);
  };
  cells.onFavorite = [this](const VpnServerRow& s) { _toggleFavorite(s); };
  cells_ = std::make_unique<PickerServerCells>(std::move(cells));
  list_ = std::make_unique<PickerCountryList<CountryItem>>(countryFactory());

  holdTimer_ = platform::Timer::oneShot(kStartupHold, platform::guard(alive_.token(), [this] { startupHold_ = false; }));
  requestSubscription_ = AppServices::current().eventBus().subscribeToType<ServerSelectionRequestEvent>(
      platform::guard(alive_.token(), [this](const ServerSelectionRequestEvent& e) { onHeaderRequest(e); }));
  favoritesSubscription_ = AppServices::current().eventBus().subscribeToType<FavoritesUpdatedEvent>(
      platform::guard(alive_.token(), [this](const FavoritesUpdatedEvent& e) { onFavoritesUpdated(e); }));
  // The screen's state changes several times in the rounds of a connect or
  // a disconnect (locks, stages, intents): the rows and the header follow
  // once, in a round of their own after the home view's update and
  // measuring (posted and high idle), and still before the frame.
  providerListener_ = provider_.addListener(platform::guard(alive_.token(), [this] {
    if (std::exchange(providerRefreshPosted_, true)) return;
    Glib::signal_idle().connect_once(platform::guard(alive_.token(), [this] {
      providerRefreshPosted_ = false;
      refreshRowsInPlace();
      rebuildHeader();
    }), Glib::PRIORITY_HIGH_IDLE + 2);
  }));

  _loadFavorites();
  platform::addPostFrameCallback(*this, platform::guard(alive_.token(), [this] {
    if (!(favorites_.loaded() && !favorites_.order().empty())) _loadFavorites();
  }));
}

DesktopServerPanel::~DesktopServerPanel() {
  alive_.reset();
  openTimer_.cancel();
  hideTimer_.cancel();
  holdTimer_.cancel();
  for (auto* row : readyRows_) delete row;
}

const AppLocalizations& DesktopServerPanel::texts() const {
  if (auto* l = L10nX::maybeL10n(*this)) return *l;
  return AppLocalizations::forLocale("en");
}

void DesktopServerPanel::followMotion() {
  // While the panel slides or fades, it is painted from a picture of it.
  layers_->setPanelMoving(slide_->isAnimating() || fade_->isAnimating());
}

double DesktopServerPanel::slideOffset() const {
  return 1.0 - platform::transformCurve(Curve::kEaseOutCubic, slide_->value());
}

void DesktopServerPanel::on_realize() {
  platform::Screen::on_realize();
  // Built once in the window: texts and colours come from the tree above.
  if (!built_) {
    built_ = true;
    buildPanel();
  }
}

// ---- pointer and timers

void DesktopServerPanel::onStripEnter() {
  overStrip_ = true;
  hideTimer_.cancel();
  if (!(startupHold_ && !open_)) _scheduleOpenPanel();
}

void DesktopServerPanel::onStripLeave() {
  overStrip_ = false;
  openTimer_.cancel();
  _scheduleHidePanel();
}

void DesktopServerPanel::onPanelEnter() {
  overPanel_ = true;
  openTimer_.cancel();
  hideTimer_.cancel();
}

void DesktopServerPanel::onPanelLeave() {
  overPanel_ = false;
  _scheduleHidePanel();
}

void DesktopServerPanel::_scheduleOpenPanel() {
  if (startupHold_ && !open_) return;
  openTimer_.cancel();
  openTimer_ = platform::Timer::oneShot(kOpenDelay, platform::guard(alive_.token(), [this] {
                                          if (overStrip_ || overPanel_) _showPanel();
                                        }));
}

void DesktopServerPanel::_showPanel() {
  openTimer_.cancel();
  if (!open_) {
    // A locked list keeps the panel closed; the hide timer stays as it is.
    if (provider_.serverListDisabled()) return;
    open_ = true;
    closing_ = false;
    expandedKey_.reset();
    // The round that opens the panel shows its frame, header and the
    // countries shown before; the first frame lays out and styles all of
    // them, and the second draws the panel's picture for the slide, so the
    // countries still hidden are shown from the round after those two.
    // (Without frames, an unmapped panel builds them in idle moments.)
    const bool held = get_mapped();
    holdCountries_ = held;
    refreshList();
    holdCountries_ = false;
    panel_->show();
    if (held && countriesPending_) {
      pickerAfterNextFrame(*this, alive_.token(), [this] {
        pickerAfterNextFrame(*this, alive_.token(), [this] {
          if (!open_ || !countriesPending_ || countriesRound_->requested()) return;
          countriesPending_ = false;
          refreshCountries(list_->pendingGroups());
        });
      });
    }
    slide_->setCurve(Curve::kLinear);
    slide_->forward();
    fade_->forward();
    followMotion();
  }
  hideTimer_.cancel();
}

void DesktopServerPanel::_scheduleHidePanel() {
  openTimer_.cancel();
  hideTimer_.cancel();
  hideTimer_ = platform::Timer::oneShot(kHideDelay, platform::guard(alive_.token(), [this] {
                                          if (!overStrip_ && !overPanel_) _hidePanel();
                                        }));
}

void DesktopServerPanel::_hidePanel() {
  if (!open_ || closing_) return;
  closing_ = true;
  slide_->reverse();
  fade_->reverse();
  followMotion();
  // Without frames (an unmapped window) the slide never runs: close at once.
  if (!get_mapped()) slide_->setValue(0), fade_->setValue(0), closing_ = false, open_ = false, panel_->hide();
}

void DesktopServerPanel::onHeaderRequest(const ServerSelectionRequestEvent& event) {
  if (event.source != kHeaderSource) return;
  startupHold_ = false;
  holdTimer_.cancel();
  _showPanel();
}

// ---- building

void DesktopServerPanel::buildPanel() {
  const Gtk::Widget& ctx = *this;
  const bool dark = Tokens::isDark(ctx);
  auto* frame = pickerHBox();
  // The frosted surface: the card colour, translucent over the blurred home
  // view the panel paints under it (see on_draw), with a thin left border;
  // the shadow is drawn on the home view beside it.
  frame->pack_start(*hairline(panelBorder()), Gtk::PACK_SHRINK);
  surface_ = Gtk::manage(new DecoratedBox(
      {PremiumServerPicker::pickerSurfaceColorOf(ctx).withOpacity(kSurfaceOpacity), std::nullopt, 0, std::nullopt, 0},
      Gtk::ORIENTATION_VERTICAL, 0));
  frame->pack_start(*surface_, Gtk::PACK_EXPAND_WIDGET);
  panel_->add(*frame);

  headerSlot_ = pickerVBox();
  headerSlot_->set_margin_start(12);
  headerSlot_->set_margin_end(8);
  headerSlot_->set_margin_top(16);
  headerSlot_->set_margin_bottom(8);
  surface_->pack_start(*headerSlot_, Gtk::PACK_SHRINK);
  rebuildHeader();

  searchReveal_ = Gtk::manage(new Gtk::Revealer());
  searchReveal_->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  searchReveal_->set_transition_duration(kSearchReveal.count());
  surface_->pack_start(*searchReveal_, Gtk::PACK_SHRINK);

  scroller_ = Gtk::manage(new Gtk::ScrolledWindow());
  scroller_->set_name(kListName);
  scroller_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_->set_overlay_scrolling(true);
  listBox_ = pickerVBox();
  listBox_->signal_size_allocate().connect([this](Gtk::Allocation&) {
    platform::AliveToken alive = alive_.token();
    Glib::signal_idle().connect_once([this, alive] {
      if (!alive.expired()) countries_->updateMapped();
    });
  });
  // The list and its column of countries draw nothing of their own: a
  // country added at the end, or a row opened, grows them, and GTK would
  // draw all of the list again for it. What moves or shows inside them is
  // redrawn by its own widgets.
  listBox_->set_redraw_on_allocate(false);
  listBox_->set_margin_start(8);
  listBox_->set_margin_end(8);
  listBox_->set_margin_bottom(12);
  auto* viewport = Gtk::manage(new PanelListViewport(*scroller_, *layers_));
  viewport->add(*listBox_);
  viewport->show();
  scroller_->add(*viewport);
  scroller_->get_vadjustment()->signal_value_changed().connect([this] { onListScrolled(); });
  scroller_->get_vadjustment()->signal_changed().connect([this] { onListScrolled(); });
  surface_->pack_start(*scroller_, Gtk::PACK_EXPAND_WIDGET);

  // Empty states.
  noServers_ = pickerNoticeBox(ctx, 12, "cloud_off", 40, texts().noServersAvailable(), 13.5);
  noServers_->set_name(kNoServersName);
  noServers_->set_valign(Gtk::ALIGN_CENTER);
  noServers_->set_margin_top(80);
  listBox_->pack_start(*noServers_, Gtk::PACK_SHRINK);
  noMatch_ = pickerNoticeBox(ctx, 10, "search_off", 40, texts().noServersMatchSearch(), 13.5);
  noMatch_->set_name(kNoMatchName);
  noMatch_->set_margin_top(80);
  clearSearch_ = pickerClearSearchLink(texts().clearSearch(), 13.5, kClearSearchName,
                                       platform::guard(alive_.token(), [this] { clearSearch(); }));
  noMatch_->pack_start(*clearSearch_, Gtk::PACK_SHRINK);
  listBox_->pack_start(*noMatch_, Gtk::PACK_SHRINK);

  favRows_ = std::make_unique<PickerFavoriteRows>(
      ctx, texts().favorites(), kFavoritesName, *cells_,
      platform::guard(alive_.token(), [this](int from, int to) { _onFavoriteReorder(from, to); }));
  listBox_->pack_start(favRows_->section(), Gtk::PACK_SHRINK);

  allLabel_ = PremiumServerPicker::serverPickerSectionLabel(ctx, texts().allServers());
  listBox_->pack_start(*allLabel_, Gtk::PACK_SHRINK);
  countries_ = Gtk::manage(new PickerCountryColumn(6, [this] {
    // Half a page above the view and one below it.
    auto adj = scroller_->get_vadjustment();
    const double base = listBox_->get_allocation().get_y();
    return std::pair(base + adj->get_value() - adj->get_page_size() / 2,
                     base + adj->get_value() + 1.5 * adj->get_page_size());
  }));
  countries_->set_redraw_on_allocate(false);
  listBox_->pack_start(*countries_, Gtk::PACK_SHRINK);
  countriesRound_ = std::make_unique<PickerNextRound>(*countries_, alive_.token(), [this] {
    if (!countriesPending_) return;
    countriesPending_ = false;
    refreshCountries(list_->pendingGroups());
  });

  auto* footer = pickerHBox(8);
  footer->set_name(kFooterName);
  footer->set_margin_start(16);
  footer->set_margin_end(16);
  footer->set_margin_top(8);
  footer->set_margin_bottom(12);
  footer->pack_start(*Gtk::manage(new KitIcon("info", Tokens::textTertiary(dark), 16)), Gtk::PACK_SHRINK);
  auto* hint = pickerLabel(texts().hoverRightEdge(), 11.5, 500, Tokens::textTertiary(dark), false);
  hint->set_line_wrap(true);
  hint->set_single_line_mode(false);
  hint->set_max_width_chars(1);  // wraps at the panel's width instead of widening it
  footer->pack_start(*hint, Gtk::PACK_EXPAND_WIDGET);
  surface_->pack_end(*footer, Gtk::PACK_SHRINK);

  frame->show_all();
  refreshList();
}

void DesktopServerPanel::rebuildHeader() {
  if (!built_) return;
  const std::size_t count = ServerPickerController::countAvailableServers(inputs_.servers);
  const auto badge = _activeServerBadgeInfo();
  const std::string signature = std::to_string(count) + "|" + (badge ? badge->label : "-") + "|" + std::string(texts().localeName());
  if (!pickerRenewSlot(*headerSlot_, headerSignature_, signature)) return;
  const Gtk::Widget& ctx = *this;
  auto* globe = Gtk::manage(new DecoratedBox(
      {PremiumServerPicker::pickerCardColorOf(ctx), PremiumServerPicker::pickerBorderColorOf(ctx), 1, std::nullopt, 10}));
  globe->set_size_request(30, 30);
  globe->set_center_widget(*Gtk::manage(new KitIcon("public", Tokens::kBrandYellow, 18)));
  globe->set_valign(Gtk::ALIGN_CENTER);
  ServerPickerHeaderFields fields;
  fields.title = texts().serverLocations();
  fields.titleStyle.size = 14;
  fields.titleStyle.weight = 700;
  fields.titleStyle.color = PremiumServerPicker::pickerTitleColorOf(ctx);
  fields.leading = globe;
  fields.leadingGap = 8;
  fields.actionsLeadingGap = 6;
  fields.availableCount = count;
  fields.activeServer = badge;
  fields.activeServerGap = 6;
  auto* toggle = PremiumServerPicker::serverPickerIconButton(ctx, "search",
                                                            platform::guard(alive_.token(), [this] { toggleSearch(); }),
                                                            texts().searchServers());
  toggle->set_name(kSearchToggleName);
  fields.actions = {toggle};
  auto* header = Gtk::manage(new ServerPickerHeader(ctx, std::move(fields)));
  headerSlot_->pack_start(*header, Gtk::PACK_SHRINK);
  headerSlot_->show_all();
}

std::optional<ActiveServerBadgeInfo> DesktopServerPanel::_activeServerBadgeInfo() const {
  std::optional<std::string> id;
  if (inputs_.selectedServer) id = inputs_.selectedServer->id;
  const bool session = inputs_.connected || ServerPickerController::isVpnSessionActive(inputs_.vpnState);
  return ServerPickerController::resolveActiveServerBadge(id, inputs_.servers, session);
}

void DesktopServerPanel::setInputs(DesktopServerPanelInputs inputs) {
  inputs.servers = withoutRepeatedIds(inputs.servers);
  const bool newList = inputs.servers.size() != inputs_.servers.size() ||
                       !std::equal(inputs.servers.begin(), inputs.servers.end(), inputs_.servers.begin());
  inputs_ = std::move(inputs);
  if (newList) {
    index_ = ServerSearchIndex(inputs_.servers);
    if (!favorites_.loaded() || favorites_.order().empty()) _loadFavorites();
  }
  rebuildHeader();
  if (newList) refreshList();
  else refreshRowsInPlace();
}

// ---- search

void DesktopServerPanel::toggleSearch() {
  if (!built_) return;
  searchShown_ = !searchShown_;
  if (searchShown_ && !search_) {
    search_ = PremiumServerPicker::searchField(*this, query_.text(), texts().searchServersHint(),
                                               platform::guard(alive_.token(), [this](const std::string& text) {
                                                 setQuery(text);
                                               }));
    search_->set_margin_start(12);
    search_->set_margin_end(12);
    search_->set_margin_bottom(8);
    searchReveal_->add(*search_);
    search_->show_all();
  }
  searchReveal_->set_reveal_child(searchShown_);
  if (searchShown_) {
    platform::addPostFrameCallback(*this, platform::guard(alive_.token(), [this] {
      if (search_ && searchShown_) search_->entry().grab_focus();
    }));
  }
}

void DesktopServerPanel::setQuery(const std::string& query) {
  if (query_.set(query)) refreshList();
}

void DesktopServerPanel::clearSearch() {
  if (search_) search_->entry().set_text("");
  setQuery("");
}

// ---- list

void DesktopServerPanel::refreshList() {
  if (!built_) return;
  // A tap, a favourite or a reopening keeps the search: its result and
  // grouping over thousands of servers are worked out once per search.
  const auto shown = index_.search(query_.text());
  const bool none = inputs_.servers.empty();
  const bool noMatch = !none && shown->rows().empty();
  noServers_->set_visible(none);
  noMatch_->set_visible(noMatch);
  clearSearch_->set_visible(noMatch && !query_.empty());
  allLabel_->set_visible(!none && !noMatch);
  countries_->set_visible(!none && !noMatch);
  refreshFavorites(shown->rowsAmong(favorites_.order()));
  refreshCountries(*index_.searchGroups(query_.text()));
}

PickerServerState DesktopServerPanel::serverState(const VpnServerRow& s) const {
  const bool selected = inputs_.selectedServer && inputs_.selectedServer->id == s->id;
  std::optional<std::string> target = provider_.switchingTargetId();
  if (!target) target = provider_.pendingSwitchTargetServerId();
  PickerServerState st;
  st.connectedHere = inputs_.connected && selected;
  st.paused = inputs_.vpnState == VpnStage::paused;
  st.switchingHere = target && *target == s->id;
  st.connectingHere = target ? st.switchingHere : (inputs_.connecting && selected);
  st.disabled = provider_.serverListDisabled() || !s->isActive ||
                (inputs_.connecting && !stateAllowsConnectingLock(inputs_.vpnState));
  st.enabled = !st.disabled;
  st.favorite = favorites_.contains(s->id);
  return st;
}

void DesktopServerPanel::refreshFavorites(const std::unordered_map<std::string, VpnServerRow>& byId) {
  const std::size_t shown = favRows_->show(favorites_.order(), byId);
  favRows_->section().set_visible(shown > 0 && countries_->get_visible());
}

// ---- favourites

void DesktopServerPanel::applyFavorites(std::vector<std::string> ids) {
  favorites_.assign(std::move(ids), true);
  refreshList();
}

void DesktopServerPanel::_loadFavorites() {
  // A refusal shows no favourites.
  StoredFavoritesRule rule;
  rule.dropRepeats = true;
  platform::spawn(
      loadStoredFavorites(favorites_, alive_.token(), rule, [] { return true; }, [this] { refreshList(); }));
}

void DesktopServerPanel::_toggleFavorite(const VpnServerRow& server) {
  platform::spawn(toggleStoredFavorite(favorites_, server->id, alive_.token(), [] { return true; },
                                       [this](bool added) {
                                         refreshList();
                                         showNotice(added);
                                       }));
}

void DesktopServerPanel::showNotice(bool added) {
  auto* overlay = platform::Overlay::maybeOf(*this);
  if (!overlay) return;
  const Gtk::Widget& ctx = *this;
  auto* content = pickerHBox(10);
  content->pack_start(*Gtk::manage(new KitIcon(added ? "star" : "star_border", Tokens::kBrandYellow, 18)),
                      Gtk::PACK_SHRINK);
  content->pack_start(*pickerLabel(added ? texts().addedToFavorites() : texts().removedFromFavorites(), 13.5, 600,
                                   Tokens::textPrimary(ctx)),
                      Gtk::PACK_EXPAND_WIDGET);
  content->show_all();
  platform::SnackBarOptions options;
  options.message = added ? texts().addedToFavorites() : texts().removedFromFavorites();
  options.duration = kNoticeDuration;
  options.content = content;
  overlay->showSnackBar(std::move(options));
}

void DesktopServerPanel::onFavoritesUpdated(const FavoritesUpdatedEvent& event) {
  if (favorites_.holds(event.favoriteServerIds)) return;
  applyFavorites(event.favoriteServerIds);
}

void DesktopServerPanel::_onFavoriteReorder(int oldIndex, int newIndex) {
  const std::vector<std::string> shown = favRows_ ? favRows_->shownIds() : std::vector<std::string>{};
  std::optional<std::vector<std::string>> stored = favorites_.reordered(shown, oldIndex, newIndex);
  if (!stored) return;
  favorites_.assign(*stored, false);
  platform::spawn(saveFavoriteOrder(std::move(*stored)));
  // The list already shows the move; the rows get their new indices once
  // the drag's own event handling is over.
  if (!rebuildQueued_) {
    rebuildQueued_ = true;
    platform::AliveToken alive = alive_.token();
    Glib::signal_idle().connect_once([this, alive] {
      if (alive.expired()) return;
      rebuildQueued_ = false;
      favRows_->clear();
      refreshList();
    });
  }
}

}  // namespace nelvo
