#pragma once
// The server picker of the desktop window: it wraps the main screen's home
// view, listens along a 3-px strip at the window's right edge, and when the
// pointer rests there slides a 320-px panel in over the home view. The panel
// lists the favourite servers (reorderable) and all servers grouped by
// country, searches, toggles favourites and hands a clicked server to the
// main screen.
//
// Large lists stay smooth: a collapsed country is one header, an expanded
// country builds its rows a few at a time between frames, and every change
// of the search, the favourites or the connection updates the widgets in
// place by key (the group key, "fav_" and the server id) instead of
// rebuilding the list.
#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>
#include <gtkmm/revealer.h>
#include <gtkmm/scrolledwindow.h>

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
#include "platform/ui/animation_controller.h"
#include "platform/ui/change_notifier.h"
#include "platform/ui/draw_through.h"
#include "platform/ui/frame_callbacks.h"
#include "platform/ui/screen.h"
#include "ui/server_picker/picker_country_list.h"
#include "ui/server_picker/picker_query.h"
#include "ui/server_picker/picker_server_cells.h"
#include "ui/server_picker/server_favorites.h"
#include "ui/server_picker/server_picker_controller.h"
#include "ui/server_picker/server_picker_scroll.h"

namespace nelvo {

class AppLocalizations;
class DecoratedBox;
class MainScreenStateProvider;
class PickerCountryColumn;
class PickerFavoriteRows;
class PickerFrostedLayers;
class PickerNextRound;
class PickerProbeSlot;
class PickerSearchField;
class PickerSectionRows;
class ServerPickerListRow;
class CountryGroupHeader;
class FavoritesUpdatedEvent;
class ServerSelectionRequestEvent;
namespace platform {
class ReorderableList;
}

// What the main screen hands the panel each time it rebuilds it.
struct DesktopServerPanelInputs {
  VpnServerRows servers;
  VpnServerRow selectedServer;
  VpnStage vpnState = VpnStage::disconnected;
  std::function<void(const VpnServerRow&)> onServerSelected;
  bool connected = false;
  bool connecting = false;
};

class DesktopServerPanel : public platform::Screen {
 public:
  static constexpr const char* kName = "desktop_server_panel";
  static constexpr const char* kStripName = "server_panel_edge_strip";
  static constexpr const char* kPanelName = "server_panel";
  static constexpr const char* kSearchToggleName = "server_panel_search_toggle";
  static constexpr const char* kListName = "server_panel_list";
  static constexpr const char* kNoServersName = "server_panel_no_servers";
  static constexpr const char* kNoMatchName = "server_panel_no_match";
  static constexpr const char* kClearSearchName = "server_panel_clear_search";
  static constexpr const char* kFavoritesName = "server_panel_favorites";
  static constexpr const char* kSectionName = "server_panel_section";
  static constexpr const char* kFooterName = "server_panel_footer";
  static constexpr int kStripWidth = 3;
  static constexpr int kPanelWidth = 320;
  // The surface's tint over the blurred home view.
  static constexpr double kSurfaceOpacity = 0.82;
  static constexpr platform::Millis kSlide{250};
  static constexpr platform::Millis kOpenDelay{200};
  static constexpr platform::Millis kHideDelay{500};
  static constexpr platform::Millis kStartupHold{1200};
  static constexpr platform::Millis kNoticeDuration{800};
  static constexpr platform::Millis kSearchReveal{200};
  static constexpr platform::Millis kSectionReveal{240};
  static constexpr platform::Millis kOutlineChange{220};
  static constexpr const char* kHeaderSource = "main_screen_header";

  // `homeView` is managed and fills the panel's area.
  DesktopServerPanel(Gtk::Widget* homeView, MainScreenStateProvider& provider, DesktopServerPanelInputs inputs);
  ~DesktopServerPanel() override;

  // How many countries an opening panel builds or shows in one frame; 0
  // puts back the usual share. Tests make the list's building slower.
  static void setCountriesPerFrame(int count);

  // The main screen's rebuild: new inputs, the widgets kept.
  void setInputs(DesktopServerPanelInputs inputs);

  bool isOpen() const { return open_; }
  bool startupHold() const { return startupHold_; }
  const std::string& query() const { return query_.text(); }
  const std::optional<std::string>& expandedGroupKey() const { return expandedKey_; }
  const std::vector<std::string>& favoriteOrder() const { return favorites_.order(); }
  bool favoritesLoaded() const { return favorites_.loaded(); }
  // The expanded key the list shows (the search may open one).
  std::optional<std::string> shownExpandedKey() const { return shownExpandedKey_; }

  Gtk::EventBox& edgeStrip() { return *strip_; }
  Gtk::EventBox& panel() { return *panel_; }
  // Null until search is first shown.
  PickerSearchField* searchField() const { return search_; }
  bool searchShown() const { return searchShown_; }
  Gtk::ScrolledWindow& scroller() { return *scroller_; }
  platform::ReorderableList* favoritesList() const;
  // The widget of a country item (a section or a one-server row), or null.
  Gtk::Widget* countryItem(const std::string& groupKey) const;
  // The rows an expanded section shows now (those in or near the view).
  std::size_t builtRows(const std::string& groupKey) const;
  bool sectionHoldsSelected(const std::string& groupKey) const;
  // Rows a closed panel has made ahead and no country has taken yet.
  std::size_t readyRowCount() const { return readyRows_.size(); }
  // The list rows shown for a server, favourite row first.
  std::vector<ServerPickerListRow*> rowsFor(const std::string& serverId) const;
  // The panel's slide offset (0 in place, 1 a full width to the right).
  double slideOffset() const;
  // Whether the list has done the work its last change asked for: no
  // countries or rows left for the next frames, no slide or country
  // opening still moving.
  bool settled() const;

  // Actions of the panel's parts (the pointer and the clicks run them).
  void toggleSearch();
  void clearSearch();
  void setQuery(const std::string& query);
  void tapGroup(const std::string& groupKey);
  void _onFavoriteReorder(int oldIndex, int newIndex);

 protected:
  void on_realize() override;

 private:
  struct CountryItem;

  // Pointer regions.
  void onStripEnter();
  void onStripLeave();
  void onPanelEnter();
  void onPanelLeave();
  void _scheduleOpenPanel();
  void _showPanel();
  void _scheduleHidePanel();
  void _hidePanel();
  // Tells the layers whether the panel moves (slides or fades) now.
  void followMotion();
  void onHeaderRequest(const ServerSelectionRequestEvent& event);
  void onFavoritesUpdated(const FavoritesUpdatedEvent& event);

  // Building.
  void buildPanel();
  void rebuildHeader();
  void refreshList();
  void refreshFavorites(const std::unordered_map<std::string, VpnServerRow>& byId);
  void refreshCountries(const std::vector<VpnServerCountryGroup>& groups);
  PickerCountryFactory<CountryItem> countryFactory();
  std::unique_ptr<CountryItem> makeCountry(const VpnServerCountryGroup& group);
  void updateSection(CountryItem& item, const VpnServerCountryGroup& group, bool expanded);
  // `newRows`: how many rows this round may make that no spare row stands in for.
  void layoutSection(CountryItem& item, bool refill, int newRows);
  void ensureSectionBody(CountryItem& item);
  void onListScrolled();
  // Whether a country is in the list now (built, shown and not left out by the search).
  bool listed(const CountryItem& item) const;
  int rowHeight();
  void preloadHeaderText(std::size_t from);
  // Rows made in idle moments of a closed panel, for the first opening of
  // a country to fill instead of making its own in the frames.
  void makeReadyRows();
  ServerPickerListRow* takeReadyRow();
  void dropSectionRows(CountryItem& item);
  PickerServerState serverState(const VpnServerRow& server) const;
  void refreshRowsInPlace();
  std::optional<ActiveServerBadgeInfo> _activeServerBadgeInfo() const;
  void showNotice(bool added);
  const AppLocalizations& texts() const;

  // Favourites.
  void _loadFavorites();
  void _toggleFavorite(const VpnServerRow& server);
  void applyFavorites(std::vector<std::string> ids);

  MainScreenStateProvider& provider_;
  DesktopServerPanelInputs inputs_;
  ServerSearchIndex index_;

  // Pointer and timers.
  bool open_ = false;
  bool closing_ = false;
  bool overStrip_ = false;
  bool overPanel_ = false;
  bool startupHold_ = true;
  platform::Timer openTimer_, hideTimer_, holdTimer_;
  std::unique_ptr<platform::AnimationController> slide_, fade_;
  platform::ListenerHandle slideListener_, fadeListener_, slideStatus_, fadeStatus_;

  PickerFavorites favorites_;

  // Search and groups.
  PickerQuery query_;
  bool searchShown_ = false;
  std::optional<std::string> expandedKey_;
  std::optional<std::string> shownExpandedKey_;
  PickerSectionKeys sectionKeys_;

  // Widgets.
  PickerFrostedLayers* layers_ = nullptr;
  Gtk::EventBox* strip_ = nullptr;
  Gtk::EventBox* panel_ = nullptr;
  DecoratedBox* surface_ = nullptr;
  Gtk::Box* headerSlot_ = nullptr;
  PickerProbeSlot* probeSlot_ = nullptr;
  Gtk::Revealer* searchReveal_ = nullptr;
  PickerSearchField* search_ = nullptr;
  Gtk::ScrolledWindow* scroller_ = nullptr;
  Gtk::Box* listBox_ = nullptr;
  Gtk::Widget* noServers_ = nullptr;
  Gtk::Box* noMatch_ = nullptr;
  Gtk::Widget* clearSearch_ = nullptr;
  Gtk::Widget* allLabel_ = nullptr;
  PickerCountryColumn* countries_ = nullptr;
  std::unique_ptr<PickerFavoriteRows> favRows_;
  std::unique_ptr<PickerServerCells> cells_;
  std::unique_ptr<PickerCountryList<CountryItem>> list_;

  platform::Subscription requestSubscription_, favoritesSubscription_;
  platform::ListenerHandle providerListener_;
  bool providerRefreshPosted_ = false;
  std::string headerSignature_;
  bool rebuildQueued_ = false;
  bool built_ = false;
  int rowHeight_ = 0;
  // Made ahead, in no container; owned here until a country takes them.
  std::vector<ServerPickerListRow*> readyRows_;
  std::unique_ptr<PickerNextRound> countriesRound_;
  bool countriesPending_ = false;
  bool idleBuildQueued_ = false;
  // While the opening round builds: countries wait for the next rounds.
  bool holdCountries_ = false;
  platform::AliveScope alive_;

 protected:
  // No look of its own: drawn by drawing what it holds.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override { return platform::drawChildrenOnly(*this, cr); }
};

}  // namespace nelvo
