#pragma once
// How a visit of the main screen starts: the bootstrap builds the screen's
// long-lived components in one step; the initializer runs once after the
// first frame and brings the screen from a cold start to a usable state
// (cached list and selection at once, the sign-in session, the public
// location, a fresh list, an initial selection, background preloading and
// finally a "connect" the user asked for before signing in).
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "core/services/cache/server_list_store.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

class AnimationManager;
class AuthService;
class LoadingStateManager;
class LocationServices;
class MainScreenAnimationController;
class MainScreenServerCoordinator;
class MainScreenStateProvider;
class MainScreenUIBuilder;
class MainScreenViewModel;
class ServerSwitchingService;
class SwitchConnectFacade;
class UnifiedLockService;
class UnifiedVpnService;
struct MainScreenUIFunctions;

struct MainScreenComponents {
  std::unique_ptr<AnimationManager> animationManager;
  std::unique_ptr<MainScreenAnimationController> animationController;
  std::unique_ptr<LocationServices> locationServices;
  std::unique_ptr<MainScreenServerCoordinator> serverCoordinator;
  std::unique_ptr<MainScreenUIBuilder> uiBuilder;
  std::unique_ptr<MainScreenViewModel> viewModel;
  // The switch engine's entry points that need the screen.
  std::shared_ptr<SwitchConnectFacade> switchConnect;
  std::unique_ptr<ServerSwitchingService> switching;
  MainScreenComponents();
  MainScreenComponents(MainScreenComponents&&) noexcept;
  MainScreenComponents& operator=(MainScreenComponents&&) noexcept;
  ~MainScreenComponents();
};

class MainScreenBootstrap {
 public:
  struct Inputs {
    UnifiedLockService* locks = nullptr;
    AuthService* auth = nullptr;
    // The screen: context, ticker provider and view builder's owner.
    Gtk::Widget* screen = nullptr;
    MainScreenStateProvider* provider = nullptr;
    LoadingStateManager* loading = nullptr;
    std::function<bool()> isConnected;
    std::function<bool()> mounted;
    std::function<void()> onSignInRequired;
    std::function<void(const VpnServer&)> saveSelectedServer;
    std::function<void(const VpnServerRows&)> triggerPreloading;
    std::shared_ptr<UnifiedVpnService> vpn;
    // The view's reading of the screen (MainScreenUIBuilder).
    std::function<MainScreenUIFunctions(MainScreenServerCoordinator&)> uiFunctions;
  };
  static MainScreenComponents initialize(Inputs inputs);
};

class MainScreenInitializer {
 public:
  struct Dependencies {
    std::function<bool()> mounted;
    AuthService* auth = nullptr;
    MainScreenServerCoordinator* coordinator = nullptr;
    std::function<MainScreenStateProvider&()> provider;
    std::function<void(bool)> setLoadingServers;
    std::function<platform::Task<void>()> connectToVpn;
    std::function<void(bool focusSearch, bool openFavorites)> openServerPicker;
    std::function<void(const std::string& context, std::exception_ptr error, bool shouldNavigateToLogin)> handleError;
    bool withOnboardingFavoriteServers = false;
    // The runtime connection state says connected (no location lookup then).
    std::function<bool()> tunnelConnected;
    // Flag pictures of the home view (none in tests).
    std::function<void()> precacheFlags;
  };

  explicit MainScreenInitializer(Dependencies dependencies);
  ~MainScreenInitializer();

  // Never fails.
  platform::Task<void> performInitialSetup();
  platform::Task<void> loadServerList();
  void triggerBackgroundPreloading(VpnServerRows servers);
  platform::Task<void> resumePendingIntentIfAny();
  platform::Task<void> waitForVpnInitializationAndRefreshLocation();

  static constexpr const char* kBackgroundOptimizationKey = "background_optimization_enabled";
  static constexpr std::size_t kFallbackPreloadCount = 5;

 private:
  using Shared = std::shared_ptr<Dependencies>;
  static platform::Task<void> setup(Shared d);
  static platform::Task<void> load(Shared d);
  static platform::Task<void> resume(Shared d);
  static platform::Task<void> preload(Shared d, VpnServerRows servers);
  static void notify(const Dependencies& d);
  Shared deps_;
};

}  // namespace nelvo
