#include "ui/server_picker/server_selection_bottom_sheet.h"

#include "ui/server_picker/server_selection_bottom_sheet_items.h"

#include <glibmm/main.h>
#include <gtkmm/spinner.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <cstdint>

#include "app_services.h"
#include "core/error_handling/error_catalog.h"
#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/favorites/app_cache_service.h"
#include "core/services/cache/standardized_server_list_cache_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/app_logger.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"
#include "platform/ui/animation_controller.h"
#include "platform/ui/overlay.h"
#include "platform/ui/pull_to_refresh.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_layout.h"
#include "ui/server_picker/picker_build_budget.h"
#include "ui/server_picker/picker_country_card.h"
#include "ui/server_picker/picker_country_list.h"
#include "ui/server_picker/picker_server_cells.h"
#include "ui/server_picker/picker_tile_grid.h"
#include "ui/server_picker/server_favorites.h"
#include "ui/server_picker/server_picker_tile.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {

using Tokens = PremiumUiTokens;
using platform::AnimationController;
using platform::Curve;

namespace {

// Tiles a grid builds in one free moment of the loop while it catches up.
constexpr int kTilesPerIdle = 4;
// Grid rows kept beyond the visible part of the list, above and below.
constexpr int kSheetSpareRows = 2;
// The share of the window the sheet's list pads its sides with.
constexpr int kSheetSidePadding = 16;


Gtk::Label* wrappedLabel(const std::string& text, double size, int weight, Color color) {
  auto* label = pickerLabel(text, size, weight, color, false);
  label->set_line_wrap(true);
  label->set_single_line_mode(false);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_xalign(0.5);
  label->set_max_width_chars(1);  // wraps at the sheet's width instead of widening it
  return label;
}

// The empty body's retry: the refresh's own failures end in its loading flag.
platform::Task<void> runRetry(std::function<platform::Task<void>(SheetReplaceList, SheetSetLoading)> action,
                              SheetReplaceList replace, SheetSetLoading setLoading) {
  try {
    auto task = action(std::move(replace), std::move(setLoading));
    co_await std::move(task);
  } catch (...) {
    // The refresh reports its own failure by ending the loading flag; the retry stays offered.
  }
}

}  // namespace

// ---- construction

ServerSelectionBottomSheet::ServerSelectionBottomSheet(ServerSelectionBottomSheetInputs inputs)
    : platform::Screen(kName), inputs_(std::move(inputs)) {
  currentServerList_ = ServerPickerController::orderAvailableFirst(inputs_.servers);
  index_ = ServerSearchIndex(currentServerList_);
  isCurrentlyLoading_ = inputs_.isLoading;
  vpnStage_ = inputs_.vpnState;
  tabIndex_ = inputs_.openFavorites ? 0 : 1;

  PickerServerCellsConfig cells;
  cells.context = this;
  cells.alive = alive_.token();
  cells.texts = [this]() -> const AppLocalizations& { return texts(); };
  cells.state = [this](const VpnServerRow& server) {
    const ServerRowFlags f = _computeServerFlags(flagInputs(), *server);
    PickerServerState st;
    st.connectedHere = f.connectedHere;
    st.connectingHere = f.connectingHere;
    st.disabled = f.disabled;
    st.enabled = f.enabled;
    st.favorite = favorites_.contains(server->id);
    return st;
  };
  cells.onTap = [this](const VpnServerRow& server) { _handleServerTap(server, true); };
  cells.onFavorite = [this](const VpnServerRow& server) { _toggleFavorite(server); };
  cells_ = std::make_unique<PickerServerCells>(std::move(cells));
  list_ = std::make_unique<PickerCountryList<GroupItem>>(countryFactory());

  subscribe();
  _loadFavorites();
  platform::AliveToken alive = alive_.token();
  platform::addPostFrameCallback(*this, platform::guard(alive, [this] {
    if (!isOpen()) return;
    _hydrateServersIfNeeded();
    if (inputs_.focusSearch) {
      focusTimer_ = platform::Timer::oneShot(kFocusDelay, platform::guard(alive_.token(), [this] {
                                               if (isOpen() && search_) search_->entry().grab_focus();
                                             }));
    }
  }));
  signal_realize().connect(platform::guard(alive_.token(), [this] {
    if (built_) return;
    built_ = true;
    buildHeader();
    rebuildHeaderLine();
    // Opening over a long list is spread over the frames of the sheet's
    // slide: the first shows the title line, the search box and tabs come
    // in the next, then the list's frame, then its rows, each step when the
    // frame before it has been painted.
    afterNextFrame([this] {
      buildControls();
      afterNextFrame([this] {
        buildBody();
        loading_->hide();
        empty_->hide();
        emptyTab_->hide();
        pull_->hide();
        afterNextFrame([this] {
          listShown_ = true;
          refresh();
        });
      });
    });
  }));
}

void ServerSelectionBottomSheet::afterNextFrame(std::function<void()> step) {
  platform::AliveToken alive = alive_.token();
  platform::addPostFrameCallback(*this, [this, alive, step = std::move(step)] {
    if (alive.expired() || !isOpen()) return;
    // In a round of the main loop of its own: not in the one that painted.
    Glib::signal_idle().connect_once([this, alive, step] {
      if (alive.expired() || !isOpen()) return;
      step();
      Glib::signal_idle().connect_once([this, alive] {
        if (!alive.expired() && isOpen()) measureAhead();
      });
    });
  });
}

void ServerSelectionBottomSheet::measureAhead() {
  // The parts a step added are measured in a free round of the loop before
  // the next frame (their text laid out, their fonts loaded): the frame that
  // shows them finds their sizes for this width kept and only places them.
  const int width = get_allocated_width();
  if (width <= 1 || !get_mapped()) return;
  int minimum = 0, natural = 0;
  get_preferred_width(minimum, natural);
  get_preferred_height_for_width(width, minimum, natural);
}

ServerSelectionBottomSheet::~ServerSelectionBottomSheet() {
  alive_.reset();
  debounce_.cancel();
  focusTimer_.cancel();
}

const AppLocalizations& ServerSelectionBottomSheet::texts() const {
  if (auto* l = L10nX::maybeL10n(*this)) return *l;
  return AppLocalizations::forLocale("en");
}

void ServerSelectionBottomSheet::subscribe() {
  platform::AliveToken alive = alive_.token();
  auto& bus = AppServices::current().eventBus();
  subscriptions_.push_back(bus.subscribeToType<ServerListUpdatedEvent>(
      platform::guard(alive, [this](const ServerListUpdatedEvent& event) {
        if (!isOpen()) return;
        try {
          VpnServerRows cached = AppServices::current().serverListCache().cachedServerList();
          if (!cached.empty()) _updateServerList(cached);
          else if (!event.servers.empty()) platform::spawn(listUpdatedTask(this, alive_.token()));
        } catch (...) {
          // The sheet keeps the rows it shows; the next list update redraws them.
        }
        _setLoading(false);
      })));
  try {
    subscriptions_.push_back(AppServices::current().serverListCache().serverListStream().listen(
        platform::guard(alive, [this](const VpnServerRows& rows) {
          if (!isOpen() || rows.empty()) return;
          platform::addPostFrameCallback(*this, platform::guard(alive_.token(), [this, rows] {
                                           if (isOpen()) _updateServerList(rows);
                                         }));
        })));
  } catch (...) {
    // Without the stream the sheet still follows the list through the bus event above.
  }
  subscriptions_.push_back(bus.subscribeToType<ActionStartedEvent>(
      platform::guard(alive, [this](const ActionStartedEvent&) { _setLoading(true); })));
  subscriptions_.push_back(bus.subscribeToType<ActionCompletedEvent>(
      platform::guard(alive, [this](const ActionCompletedEvent&) { _setLoading(false); })));
  // Each stage the store announces, also one that did not move; commits of
  // the flags, the server or the counters are none.
  VpnConnectionStateStore& connection = AppServices::current().connectionStateStore();
  auto seenStages = std::make_shared<std::uint64_t>(connection.snapshot().stageAnnouncements);
  subscriptions_.push_back(connection.stream().listen(
      platform::guard(alive, [this, seenStages](const VpnConnectionSnapshot& snapshot) {
        if (snapshot.stageAnnouncements == *seenStages) return;
        *seenStages = snapshot.stageAnnouncements;
        if (!isOpen()) return;
        vpnStage_ = snapshot.stage;
        rebuildHeaderLine();
        refresh();
      })));
  subscriptions_.push_back(bus.subscribeToType<VpnServerSwitchStartedEvent>(
      platform::guard(alive, [this](const VpnServerSwitchStartedEvent& e) {
        if (!isOpen()) return;
        const bool mask = inputs_.screenState && inputs_.screenState->switchingMaskActive();
        AppLogger::info("UI.BottomSheet: SwitchStarted from=" + e.from + " to=" + e.to + " name=" + e.toName +
                            " maskActive=" + (mask ? "true" : "false"),
                        kLogCategory);
        refresh();
      })));
  subscriptions_.push_back(bus.subscribeToType<VpnServerSwitchCompletedEvent>(
      platform::guard(alive, [this](const VpnServerSwitchCompletedEvent& e) {
        if (!isOpen()) return;
        const bool success = e.success;
        const std::string newId = e.newServerId.value_or("null");
        platform::addPostFrameCallback(*this, platform::guard(alive_.token(), [this, success, newId] {
          if (!isOpen()) return;
          auto* state = inputs_.screenState;
          const auto flag = [state] { return state && state->switchingMaskActive() ? "true" : "false"; };
          AppLogger::info(std::string("UI.BottomSheet: SwitchCompleted success=") + (success ? "true" : "false") +
                              " newServerId=" + newId + " maskActive(before)=" + flag(),
                          kLogCategory);
          try {
            if (state) state->clearSwitchingMask();
          } catch (...) {
            // A screen listener failing on the news leaves the mask to the switch's own end.
          }
          AppLogger::info(std::string("UI.BottomSheet: SwitchCompleted post-clear maskActive=") + flag(), kLogCategory);
          refresh();
        }));
      })));
  subscriptions_.push_back(bus.subscribeToType<FavoritesUpdatedEvent>(
      platform::guard(alive, [this](const FavoritesUpdatedEvent& e) {
        if (!isOpen()) return;
        const std::set<std::string> set(e.favoriteServerIds.begin(), e.favoriteServerIds.end());
        if (set == favorites_.set() && e.favoriteServerIds == favorites_.order()) return;
        favorites_.assign(e.favoriteServerIds, false);
        refresh();
      })));
  auto rebuild = [this] {
    if (isOpen()) refresh();
  };
  subscriptions_.push_back(bus.subscribeToType<UserSignedOutEvent>(
      platform::guard(alive, [rebuild](const UserSignedOutEvent&) { rebuild(); })));
  subscriptions_.push_back(bus.subscribeToType<TunnelSessionEstablishedEvent>(
      platform::guard(alive, [rebuild](const TunnelSessionEstablishedEvent&) { rebuild(); })));
  subscriptions_.push_back(bus.subscribeToType<UserAuthenticatedEvent>(
      platform::guard(alive, [rebuild](const UserAuthenticatedEvent&) { rebuild(); })));
  // The VPN service's changes and the screen state's (the list lock) change the rows.
  try {
    if (auto vpn = AppServices::current().unifiedVpnService())
      vpnListener_ = vpn->addListener(platform::guard(alive, [this] {
        if (!isOpen()) return;
        rebuildHeaderLine();
        refresh();
      }));
  } catch (...) {
    // Without the VPN service (before start-up ends) the rows keep the disconnected look.
  }
  if (inputs_.screenState)
    providerListener_ = inputs_.screenState->addListener(platform::guard(alive, [rebuild] { rebuild(); }));
}

void ServerSelectionBottomSheet::attachRoute(std::shared_ptr<platform::ModalRoute> route) {
  route_ = route;
  if (route) platform::spawn(waitRouteEnd(this, alive_.token(), std::move(route)));
}

platform::Task<void> ServerSelectionBottomSheet::waitRouteEnd(ServerSelectionBottomSheet* self,
                                                              platform::AliveToken alive,
                                                              std::shared_ptr<platform::ModalRoute> route) {
  auto task = route->result();
  std::any ignored = co_await std::move(task);
  (void)ignored;
  if (!alive.expired()) self->onClosed();
}

void ServerSelectionBottomSheet::close() {
  if (closed_) return;
  onClosed();
  if (route_) {
    if (route_->isOpen()) route_->close();
  } else {
    platform::Overlay::closeModalOf(*this);
  }
}

void ServerSelectionBottomSheet::onClosed() {
  if (closed_ && subscriptions_.empty()) return;
  closed_ = true;
  debounce_.cancel();
  focusTimer_.cancel();
  subscriptions_.clear();
  vpnListener_ = {};
  providerListener_ = {};
  countriesPending_ = false;
  list_->cancelPending();
}

// ---- inputs

void ServerSelectionBottomSheet::update(ServerSelectionBottomSheetInputs inputs) {
  bool changed = false;
  bool sameList = inputs.servers.size() == inputs_.servers.size();
  for (std::size_t i = 0; sameList && i < inputs.servers.size(); ++i) sameList = inputs.servers[i] == inputs_.servers[i];
  const bool loadingChanged = inputs.isLoading != inputs_.isLoading;
  const bool stageChanged = inputs.vpnState != inputs_.vpnState;
  inputs_ = std::move(inputs);
  if (closed_) return;
  if (!sameList) {
    currentServerList_ = ServerPickerController::orderAvailableFirst(inputs_.servers);
    index_ = ServerSearchIndex(currentServerList_);
    changed = true;
  }
  if (loadingChanged) isCurrentlyLoading_ = inputs_.isLoading, changed = true;
  if (stageChanged) vpnStage_ = inputs_.vpnState, changed = true;
  if (!changed) return;
  rebuildHeaderLine();
  refresh();
}

void ServerSelectionBottomSheet::_updateServerList(VpnServerRows servers) {
  if (!isOpen()) return;
  currentServerList_ = ServerPickerController::orderAvailableFirst(servers);
  index_ = ServerSearchIndex(currentServerList_);
  rebuildHeaderLine();
  refresh();
}

void ServerSelectionBottomSheet::_setLoading(bool loading) {
  if (!isOpen()) return;
  isCurrentlyLoading_ = loading;
  refresh();
}

bool ServerSelectionBottomSheet::_isLoadingServersNow() const {
  if (isCurrentlyLoading_ || inputs_.isLoading) return true;
  UnifiedLockService* locks = inputs_.lockService;
  return locks && locks->isOperationActive("load_servers");
}

// ---- header

void ServerSelectionBottomSheet::buildHeader() {
  const Gtk::Widget& ctx = *this;
  auto* decoration = Gtk::manage(new DecoratedBox(PremiumServerPicker::pickerSheetDecoration(ctx),
                                                  Gtk::ORIENTATION_VERTICAL, 0));
  decoration->set_name("sheet_surface");
  pack_start(*decoration, Gtk::PACK_EXPAND_WIDGET);
  decoration->pack_start(*PremiumServerPicker::serverPickerDragHandle(), Gtk::PACK_SHRINK);

  headerLine_ = pickerVBox();
  headerLine_->set_margin_start(kSheetSidePadding);
  headerLine_->set_margin_end(12);
  headerLine_->set_margin_top(4);
  headerLine_->set_margin_bottom(12);
  decoration->pack_start(*headerLine_, Gtk::PACK_SHRINK);
  decoration->show_all();
  surface_ = decoration;
}

void ServerSelectionBottomSheet::buildControls() {
  const Gtk::Widget& ctx = *this;
  auto* decoration = surface_;
  platform::AliveToken alive = alive_.token();
  search_ = MockupPremiumComponents::searchField(
      ctx, "", platform::guard(alive, [this](const std::string& text) { _onSearchChanged(text); }));
  search_->set_margin_start(kSheetSidePadding);
  search_->set_margin_end(kSheetSidePadding);
  search_->set_margin_bottom(10);
  decoration->pack_start(*search_, Gtk::PACK_SHRINK);

  tabs_ = MockupPremiumComponents::segmentedTabs(ctx, platform::guard(alive, [this](int i) { selectTab(i); }),
                                                 tabIndex_);
  tabs_->set_margin_start(kSheetSidePadding);
  tabs_->set_margin_end(kSheetSidePadding);
  tabs_->set_margin_bottom(8);
  decoration->pack_start(*tabs_, Gtk::PACK_SHRINK);

  bodySlot_ = pickerVBox();
  decoration->pack_start(*bodySlot_, Gtk::PACK_EXPAND_WIDGET);
  decoration->show_all();
}

std::optional<std::string> ServerSelectionBottomSheet::badgeServerId() const {
  std::optional<std::string> id;
  try {
    if (auto vpn = AppServices::current().unifiedVpnService()) id = vpn->currentState().serverId;
  } catch (...) {
    id.reset();
  }
  if (!id && inputs_.selectedServer) id = inputs_.selectedServer->id;
  return id;
}

void ServerSelectionBottomSheet::rebuildHeaderLine() {
  if (!built_ || closed_) return;
  const std::size_t count = ServerPickerController::countAvailableServers(currentServerList_);
  const auto badge = ServerPickerController::resolveActiveServerBadge(
      badgeServerId(), currentServerList_, ServerPickerController::isVpnSessionActive(vpnStage_));
  const bool power = vpnStage_ == VpnStage::connected;
  const std::string signature = std::to_string(count) + "|" + (badge ? badge->label : "-") + "|" +
                                (power ? "p" : "") + "|" + std::string(texts().localeName());
  if (signature == headerSignature_) return;
  headerSignature_ = signature;
  for (auto* child : headerLine_->get_children()) delete child;
  const Gtk::Widget& ctx = *this;
  ServerPickerHeaderFields fields;
  fields.title = texts().chooseLocation();
  fields.titleStyle.size = 18;
  fields.titleStyle.weight = 700;
  fields.titleStyle.color = PremiumServerPicker::pickerTitleColorOf(ctx);
  fields.availableCount = count;
  fields.activeServer = badge;
  fields.activeServerGap = kBadgeGap;
  platform::AliveToken alive = alive_.token();
  if (power) {
    auto* button = PremiumServerPicker::serverPickerIconButton(ctx, "power", platform::guard(alive, [this] {
                                                                  auto disconnect = inputs_.onDisconnect;
                                                                  close();
                                                                  if (disconnect) disconnect();
                                                                }),
                                                                texts().disconnect());
    button->set_name(kPowerButtonName);
    fields.actions.push_back(button);
  }
  fields.actions.push_back(PremiumServerPicker::serverPickerCloseButton(ctx, platform::guard(alive, [this] { close(); })));
  auto* header = Gtk::manage(new ServerPickerHeader(ctx, std::move(fields)));
  headerLine_->pack_start(*header, Gtk::PACK_SHRINK);
  headerLine_->show_all();
}

// ---- body

void ServerSelectionBottomSheet::buildBody() {
  const Gtk::Widget& ctx = *this;
  const bool dark = Tokens::isDark(ctx);
  platform::AliveToken alive = alive_.token();
  {
    auto* box = pickerVBox(14);
    box->set_name(kLoadingName);
    box->set_valign(Gtk::ALIGN_CENTER);
    box->set_vexpand(true);
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_size_request(32, 32);
    spinner->start();
    box->pack_start(*spinner, Gtk::PACK_SHRINK);
    box->pack_start(*wrappedLabel(texts().loadingServers(), 14, 500, Tokens::textSecondary(dark)), Gtk::PACK_SHRINK);
    loading_ = box;
    bodySlot_->pack_start(*box, Gtk::PACK_EXPAND_WIDGET);
  }
  {
    auto* box = pickerVBox(14);
    box->set_name(kEmptyName);
    box->set_valign(Gtk::ALIGN_CENTER);
    box->set_vexpand(true);
    box->set_margin_start(24);
    box->set_margin_end(24);
    box->pack_start(*Gtk::manage(new KitIcon("cloud_off", Tokens::textTertiary(dark), 48)), Gtk::PACK_SHRINK);
    box->pack_start(*wrappedLabel(texts().noServersAvailable(), 14, 500, Tokens::textSecondary(dark)),
                    Gtk::PACK_SHRINK);
    auto* fill = Gtk::manage(new DecoratedBox({Tokens::kBrandYellow, std::nullopt, 0, std::nullopt, 12}));
    auto* text = pickerLabel(texts().retry(), 14, 700, Tokens::kOnBrandYellow, false);
    fill->pack_start(*text, Gtk::PACK_EXPAND_WIDGET, 24);
    fill->set_size_request(-1, 44);
    auto* retry = Gtk::manage(new ClickableWidget(fill, platform::guard(alive, [this] {
      _setLoading(true);
      if (inputs_.onRefresh) {
        SheetReplaceList replace = platform::guard(alive_.token(), [this](VpnServerRows rows) { _updateServerList(rows); });
        SheetSetLoading setLoading = platform::guard(alive_.token(), [this](bool on) { _setLoading(on); });
        platform::spawn(runRetry(inputs_.onRefresh, std::move(replace), std::move(setLoading)));
      }
    })));
    retry->set_name(kRetryName);
    retry->set_halign(Gtk::ALIGN_CENTER);
    box->pack_start(*retry, Gtk::PACK_SHRINK);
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
  scroller_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_ALWAYS);
  scroller_->set_overlay_scrolling(true);
  listBox_ = pickerVBox();
  listBox_->set_margin_start(kSheetSidePadding);
  listBox_->set_margin_end(kSheetSidePadding);
  listBox_->set_margin_bottom(16);
  scroller_->add(*listBox_);
  // The adjustment may still change while the widgets go: the alive token
  // keeps that from reaching the members already gone.
  scroller_->get_vadjustment()->signal_value_changed().connect(platform::guard(alive, [this] { onScrolled(); }));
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
  pull_ = Gtk::manage(new platform::PullToRefresh(
      scroller_, [this, alive]() { return refreshTask(this, alive); }, options));
  bodySlot_->pack_start(*pull_, Gtk::PACK_EXPAND_WIDGET);
  bodySlot_->show_all();
}

void ServerSelectionBottomSheet::refresh() {
  if (!built_ || !listShown_ || closed_) return;
  ++listBuilds_;
  const bool hasList = !currentServerList_.empty();
  const bool loading = !hasList && _isLoadingServersNow();
  loading_->set_visible(loading);
  empty_->set_visible(!hasList && !loading);
  if (!hasList) {
    pull_->hide();
    emptyTab_->hide();
    recommended_.reset();
    return;
  }
  const gint64 start = g_get_monotonic_time();
  const auto shown = index_.search(query_);
  const VpnServerRows& filtered = shown->rows;
  VpnServerRows rows;
  VpnServerRow recommended;
  // Whether any row is left besides the recommended server.
  bool more = false;
  if (tabIndex_ == 0) {
    std::unordered_map<std::string, VpnServerRow> byId;
    if (!favorites_.order().empty())
      for (const auto& row : filtered)
        if (favorites_.contains(row->id)) byId.emplace(row->id, row);
    for (const auto& id : favorites_.order())
      if (auto it = byId.find(id); it != byId.end()) rows.push_back(it->second);
    more = !rows.empty();
  } else if (!filtered.empty()) {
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
  const bool cardBuilt = placeRecommended(recommended);
  allLabel_->set_visible(recommended && more);
  favoritesLabel_->set_visible(tabIndex_ == 0);
  gap_->set_visible(!more);
  favoritesGrid_->set_visible(tabIndex_ == 0 && more);
  if (tabIndex_ == 0) favoritesGrid_->setServers(rows);
  else if (!favoritesGrid_->servers().empty()) favoritesGrid_->setServers({});
  countries_->set_visible(tabIndex_ == 1 && more);
  if (tabIndex_ == 1) {
    const auto groups = index_.searchGroups(query_, recommended->id);
    // A new recommended card takes this frame's building time.
    refreshCountries(*groups, start, !cardBuilt);
  }
}

bool ServerSelectionBottomSheet::placeRecommended(const VpnServerRow& server) {
  const std::string signature = server ? cells_->tileSignature(server) : std::string();
  if (signature == recommendedSignature_ && (recommendedCard_ != nullptr) == static_cast<bool>(server)) return false;
  recommendedSignature_ = signature;
  // Another server, or the same one changed, is shown by the card in place.
  if (server && recommendedCard_ && cells_->refillTile(*recommendedCard_, server)) return false;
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
  if (favorites) text = !favorites_.set().empty() && searching ? texts().noFavoritesMatchSearch() : texts().noFavoriteServersYet();
  else text = searching ? texts().noServersMatchSearch() : texts().noServersAvailable();
  const std::string signature = text + (favorites ? "|f" : "|a") + (searching ? "|s" : "");
  if (signature == emptyTabSignature_) return;
  emptyTabSignature_ = signature;
  for (auto* child : emptyTab_->get_children()) delete child;
  const bool dark = Tokens::isDark(*this);
  // The gap is 12 % of the window's height.
  int windowHeight = 842;
  if (auto* top = get_toplevel(); top && top->get_is_toplevel() && top->get_allocated_height() > 1)
    windowHeight = top->get_allocated_height();
  auto* gap = Gtk::manage(new Gtk::Box());
  gap->set_size_request(-1, static_cast<int>(std::lround(0.12 * windowHeight)));
  emptyTab_->pack_start(*gap, Gtk::PACK_SHRINK);
  emptyTab_->pack_start(*Gtk::manage(new KitIcon(favorites ? "favorite_border" : "search_off",
                                                 Tokens::textTertiary(dark), 44)),
                        Gtk::PACK_SHRINK);
  auto* label = wrappedLabel(text, 14, 500, Tokens::textSecondary(dark));
  label->set_name(kEmptyTabTextName);
  emptyTab_->pack_start(*label, Gtk::PACK_SHRINK);
  if (searching) {
    auto* link = pickerLabel(texts().clearSearch(), 14, 600, Tokens::kBrandYellow, false);
    auto* box = pickerHBox();
    box->set_border_width(4);
    box->pack_start(*link, Gtk::PACK_SHRINK, 6);
    auto* clear = Gtk::manage(new ClickableWidget(box, platform::guard(alive_.token(), [this] { clearSearch(); })));
    clear->set_name(kClearSearchName);
    clear->set_halign(Gtk::ALIGN_CENTER);
    emptyTab_->pack_start(*clear, Gtk::PACK_SHRINK);
  }
  emptyTab_->show_all();
}

// ---- tiles

PickerTileGridHost ServerSelectionBottomSheet::tileGridHost() {
  PickerTileGridHost host;
  host.scroller = [this] { return scroller_; };
  host.list = [this]() -> Gtk::Widget* { return listBox_; };
  host.fallbackWidth = [this] { return get_allocated_width() - 2 * kSheetSidePadding; };
  host.makeTile = [this](const VpnServerRow& server) { return cells_->makeTile(server, false); };
  host.signature = [this](const VpnServerRow& server) { return cells_->tileSignature(server); };
  host.refillTile = [this](Gtk::Widget& tile, const VpnServerRow& server) { return cells_->refillTile(tile, server); };
  host.tileHeight = kTileHeight;
  host.spareRows = kSheetSpareRows;
  host.tilesPerIdle = kTilesPerIdle;
  return host;
}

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

// ---- actions

void ServerSelectionBottomSheet::selectTab(int index) {
  if (closed_ || index == tabIndex_) return;
  tabIndex_ = index;
  if (tabs_ && tabs_->selectedIndex() != index) tabs_->setSelectedIndex(index);
  refresh();
}

void ServerSelectionBottomSheet::tapGroup(const std::string& groupKey) {
  if (closed_) return;
  expandedKey_ = ServerPickerController::toggleExpandedCountryKey(expandedKey_, groupKey);
  refresh();
  if (expandedKey_ && *expandedKey_ == groupKey) {
    platform::AliveToken alive = alive_.token();
    sectionKeys_.reveal(groupKey, [alive, this] { return !alive.expired() && isOpen(); });
  }
}

void ServerSelectionBottomSheet::_onSearchChanged(const std::string&) {
  if (closed_) return;
  debounce_.cancel();
  debounce_ = platform::Timer::oneShot(kSearchDebounce, platform::guard(alive_.token(), [this] {
                                         if (!isOpen() || !search_) return;
                                         query_ = search_->entry().get_text();
                                         refresh();
                                       }));
}

void ServerSelectionBottomSheet::clearSearch() {
  if (closed_) return;
  debounce_.cancel();
  if (search_) search_->entry().set_text("");
  debounce_.cancel();
  query_.clear();
  refresh();
}

void ServerSelectionBottomSheet::_handleServerTap(const VpnServerRow& server, bool enabled) {
  if (inputs_.onServerTap) inputs_.onServerTap(std::chrono::system_clock::now());
  if (!server->isActive || !enabled || closed_) return;
  if (flagInputs().connectionState == VpnConnectionState::disconnected) {
    if (inputs_.lockService) inputs_.lockService->releaseCategoryLocks(OperationCategory::connection);
  }
  auto handler = inputs_.onServerSelected;
  close();
  if (handler) platform::spawn(tapTask(this, alive_.token(), std::move(handler), server));
}

platform::Task<void> ServerSelectionBottomSheet::tapTask(ServerSelectionBottomSheet*, platform::AliveToken,
                                                         std::function<platform::Task<void>(VpnServerRow)> handler,
                                                         VpnServerRow server) {
  try {
    auto task = handler(server);
    co_await std::move(task);
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("UI.BottomSheet: selection handler failed: ") + e.what(), kLogCategory);
  } catch (...) {
    AppLogger::warning("UI.BottomSheet: selection handler failed", kLogCategory);
  }
}

void ServerSelectionBottomSheet::_loadFavorites() { platform::spawn(loadFavoritesTask(this, alive_.token())); }

platform::Task<void> ServerSelectionBottomSheet::loadFavoritesTask(ServerSelectionBottomSheet* self,
                                                                   platform::AliveToken alive) {
  auto task = readStoredFavorites();
  StoredFavorites stored = co_await std::move(task);
  // A refusal or a failure keeps what the sheet shows.
  if (!stored.answered || stored.refused) co_return;
  if (alive.expired() || !self->isOpen() || self->favorites_.loaded()) co_return;
  self->favorites_.assign(std::move(stored.ids), false);
  self->refresh();
}

void ServerSelectionBottomSheet::_toggleFavorite(const VpnServerRow& server) {
  if (closed_) return;
  platform::spawn(toggleFavoriteTask(this, alive_.token(), server->id));
}

platform::Task<void> ServerSelectionBottomSheet::toggleFavoriteTask(ServerSelectionBottomSheet* self,
                                                                    platform::AliveToken alive, std::string id) {
  const bool wasFavorite = self->favorites_.contains(id);
  auto store = storeFavoriteChange(id, !wasFavorite);
  const bool ok = co_await std::move(store);
  // A store that refused the change keeps its list as the truth: nothing changes here.
  if (alive.expired() || !ok || !self->isOpen()) co_return;
  self->favorites_.applyChange(id, !wasFavorite);
  self->refresh();
  self->showFavoriteNotice(!wasFavorite);
}

void ServerSelectionBottomSheet::showFavoriteNotice(bool added) {
  auto* overlay = platform::Overlay::maybeOf(*this);
  if (!overlay) return;
  platform::SnackBarOptions options;
  options.message = added ? texts().addedToFavorites() : texts().removedFromFavorites();
  options.duration = kFavoriteNotice;
  overlay->showSnackBar(std::move(options));
}

}  // namespace nelvo
