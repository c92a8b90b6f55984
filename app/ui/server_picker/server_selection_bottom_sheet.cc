#include "ui/server_picker/server_selection_bottom_sheet.h"
#include "ui/server_picker/picker_probe_slot.h"

#include <glibmm/main.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>

#include "app_services.h"
#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/cache/standardized_server_list_cache_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/app_logger.h"
#include "core/utils/l10n_x.h"
#include "core/utils/log_redaction.h"
#include "l10n/app_localizations.h"
#include "platform/async/spawn.h"
#include "platform/ui/overlay.h"
#include "platform/ui/pull_to_refresh.h"
#include "platform/ui/widget_parts.h"
#include "ui/server_picker/picker_next_round.h"
#include "ui/server_picker/server_picker_tile.h"
#include "ui/server_picker/server_selection_bottom_sheet_items.h"

namespace nelvo {

namespace {

// The time one free round spends preparing the search index.
constexpr gint64 kIndexSliceUs = 2000;
// The time from its start after which a free round measures no more parts.
constexpr gint64 kMeasureSliceUs = 3000;

}  // namespace

// ---- construction

ServerSelectionBottomSheet::ServerSelectionBottomSheet(ServerSelectionBottomSheetInputs inputs)
    : platform::Screen(kName), inputs_(std::move(inputs)) {
  currentServerList_ = ServerPickerController::orderAvailableFirst(inputs_.servers);
  index_ = ServerSearchIndex::deferred(currentServerList_);
  prepareIndexLater();
  isCurrentlyLoading_ = inputs_.isLoading;
  vpnStage_ = inputs_.vpnState;
  tabIndex_ = inputs_.openFavorites ? 0 : 1;

  // Never shown: the sheet lays out its probes here, in the window.
  probeSlot_ = Gtk::manage(new PickerProbeSlot());
  pack_end(*probeSlot_, Gtk::PACK_SHRINK);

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
  // The countries one round could not build follow a few at a time, each
  // batch in the round after the frame that showed the one before: a frame
  // lays out and paints, it does not also build.
  countriesRound_ = std::make_unique<PickerNextRound>(*this, alive_.token(), [this] {
    if (!isOpen() || !countriesPending_) return;
    // The countries follow once the list they go into is shown: built
    // under a hidden part, they would be measured with it.
    if (!unveiling_.empty()) {
      countriesRound_->request();
      return;
    }
    countriesPending_ = false;
    refresh();
    measureAhead();
  });

  subscribe();
  _loadFavorites();
  platform::AliveToken alive = alive_.token();
  platform::addPostFrameCallback(*this, platform::guard(alive, [this] {
    if (!isOpen()) return;
    _hydrateServersIfNeeded();
    if (inputs_.focusSearch) {
      focusTimer_ = platform::Timer::oneShot(kFocusDelay, platform::guard(alive_.token(), [this] {
                                               // A search box not shown yet takes the focus when it is.
                                               focusDue_ = true;
                                               if (isOpen() && search_ && search_->get_visible())
                                                 search_->entry().grab_focus();
                                             }));
    }
  }));
  signal_realize().connect(platform::guard(alive_.token(), [this] {
    if (built_) return;
    built_ = true;
    buildHeader();
    rebuildHeaderLine();
    // Opening over a long list is spread over the frames of the sheet's
    // slide: the first shows the bare surface, then come the title line,
    // the search box and tabs, and the list with its recommended server,
    // then its countries. Each part is built hidden and shown once free
    // rounds have measured it and drawn its texts, so the frame that first
    // shows it loads no fonts; the next step starts when that frame has
    // been painted.
    showWhenMeasured({headerLine_}, [this] {
      afterNextFrame([this] {
        buildControls();
        showWhenMeasured({search_, tabs_}, [this] {
          if (focusDue_) search_->entry().grab_focus();
          afterNextFrame([this] {
            buildBody();
            listShown_ = true;
            refresh();
            // The first countries go in with the list, in a round of their
            // own, and are measured with it: the frame that shows them finds
            // the flags' font loaded.
            pickerInFreeRound(alive_.token(), [this] {
              if (!isOpen()) return;
              if (countriesPending_) {
                countriesPending_ = false;
                countriesRound_->cancel();
                refresh();
              }
              showWhenMeasured({bodySlot_}, [this] { preloadHeaders(0); });
            });
          });
        });
      });
    });
  }));
}

void ServerSelectionBottomSheet::afterNextFrame(std::function<void()> step) {
  platform::AliveToken alive = alive_.token();
  pickerAfterNextFrame(*this, alive, [this, alive, step = std::move(step)] {
    if (!isOpen()) return;
    step();
    measureAhead();
  });
}

void ServerSelectionBottomSheet::prepareIndexLater() {
  // The search index of a long list is prepared a slice per free round
  // while the sheet slides in: the round that opens the sheet does not also
  // work through thousands of rows, and the list's first build finds them
  // ready. A slice ends at a time from the start of its round, so a round
  // that other work already filled adds only a few rows.
  platform::AliveToken alive = alive_.token();
  Glib::signal_idle().connect_once([this, alive] {
    if (alive.expired() || !isOpen()) return;
    GSource* source = g_main_current_source();
    const gint64 roundStart = source ? g_source_get_time(source) : g_get_monotonic_time();
    if (!index_.prepare(roundStart + kIndexSliceUs)) prepareIndexLater();
  });
}

void ServerSelectionBottomSheet::measureAhead() {
  // The parts a step added are measured in free rounds of the loop before
  // the next frame (their text laid out, their fonts loaded): the frame that
  // shows them finds their sizes for this width kept and only places them.
  // The first measuring of a text loads its fonts, several milliseconds for
  // a step that adds many texts: the parts are measured one at a time,
  // innermost first, a share of a round each, and the sheet's size for its
  // width is asked for once all of them are kept. Parts measured before
  // answer from what GTK keeps.
  if (measuring_) return;
  measuring_ = true;
  pickerInFreeRound(alive_.token(), [this] { measureSlice(); });
}

void ServerSelectionBottomSheet::measureSlice() {
  const int width = get_allocated_width();
  if (!isOpen() || width <= 1 || !get_mapped()) {
    measuring_ = false;
    return;
  }
  GSource* source = g_main_current_source();
  const gint64 roundStart = source ? g_source_get_time(source) : g_get_monotonic_time();
  // Shown parts only: a hidden one takes no room and is not measured.
  const std::vector<Gtk::Widget*> parts = platform::shownPartsInnermostFirst(*this);
  int minimum = 0, natural = 0;
  for (Gtk::Widget* part : parts) {
    if (part == this) break;
    part->get_preferred_width(minimum, natural);
    if (g_get_monotonic_time() - roundStart > kMeasureSliceUs) {
      pickerInFreeRound(alive_.token(), [this] { measureSlice(); });
      return;
    }
  }
  measuring_ = false;
  get_preferred_width(minimum, natural);
  get_preferred_height_for_width(width, minimum, natural);
}

void ServerSelectionBottomSheet::showWhenMeasured(std::vector<Gtk::Widget*> parts, std::function<void()> then) {
  for (Gtk::Widget* part : parts) part->hide();
  unveiling_ = std::move(parts);
  afterUnveil_ = std::move(then);
  unveilTexts_ = false;
  unveilAt_ = 0;
  pickerInFreeRound(alive_.token(), [this] { unveilSlice(); });
}

std::vector<Gtk::Widget*> ServerSelectionBottomSheet::unveilingParts() const {
  std::vector<Gtk::Widget*> all;
  for (Gtk::Widget* part : unveiling_) {
    const std::vector<Gtk::Widget*> inside = platform::shownPartsInnermostFirst(*part);
    all.insert(all.end(), inside.begin(), inside.end());
  }
  return all;
}

void ServerSelectionBottomSheet::unveilSlice() {
  if (!isOpen() || unveiling_.empty()) return;
  GSource* source = g_main_current_source();
  const gint64 roundStart = source ? g_source_get_time(source) : g_get_monotonic_time();
  const gint64 deadline = roundStart + kMeasureSliceUs;
  const auto again = [this] { pickerInFreeRound(alive_.token(), [this] { unveilSlice(); }); };
  // Listed anew each round: a part may change between rounds.
  const std::vector<Gtk::Widget*> parts = unveilingParts();
  if (!unveilTexts_) {
    // Innermost first, at least one part a round so a busy machine still
    // gets through.
    int minimum = 0, natural = 0;
    for (std::size_t measured = 0; unveilAt_ < parts.size(); ++measured) {
      if (measured > 0 && g_get_monotonic_time() > deadline) return again();
      parts[unveilAt_++]->get_preferred_width(minimum, natural);
    }
    unveilTexts_ = true;
    unveilAt_ = 0;
    return again();
  }
  if (Glib::RefPtr<Gdk::Window> window = get_window()) {
    unveilAt_ = pickerDrawTextsAhead(parts, window, unveilAt_, deadline);
    if (unveilAt_ > 0) return again();
  }
  // Shown in a round of its own: showing maps and realizes the parts.
  pickerInFreeRound(alive_.token(), [this, shown = unveiling_] {
    if (!isOpen() || unveiling_ != shown) return;
    unveiling_.clear();
    std::function<void()> then = std::move(afterUnveil_);
    afterUnveil_ = nullptr;
    for (Gtk::Widget* part : shown) part->show();
    if (then) then();
  });
}

ServerSelectionBottomSheet::~ServerSelectionBottomSheet() {
  alive_.reset();
  query_.cancel();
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
  subscriptions_.push_back(connection.onStageAnnounced(
      platform::guard(alive, [this](const VpnConnectionSnapshot& snapshot) {
        if (!isOpen()) return;
        vpnStage_ = snapshot.stage;
        rebuildHeaderLine();
        refresh();
      })));
  subscriptions_.push_back(bus.subscribeToType<VpnServerSwitchStartedEvent>(
      platform::guard(alive, [this](const VpnServerSwitchStartedEvent& e) {
        if (!isOpen()) return;
        const bool mask = inputs_.screenState && inputs_.screenState->switchingMaskActive();
        AppLogger::info("UI.BottomSheet: SwitchStarted from=" + e.from + " to=" + e.to +
                            " name=" + LogRedaction::serverName(e.toName) + " maskActive=" + (mask ? "true" : "false"),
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
  query_.cancel();
  focusTimer_.cancel();
  subscriptions_.clear();
  vpnListener_ = {};
  providerListener_ = {};
  countriesPending_ = false;
  countriesRound_->cancel();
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
  query_.typed(alive_.token(), [this] {
    if (!isOpen() || !search_) return;
    query_.set(search_->entry().get_text());
    refresh();
  });
}

void ServerSelectionBottomSheet::clearSearch() {
  if (closed_) return;
  query_.cancel();
  if (search_) search_->entry().set_text("");
  query_.cancel();
  query_.set("");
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


}  // namespace nelvo
