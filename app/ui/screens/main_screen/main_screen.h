#pragma once
// The home screen: the header, the connection status, the connect control
// with its cancel pill, the bottom server panel and the joke bubble on the
// night sky, wrapped by the desktop edge server panel. Each visit builds its
// components once it sits in the window (a progress indicator until then),
// turns taps, drags and picks into calls of the view model, the connect
// service, the VPN service or the server picker, and updates the panel and
// the home view in place only when their keys change.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/models/server.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/cache/server_list_store.h"
#include "platform/async/task.h"
#include "platform/ui/draw_through.h"
#include "platform/ui/screen.h"
#include "ui/screens/main_screen/main_screen_bootstrap.h"

namespace nelvo {

class DesktopServerPanel;
class MainScreenEventCoordinator;
class MainScreenHomeView;
class ServerSelectionPresenter;
class UnifiedLockService;
class UnifiedVpnService;
struct VpnConnectionSnapshot;
class MainScreenConnectService;

class MainScreen : public platform::Screen {
 public:
  static constexpr const char* kName = "MainScreen";
  static constexpr const char* kProgressName = "main_screen_progress";
  static constexpr std::uint32_t kBackground = 0xFF122848u;

  explicit MainScreen(bool withOnboardingFavoriteServers = false);
  ~MainScreen() override;

  // Members the components and tests use.
  platform::Task<void> cancelConnection();
  void _connectClick();
  platform::Task<void> _handleServerSelection(VpnServerRow server);
  void _showServerSelectionBottomSheet(bool focusSearch = false, bool openFavorites = false);
  void _setLoadingServers(bool loading);
  void _setServerSwitchInProgress(bool value);
  bool _isServerSwitchInProgress() const;
  VpnStage stage() const;
  bool serverListDisabled() const;
  void _saveSelectedServerToPreferences(const VpnServer& server);
  void _handleError(const std::string& message, std::exception_ptr error, bool shouldNavigateToLogin = false);
  void _navigateToLogin();
  void _showErrorDialog(const std::string& message);
  std::optional<Server> getDisplayServer() const;
  MainScreenStateProvider& _screenState() const { return *provider_; }
  bool _isConnectedState() const;
  bool isConnectedState() const;

  // Null until the components are wired.
  bool wired() const { return components_.uiBuilder != nullptr; }
  MainScreenHomeView* homeView() const { return home_; }
  DesktopServerPanel* serverPanel() const { return panel_; }
  MainScreenComponents& components() { return components_; }
  MainScreenInitializer* initializer() const { return initializer_.get(); }
  // Times the home view and the panel were updated from a key change.
  int homeUpdates() const { return homeUpdates_; }
  // The picker's last presenter (null before the first) and how often it was opened.
  ServerSelectionPresenter* presenter() const { return presenter_.get(); }
  int pickerOpens() const { return pickerOpens_; }
  int panelUpdates() const { return panelUpdates_; }

 protected:
  void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

 private:
  void resolveShared();
  void _wireComponents();
  void buildView();
  void afterFirstFrame();
  void onProviderChanged();
  void updatePanel();
  void applyPanelInputs();
  void watchWindow();
  VpnServerRow selectedRow() const;
  VpnServerRow selectedCatalogueRow() const;
  // The connection state as the store holds it now.
  const VpnConnectionSnapshot& connection() const;
  static platform::Task<void> startUp(MainScreen* self, platform::AliveToken alive);
  static platform::Task<void> selectionIfShown(MainScreen* self, platform::AliveToken alive, VpnServerRow server);
  static platform::Task<void> selectionWhileDisconnected(MainScreen* self, platform::AliveToken alive,
                                                         VpnServerRow server);

  bool withOnboardingFavoriteServers_;
  MainScreenStateProvider* provider_ = nullptr;
  std::unique_ptr<MainScreenStateProvider> ownProvider_;
  std::shared_ptr<UnifiedVpnService> vpn_;
  UnifiedLockService* locks_ = nullptr;
  MainScreenComponents components_;
  std::unique_ptr<MainScreenConnectService> connectService_;
  std::unique_ptr<MainScreenInitializer> initializer_;
  std::unique_ptr<MainScreenEventCoordinator> eventCoordinator_;
  std::unique_ptr<ServerSelectionPresenter> presenter_;
  int pickerOpens_ = 0;
  MainScreenHomeView* home_ = nullptr;
  DesktopServerPanel* panel_ = nullptr;
  Gtk::Widget* progress_ = nullptr;
  std::optional<MainScreenHomeUiKey> homeKey_;
  std::optional<MainScreenPanelUiKey> panelKey_;
  // The home view is laid down in a round of its own after the change that
  // asks for it; the changes of one round share it (see onProviderChanged).
  bool homeUpdatePosted_ = false;
  bool panelUpdatePosted_ = false;
  int homeUpdates_ = 0;
  int panelUpdates_ = 0;
  bool setupStarted_ = false;
  bool resumedWatched_ = false;
  platform::ListenerHandle providerListener_;
  platform::ListenerHandle viewModelListener_;
  platform::ListenerHandle resumedListener_;
  sigc::connection hidden_;
  sigc::connection shown_;

 protected:
  // No look of its own: drawn by drawing what it holds.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override { return platform::drawChildrenOnly(*this, cr); }
};

}  // namespace nelvo
