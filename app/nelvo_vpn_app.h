#pragma once
// The root view: the shared objects every screen can read, the theme, the
// window chrome, the navigator with its first screen and the wrappers above
// every page; after the first frame it starts the shell's services. Also the
// navigation helpers the whole application shares: the two root keys,
// namedPageRoute and ProviderLocator.
#include <gtkmm/box.h>

#include <functional>
#include <memory>
#include <string>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/services/vpn/vpn_connection_state.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"
#include "platform/ui/change_notifier.h"
#include "core/providers/locale_provider.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/providers/server_switch_state_provider.h"
#include "core/services/auth/session_reconcile_provider.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/change_notifier.h"
#include "platform/ui/draw_through.h"
#include "platform/ui/navigator.h"

namespace nelvo::platform {
class Overlay;
}

namespace nelvo {

class AuthService;
class AuthStateStore;
class ButtonDebounceService;
class DesktopWindowService;
class LoadingStateManager;
class LocationService;
class SplashTransitionGuard;
class SystemTrayService;
class UnifiedLockService;
class UnifiedVpnService;

// The application's one root navigator.
platform::NavigatorKey& rootNavigatorKey();

// The root messenger: the overlay that shows snack bars and dialogs above the
// navigator. Empty until the root view exists and after it is gone.
class ScaffoldMessengerKey {
 public:
  platform::Overlay* currentState() const { return overlay_; }

 private:
  friend class NelvoVPNApp;
  platform::Overlay* overlay_ = nullptr;
};
ScaffoldMessengerKey& rootScaffoldMessengerKey();

// A full-screen page route building its screen with `builder`; its settings
// carry `name`.
platform::PageRoute namedPageRoute(std::function<Gtk::Widget*()> builder, const std::string& name);

// The objects the root view hands to every screen, outermost first.
struct AppSharedObjects {
  std::unique_ptr<LocaleProvider> localeProvider;
  AuthService* authService = nullptr;
  LocationService* locationService = nullptr;
  ButtonDebounceService* buttonDebounceService = nullptr;
  UnifiedLockService* unifiedLockService = nullptr;
  std::unique_ptr<SessionReconcileProvider> sessionReconcileProvider;
  LoadingStateManager* loadingStateManager = nullptr;
  std::shared_ptr<UnifiedVpnService> unifiedVpnService;
  std::unique_ptr<ServerSwitchStateProvider> serverSwitchStateProvider;
  AuthStateStore* authStateStore = nullptr;
  std::unique_ptr<MainScreenStateProvider> mainScreenStateProvider;

  // The objects of the root view above `context`, or null.
  static AppSharedObjects* maybeOf(Gtk::Widget& context);
};

class ProviderLocator {
 public:
  // The AuthService handed out at the root, through the root navigator's
  // current context; null when there is none yet.
  static AuthService* tryAuthService();
  // tryAuthService(), else the process-wide instance.
  static AuthService& authServiceOrNew();
};

class NelvoVPNApp : public Gtk::Box {
 public:
  NelvoVPNApp();
  ~NelvoVPNApp() override;

  AppSharedObjects& sharedObjects() { return shared_; }
  platform::Navigator* navigator() const { return navigator_; }
  SplashTransitionGuard* splashGuard() const { return guard_; }
  // The shell services started after the first frame (null until then).
  SystemTrayService* systemTrayService() const { return systemTrayService_; }
  DesktopWindowService* desktopWindowService() const { return desktopWindowService_; }
  // The first screen's route builder decision: the mandatory-update gate or the entry gate.
  static Gtk::Widget* buildFirstScreen(const std::string& locale);
  // Attaches the catalogue of the provider's language at the top of the
  // application, before the provider's other listeners hear of a change.
  void applyLocale();

 private:
  void createSharedObjects();
  Gtk::Widget* buildApplication();
  void onRebuildRequested();
  void applyTitle();
  void afterFirstFrame();
  static platform::Task<void> refreshBootstrapDeferred();
  static platform::Task<void> initializeLocale(LocaleProvider* provider, platform::AliveToken alive);
  static platform::Task<void> _initializeServices(NelvoVPNApp* self, platform::AliveToken alive);
  static platform::Task<void> adoptUnifiedVpnService(NelvoVPNApp* self, platform::AliveToken alive);
  static platform::Task<void> _relockDesktopWindowSize(NelvoVPNApp* self, platform::AliveToken alive);
  static platform::Task<void> _disposeServices(SystemTrayService* tray, DesktopWindowService* window);

  AppSharedObjects shared_;
  platform::Navigator* navigator_ = nullptr;
  platform::Overlay* overlay_ = nullptr;
  Gtk::Widget* application_ = nullptr;
  SplashTransitionGuard* guard_ = nullptr;
  bool lastMustForceUpdate_ = false;
  platform::ListenerHandle bootstrapListener_;
  platform::ListenerHandle localeListener_;
  SystemTrayService* systemTrayService_ = nullptr;
  DesktopWindowService* desktopWindowService_ = nullptr;
  platform::AliveScope alive_;

 protected:
  // No look of its own: drawn by drawing what it holds.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override { return platform::drawChildrenOnly(*this, cr); }
};

}  // namespace nelvo
