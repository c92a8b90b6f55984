#pragma once
// The modal form of the server picker: a sheet over the main screen with a
// search box, the favourites and all-servers tabs, the recommended server,
// country cards that open into a grid of tiles, pull to refresh and, while a
// tunnel is up, a power button. It decides nothing about connecting: a pick
// closes the sheet and hands the server to the action it was given.
//
// Large lists stay smooth as in the edge panel: country cards are built a
// few per frame and kept by key across searches, and a grid (the favourites
// or an opened country) holds tiles only for the rows in and near the view.
#include <gtkmm/box.h>
#include <gtkmm/fixed.h>
#include <gtkmm/revealer.h>
#include <gtkmm/scrolledwindow.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/services/cache/server_list_store.h"
#include "core/services/vpn/vpn_connection_state.h"
#include "platform/async/clock.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/change_notifier.h"
#include "platform/ui/frame_callbacks.h"
#include "platform/ui/screen.h"
#include "ui/server_picker/picker_country_list.h"
#include "ui/server_picker/picker_query.h"
#include "ui/server_picker/picker_server_cells.h"
#include "ui/server_picker/picker_tile_grid.h"
#include "ui/server_picker/server_favorites.h"
#include "ui/server_picker/server_picker_controller.h"
#include "ui/server_picker/server_picker_scroll.h"

namespace nelvo {

class AppLocalizations;
class DecoratedBox;
class MainScreenStateProvider;
class PickerNextRound;
class PickerProbeSlot;
class PickerSearchField;
class SegmentedTabs;
class UnifiedLockService;
namespace platform {
class ModalRoute;
class PullToRefresh;
}  // namespace platform

// The two operations the sheet hands its refresh action: replace the list
// shown, set the loading flag. Both do nothing once the sheet has closed.
using SheetReplaceList = std::function<void(VpnServerRows)>;
using SheetSetLoading = std::function<void(bool)>;

// What the presenter hands the sheet for one construction.
struct ServerSelectionBottomSheetInputs {
  VpnServerRows servers;
  VpnServerRow selectedServer;
  bool isLoading = false;
  VpnStage vpnState = VpnStage::disconnected;
  // Receives the picked server after the sheet has closed.
  std::function<platform::Task<void>(VpnServerRow)> onServerSelected;
  // Reloads the list and reports back through the two operations.
  std::function<platform::Task<void>(SheetReplaceList, SheetSetLoading)> onRefresh;
  std::function<void()> onDisconnect;
  UnifiedLockService* lockService = nullptr;
  MainScreenStateProvider* screenState = nullptr;
  // Told the local time of every tap on a server.
  std::function<void(std::chrono::system_clock::time_point)> onServerTap;
  bool focusSearch = false;
  bool openFavorites = false;
};

// What the row flags are computed from.
struct ServerRowFlagInputs {
  VpnConnectionState connectionState = VpnConnectionState::disconnected;
  std::optional<std::string> currentServerId;
  bool isConnecting = false;
  bool isDisconnecting = false;
  std::optional<std::string> pendingSwitchTargetServerId;
  bool switchingMaskActive = false;
  std::optional<std::string> switchingTargetId;
  bool connectingIntent = false;
  bool serverListDisabled = false;
  std::optional<std::string> selectedServerId;
};

struct ServerRowFlags {
  bool connectedHere = false;
  bool connectingHere = false;
  bool disabled = false;
  // Whether a tap on the row picks it.
  bool enabled = false;
  bool operator==(const ServerRowFlags&) const = default;
};

class ServerSelectionBottomSheet : public platform::Screen {
 public:
  static constexpr const char* kName = "server_selection_sheet";
  static constexpr const char* kRouteName = "server_picker";
  static constexpr const char* kPowerButtonName = "sheet_power_button";
  static constexpr const char* kLoadingName = "sheet_loading";
  static constexpr const char* kEmptyName = "sheet_empty";
  static constexpr const char* kRetryName = "sheet_retry";
  static constexpr const char* kEmptyTabName = "sheet_empty_tab";
  static constexpr const char* kEmptyTabTextName = "sheet_empty_tab_text";
  static constexpr const char* kClearSearchName = "sheet_clear_search";
  static constexpr const char* kListName = "sheet_list";
  static constexpr const char* kGapName = "sheet_gap";
  static constexpr const char* kGroupName = "sheet_group";
  static constexpr const char* kFavoritesGridName = "sheet_favorites_grid";
  static constexpr const char* kGroupGridName = "sheet_group_grid";
  static constexpr const char* kRefreshFailedName = "sheet_refresh_failed";
  static constexpr const char* kLogCategory = "ui.bottom_sheet";

  static constexpr int kTileHeight = 118;
  static constexpr int kFavoritesGap = 12;
  static constexpr int kGroupTileGap = 10;
  static constexpr int kGroupGap = 10;
  static constexpr int kBadgeGap = 8;
  static constexpr int kNoRowsGap = 8;
  // The side padding of the list, the search box and the tabs.
  static constexpr int kSidePadding = 16;
  static constexpr platform::Millis kSearchDebounce{250};
  static constexpr platform::Millis kFocusDelay{400};
  static constexpr platform::Millis kRefreshWait{10000};
  static constexpr platform::Millis kDecorationChange{220};
  static constexpr platform::Millis kExpansion{240};
  static constexpr platform::Millis kFavoriteNotice{2000};
  static constexpr double kHighlightBorderOpacity = 0.32;
  static constexpr double kHighlightBorderWidth = 1.1;
  static constexpr const char* kRefreshErrorCode = "#006";

  // The sheet's height for a window `windowHeight` high, an on-screen
  // keyboard `keyboardInset` high and the container's bound (none, or not
  // finite and positive: unbounded), with `serverCount` servers listed.
  static double sheetHeight(double windowHeight, double keyboardInset, std::optional<double> maxHeight,
                            std::size_t serverCount);
  static double _calculateOptimalHeight(double windowHeight, std::size_t serverCount);
  // A row's flags and whether a tap picks it.
  static ServerRowFlags _computeServerFlags(const ServerRowFlagInputs& in, const VpnServer& row);

  explicit ServerSelectionBottomSheet(ServerSelectionBottomSheetInputs inputs);
  ~ServerSelectionBottomSheet() override;

  // A new construction by the presenter: changes only what changed.
  void update(ServerSelectionBottomSheetInputs inputs);
  // The route the sheet lives on; its end closes the sheet.
  void attachRoute(std::shared_ptr<platform::ModalRoute> route);
  // Closes the sheet (and its route).
  void close();
  bool isOpen() const { return !closed_; }

  // State, for the presenter and tests.
  const VpnServerRows& currentServerList() const { return currentServerList_; }
  bool isCurrentlyLoading() const { return isCurrentlyLoading_; }
  bool _isLoadingServersNow() const;
  int tabIndex() const { return tabIndex_; }
  const std::string& query() const { return query_.text(); }
  VpnStage vpnStage() const { return vpnStage_; }
  const std::vector<std::string>& favoriteOrder() const { return favorites_.order(); }
  bool favoritesLoaded() const { return favorites_.loaded(); }
  VpnServerRow recommendedServer() const { return recommended_; }
  const std::optional<std::string>& expandedGroupKey() const { return expandedKey_; }
  std::optional<std::string> shownExpandedKey() const { return shownExpandedKey_; }
  // Country cards (or the list they go in) still to be built or shown in the
  // coming frames.
  bool groupsPending() const {
    return !closed_ && (!listShown_ || countriesPending_ || !unveiling_.empty() || (bodySlot_ && !bodySlot_->get_visible()));
  }
  // How many times the list part was laid out anew.
  std::size_t listBuilds() const { return listBuilds_; }

  // Parts.
  PickerSearchField* searchField() const { return search_; }
  SegmentedTabs* tabs() const { return tabs_; }
  Gtk::ScrolledWindow* scroller() const { return scroller_; }
  platform::PullToRefresh* pullToRefresh() const { return pull_; }
  Gtk::Widget* recommendedCard() const { return recommendedCard_; }
  // The widget of a country card, or null when it is not shown.
  Gtk::Widget* groupCard(const std::string& groupKey) const;
  Gtk::Widget* groupHeader(const std::string& groupKey) const;
  // The tile of a server in the favourites grid or an opened country, or null.
  Gtk::Widget* tileFor(const std::string& serverId) const;
  // The server ids the favourites grid holds, in order.
  std::vector<std::string> favoriteTileIds() const;
  // Tiles that exist now (in all grids).
  std::size_t builtTiles() const;
  bool groupHighlighted(const std::string& groupKey) const;

  // Actions of the sheet's parts (clicks run them).
  void selectTab(int index);
  void tapGroup(const std::string& groupKey);
  void clearSearch();
  // Pull to refresh: returns when the pull indicator closes.
  platform::Task<void> _handlePullToRefresh();

 private:
  struct GroupItem;

  const AppLocalizations& texts() const;
  void buildHeader();
  void buildControls();
  void rebuildHeaderLine();
  void buildBody();
  void refresh();
  void refreshCountries(const std::vector<VpnServerCountryGroup>& groups, std::int64_t start, bool buildOne);
  PickerCountryFactory<GroupItem> countryFactory();
  void refreshCountriesLater();
  void updateGroup(GroupItem& item, const VpnServerCountryGroup& group, bool expanded);
  void buildGroupBody(GroupItem& item);
  // Whether it built a new card.
  bool placeRecommended(const VpnServerRow& server);
  void afterNextFrame(std::function<void()> step);
  void prepareIndexLater();
  void measureAhead();
  void measureSlice();
  // Shows `parts` (built hidden, with their insides shown) once everything
  // in them is measured and their texts drawn ahead, a share of a free
  // round at a time, then runs `then`.
  void showWhenMeasured(std::vector<Gtk::Widget*> parts, std::function<void()> then);
  std::vector<Gtk::Widget*> unveilingParts() const;
  void unveilSlice();
  // Lays out one tile, then the countries' flags at a tile's size, one
  // probe in each free round from `step` on.
  void probeTiles(std::size_t step);
  // Lays out the headers of the countries not built yet, from `from` in the
  // list's order on, a few in each free round.
  void preloadHeaders(std::size_t from);
  void updateEmptyTab();
  void onScrolled();
  ServerRowFlagInputs flagInputs() const;
  std::optional<std::string> badgeServerId() const;
  PickerTileGridHost tileGridHost();

  void _onSearchChanged(const std::string& text);
  void _updateServerList(VpnServerRows servers);
  void _setLoading(bool loading);
  // The empty list's retry: the refresh action with the loading flag on.
  void retry();
  void _handleServerTap(const VpnServerRow& server, bool enabled);
  void _toggleFavorite(const VpnServerRow& server);
  void _hydrateServersIfNeeded();
  void _loadFavorites();
  void subscribe();
  void onClosed();
  void showRefreshFailure();
  void showFavoriteNotice(bool added);

  static platform::Task<void> tapTask(ServerSelectionBottomSheet* self, platform::AliveToken alive,
                                      std::function<platform::Task<void>(VpnServerRow)> handler, VpnServerRow server);
  static platform::Task<void> toggleFavoriteTask(ServerSelectionBottomSheet* self, platform::AliveToken alive,
                                                 std::string id);
  static platform::Task<void> loadFavoritesTask(ServerSelectionBottomSheet* self, platform::AliveToken alive);
  static platform::Task<void> hydrateTask(ServerSelectionBottomSheet* self, platform::AliveToken alive);
  static platform::Task<void> listUpdatedTask(ServerSelectionBottomSheet* self, platform::AliveToken alive);
  static platform::Task<void> refreshTask(ServerSelectionBottomSheet* self, platform::AliveToken alive);
  static platform::Task<void> waitRouteEnd(ServerSelectionBottomSheet* self, platform::AliveToken alive,
                                           std::shared_ptr<platform::ModalRoute> route);

  ServerSelectionBottomSheetInputs inputs_;
  VpnServerRows currentServerList_;
  // Keeps the search's rows and countries while the list, the search and the
  // recommended server stay: the frames that show the countries a few at a
  // time do not filter and group the whole list each.
  ServerSearchIndex index_;
  bool isCurrentlyLoading_ = false;
  PickerFavorites favorites_;
  PickerQuery query_{kSearchDebounce};
  int tabIndex_ = 1;
  platform::Timer focusTimer_;
  // Whether the search box takes the focus once shown.
  bool focusDue_ = false;
  std::optional<std::string> expandedKey_;
  std::optional<std::string> shownExpandedKey_;
  PickerSectionKeys sectionKeys_;
  VpnStage vpnStage_ = VpnStage::disconnected;
  VpnServerRow recommended_;
  std::string recommendedSignature_;
  bool closed_ = false;
  bool built_ = false;
  bool listShown_ = false;
  bool measuring_ = false;
  // The parts measured before they are shown, and how far that got.
  std::vector<Gtk::Widget*> unveiling_;
  std::function<void()> afterUnveil_;
  bool unveilTexts_ = false;
  std::size_t unveilAt_ = 0;
  bool tilesProbed_ = false;
  // The countries' flags, a few in each text, for the tile probes.
  std::vector<std::string> tileFlagBatches_;
  std::size_t listBuilds_ = 0;
  std::shared_ptr<platform::ModalRoute> route_;

  // Widgets.
  Gtk::Box* surface_ = nullptr;
  Gtk::Box* headerLine_ = nullptr;
  std::string headerSignature_;
  PickerSearchField* search_ = nullptr;
  SegmentedTabs* tabs_ = nullptr;
  Gtk::Box* bodySlot_ = nullptr;
  Gtk::Widget* loading_ = nullptr;
  Gtk::Widget* empty_ = nullptr;
  Gtk::Box* emptyTab_ = nullptr;
  std::string emptyTabSignature_;
  platform::PullToRefresh* pull_ = nullptr;
  Gtk::ScrolledWindow* scroller_ = nullptr;
  Gtk::Box* listBox_ = nullptr;
  Gtk::Widget* recommendedLabel_ = nullptr;
  Gtk::Box* recommendedSlot_ = nullptr;
  Gtk::Widget* recommendedCard_ = nullptr;
  Gtk::Widget* allLabel_ = nullptr;
  Gtk::Widget* favoritesLabel_ = nullptr;
  Gtk::Widget* gap_ = nullptr;
  PickerTileGrid* favoritesGrid_ = nullptr;
  Gtk::Box* countries_ = nullptr;
  PickerProbeSlot* probeSlot_ = nullptr;
  std::unique_ptr<PickerServerCells> cells_;
  std::unique_ptr<PickerCountryList<GroupItem>> list_;
  std::unique_ptr<PickerNextRound> countriesRound_;
  bool countriesPending_ = false;

  // Subscriptions.
  std::vector<platform::Subscription> subscriptions_;
  platform::ListenerHandle vpnListener_;
  platform::ListenerHandle providerListener_;
  platform::AliveScope alive_;
};

}  // namespace nelvo
