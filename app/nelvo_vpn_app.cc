/*
 * Builds the application's root view and ties the shared services, the language and the navigation
 * to its lifetime. The constructor creates the shared objects, then the widget tree around the
 * navigator, while tasks that need the service layer are spawned at once and wait on
 * serviceLayerStarted(). After the first frame the window and tray services are started and the
 * window size is pinned again. Bootstrap and locale changes both arrive in onRebuildRequested(),
 * which refreshes the texts and swaps the first screen when the forced-update flag flips. Deferred
 * work that touches the view carries a token from alive_, which the destructor resets before
 * handing the shell services over for disposal.
 */
#include "nelvo_vpn_app.h"

#include <gtk/gtk.h>

#include "core/exceptions/app_exception.h"
#include "core/services/foundation/async_operation_manager.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/bootstrap/bootstrap_state_store.h"
#include "core/services/shell/desktop_window_service.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/location/location_service.h"
#include "core/services/platform_vpn/linux/kill_switch_coordinator.h"
#include "core/services/shell/system_tray_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/foundation/app_service_registry.h"
#include "core/themes/app_themes.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "core/utils/failure_log.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations_delegate.h"
#include "app_services.h"
#include "core/services/updates/app_update_block_coordinator.h"
#include "core/services/updates/desktop_update_service.h"
#include "platform/ui/app_lifecycle.h"
#include "ui/components/app_notification_listener.h"
#include "ui/components/app_update_listener.h"
#include "ui/components/mandatory_update_gate.h"
#include "ui/components/link_listeners.h"
#include "l10n/app_localizations.h"
#include "main.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"
#include "platform/embedder/engine_binding.h"
#include "platform/io/free_memory.h"
#include "platform/plugins/window_manager.h"
#include "platform/ui/draw_through.h"
#include "platform/ui/frame_callbacks.h"
#include "platform/ui/overlay.h"
#include "platform/ui/window_frame_sync.h"
#include "splash_transition_guard.h"
#include "ui/screens/native_onboarding_entry_gate.h"
#include "ui/screens/settings/payout_requests_screen.h"
#include "ui/widgets/catalog_server_removed_dialog.h"
#include "ui/widgets/desktop_layout.h"
#include "ui/widgets/fixed_window_size.h"
#include "ui/widgets/in_app_promo_ui_binder.h"

namespace nelvo {

namespace {

void logSystemError(const std::string& message, std::exception_ptr e) {
  AppLogger::error(message, "system", errorDetails(e));
}

// An exception passes through to refreshBootstrapDeferred(), which logs it; the returned value is
// dropped because listeners on the bootstrap store carry the change to the view.
platform::Task<void> refreshBootstrapOnColdStart() {
  auto result = co_await AppServices::current().bootstrapState().refreshOnColdStart();
  (void)result;
}

// Starts one of the desktop services and keeps it in `slot` for disposal
// while the root view is still there.
template <typename Service>
platform::Task<void> initializeInto(Service& service, Service** slot, platform::AliveToken alive,
                                    std::string starting, std::string done,
                                    std::function<void(Service&)> prepare = nullptr) {
  AppLogger::info(starting, "system");
  // Stored before initialize() is awaited, so that a view destroyed during the start, or a start
  // that fails, still leaves the destructor a service to dispose of. With an expired token the
  // slot's memory has gone with the view, so it must not be written.
  if (!alive.expired()) *slot = &service;
  // Runs ahead of initialize(), so what it sets, such as the tray's language, is already there
  // when the service starts.
  if (prepare) prepare(service);
  co_await service.initialize();
  AppLogger::info(done, "system");
}

// The tray is disposed of before the window service. Either pointer is null when that service's
// start was not reached, and is then skipped.
platform::Task<void> disposeInOrder(SystemTrayService* tray, DesktopWindowService* window) {
  AppLogger::info("Disposing services", "system");
  if (tray) co_await tray->dispose();
  if (window) co_await window->dispose();
  AppLogger::info("Services disposed", "system");
}

// Text is drawn at scale 1 whatever the desktop's text scale factor says.
void clampDesktopTextScaling() {
  // At 96 dots per inch GTK's font scale is 1: a 12 point font is 12 * 96 / 72 = 16 units high.
  // Without a default screen there is nothing to set.
  if (GdkScreen* screen = gdk_screen_get_default()) gdk_screen_set_resolution(screen, 96.0);
}

}  // namespace

platform::NavigatorKey& rootNavigatorKey() {
  // Allocated once and not deleted, so the key outlives the widgets and static objects torn down
  // at process exit.
  static auto* key = new platform::NavigatorKey();
  return *key;
}

ScaffoldMessengerKey& rootScaffoldMessengerKey() {
  static auto* key = new ScaffoldMessengerKey();
  return *key;
}

platform::PageRoute namedPageRoute(std::function<Gtk::Widget*()> builder, const std::string& name) {
  return platform::namedPageRoute(std::move(builder), name);
}

// Starts at `context` itself and climbs the parents until it meets the root view. A widget that
// has not been packed under the root view yet gets null, so callers must check the result.
AppSharedObjects* AppSharedObjects::maybeOf(Gtk::Widget& context) {
  for (Gtk::Widget* w = &context; w; w = w->get_parent())
    if (auto* app = dynamic_cast<NelvoVPNApp*>(w)) return &app->sharedObjects();
  return nullptr;
}

// Null covers several cases alike: no current context, a context outside the root view, shared
// objects not filled in yet, or an exception on the way.
AuthService* ProviderLocator::tryAuthService() {
  try {
    Gtk::Widget* context = rootNavigatorKey().currentContext();
    if (!context) return nullptr;
    auto* shared = AppSharedObjects::maybeOf(*context);
    return shared ? shared->authService : nullptr;
  } catch (...) {
    return nullptr;
  }
}

// The root view takes its pointer from the same AppServices accessor, so the fallback matters
// while no page is reachable through the navigator key.
AuthService& ProviderLocator::authServiceOrNew() {
  if (auto* service = tryAuthService()) return *service;
  return AppServices::current().authService();
}

NelvoVPNApp::NelvoVPNApp() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
  set_name("NelvoVPNApp");
  // State creation, before the first frame.
  CatalogServerRemovedUiBinder::bind();
  InAppPromoUiBinder::bind();
  // Takes no token because the task uses nothing of this view; it waits for the service layer by
  // itself.
  platform::spawn(refreshBootstrapDeferred());
  // The guard ties the callback to alive_, so a view destroyed before its first frame does not run
  // afterFirstFrame() on freed memory.
  platform::addPostFrameCallback(*this, platform::guard(alive_.token(), [this] { afterFirstFrame(); }));

  // Must come before the locale listener and buildApplication(), since both dereference
  // localeProvider.
  createSharedObjects();
  auto& bootstrap = AppServices::current().bootstrapState();
  // The baseline that onRebuildRequested() compares with. It is read from the same flag that
  // buildFirstScreen() uses, so it matches the screen shown first.
  lastMustForceUpdate_ = bootstrap.mustForceUpdate();
  bootstrapListener_ = bootstrap.addListener(platform::guard(alive_.token(), [this] { onRebuildRequested(); }));
  localeListener_ = shared_.localeProvider->addListener(platform::guard(alive_.token(), [this] { onRebuildRequested(); }));

  AppThemes::install(*this);
  clampDesktopTextScaling();
  // Has to be set before applyLocale(), which attaches the catalogue to this widget.
  application_ = buildApplication();
  auto* layout = Gtk::manage(new DesktopLayout(application_, platform::EngineBinding::plugin<platform::WindowManager>()));
  // After the frame, which pins its own parts left to right.
  applyLocale();
  // Held to the window's fixed size, which GTK would otherwise widen to what
  // a page would like to have.
  pack_start(*Gtk::manage(new FixedWindowSize(*layout, DesktopWindowService::kFixedWidth,
                                              DesktopWindowService::kFixedHeight)),
             true, true);
  show_all();
}

NelvoVPNApp::~NelvoVPNApp() {
  // Comes first, so that guarded callbacks and waiting tasks see the view as gone before its
  // members are.
  alive_.reset();
  // Cleared only if the key still points at this view's overlay; an overlay that another root view
  // has registered since is left in place.
  if (rootScaffoldMessengerKey().overlay_ == overlay_) rootScaffoldMessengerKey().overlay_ = nullptr;
  // The two pointers are passed by value because the disposal task can outlive this object.
  platform::spawn(_disposeServices(systemTrayService_, desktopWindowService_));
}

void NelvoVPNApp::createSharedObjects() {
  shared_.localeProvider = std::make_unique<LocaleProvider>();
  // The result of the start-up settling reaches the screens after a frame.
  shared_.localeProvider->setFrameScheduler(platform::guard(alive_.token(), [this](std::function<void()> callback) {
    // Runs through the guard above, so a locale change arriving after the view is gone schedules
    // nothing on it.
    platform::addPostFrameCallback(*this, std::move(callback));
  }));
  platform::spawn(initializeLocale(shared_.localeProvider.get(), alive_.token()));
  // The raw pointers in shared_ are borrowed from AppServices and are not freed here; the
  // unique_ptr members belong to this view and go with it.
  shared_.authService = &AppServices::current().authService();
  shared_.locationService = &AppServices::current().locationService();
  shared_.buttonDebounceService = &AppServices::current().buttonDebounce();
  shared_.unifiedLockService = &AppServices::current().locks();
  shared_.sessionReconcileProvider = std::make_unique<SessionReconcileProvider>();
  shared_.loadingStateManager = &AppServices::current().loadingStates();
  // Until this task gets past the service layer, shared_.unifiedVpnService is null, and screens
  // reading it early must allow for that.
  platform::spawn(adoptUnifiedVpnService(this, alive_.token()));
  shared_.serverSwitchStateProvider = std::make_unique<ServerSwitchStateProvider>(AppServices::current().switchStateStore());
  shared_.authStateStore = &AppServices::current().authState();
  shared_.mainScreenStateProvider = std::make_unique<MainScreenStateProvider>(AppServices::current().mainScreenSources());
}

// Static, and reads the flag on every call, so one builder serves both the first push and the
// later stack replacement.
Gtk::Widget* NelvoVPNApp::buildFirstScreen(const std::string& locale) {
  if (AppServices::current().bootstrapState().mustForceUpdate()) {
    // Built before it is placed: its texts come from the catalogue of `locale`.
    return Gtk::manage(new MandatoryUpdateGate(nullptr, AppServices::current().bootstrapState(),
                                               AppServices::current().urlLauncher(),
                                               &AppLocalizations::forLocale(locale)));
  }
  return Gtk::manage(new NativeOnboardingEntryGate());
}

Gtk::Widget* NelvoVPNApp::buildApplication() {
  navigator_ = Gtk::manage(new platform::Navigator());
  navigator_->set_name("RootNavigator");
  navigator_->setKey(&rootNavigatorKey());
  // The builder captures the provider rather than a locale string, so the language is read when
  // the page is built, not when the route is made.
  auto* provider = shared_.localeProvider.get();
  auto entryGate = [](const platform::RouteSettings&) -> Gtk::Widget* {
    return Gtk::manage(new NativeOnboardingEntryGate());
  };
  // Both names lead to a new NativeOnboardingEntryGate and ignore the route settings; unlike the
  // "/" route they do not look at the forced-update flag.
  navigator_->addRoute("main", entryGate);
  navigator_->addRoute("home", entryGate);
  // Pushed by name from the referral programme's payout banner.
  navigator_->addRoute(PayoutRequestsScreen::kRouteName,
                       [](const platform::RouteSettings&) -> Gtk::Widget* { return makePayoutRequestsScreen(); });
  (void)navigator_->push(namedPageRoute([provider] { return buildFirstScreen(provider->locale()); }, "/"));

  // Wraps the navigator, so that snack bars and dialogs are drawn above whichever page is on top;
  // the next line makes it reachable through the messenger key.
  overlay_ = Gtk::manage(new platform::Overlay(navigator_));
  rootScaffoldMessengerKey().overlay_ = overlay_;
  guard_ = Gtk::manage(new SplashTransitionGuard(overlay_));
  // Each wrapper below takes the previous `page` as its child. The result, from outside in, is the
  // clamp box, update listener, notification listener, promotional link listener, e-mail link
  // listener, splash guard, overlay and navigator.
  Gtk::Widget* page = guard_;
  // From the inside out; the text-scale clamp is the outermost.
  page = Gtk::manage(new EmailVerificationLinkListener(page));
  page = Gtk::manage(new PromotionalPushLinkListener(page));
  auto* notifications = Gtk::manage(new AppNotificationListener(*page));
  notifications->set_name("AppNotificationListener");
  notifications->show();
  page = notifications;
  AppUpdateListener::Sources updates;
  updates.coordinator = &AppServices::current().updateBlockCoordinator();
  updates.updates = &AppServices::current().desktopUpdateService();
  updates.bootstrap = &AppServices::current().bootstrapState();
  updates.lifecycle = &platform::AppLifecycle::instance();
  updates.urlLauncher = AppServices::current().urlLauncher();
  page = Gtk::manage(new AppUpdateListener(page, *overlay_, std::move(updates)));
  // A plain container that does no scaling itself; clampDesktopTextScaling() sets that on the
  // screen.
  auto* clamp = Gtk::manage(new platform::BareBox(Gtk::ORIENTATION_VERTICAL));
  clamp->set_name("_clampDesktopTextScaling");
  clamp->pack_start(*page, true, true);
  return clamp;
}

void NelvoVPNApp::applyTitle() {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(gobj()));
  // gtk_widget_get_toplevel() returns the topmost ancestor even if it is not a window, which is
  // the case while the view is not placed in one. The title is then left alone, and
  // afterFirstFrame() sets it later.
  if (top && GTK_IS_WINDOW(top))
    gtk_window_set_title(GTK_WINDOW(top),
                         AppLocalizations::forLocale(shared_.localeProvider->locale()).appTitle().c_str());
}

void NelvoVPNApp::applyLocale() {
  const std::string& locale = shared_.localeProvider->locale();
  std::shared_ptr<AppLocalizations> catalogue;
  // An unsupported language falls back to English. Direction and tray language below follow the
  // catalogue that was found, not the requested locale, so they agree with the texts on screen.
  try {
    catalogue = lookupAppLocalizations(locale);
  } catch (const UnsupportedLocaleError&) {
    catalogue = lookupAppLocalizations("en");
  }
  // The language's writing direction (GTK widgets follow the default one);
  // the window frame pins its own parts left to right.
  Gtk::Widget::set_default_direction(catalogue->localeName() == "ar" ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
  // Null until the tray's start; a language chosen before then reaches the tray through the
  // prepare step in _initializeServices().
  if (systemTrayService_) systemTrayService_->setLanguage(std::string(catalogue->localeName()));
  // Moves the catalogue away, so it must stay after the lines that read it.
  L10nX::attach(*application_, std::move(catalogue));
}

void NelvoVPNApp::onRebuildRequested() {
  // Done before the stack is replaced, so that pages built below find the new catalogue already
  // attached.
  applyLocale();
  applyTitle();
  const bool mustForceUpdate = AppServices::current().bootstrapState().mustForceUpdate();
  // Only a flipped flag replaces the stack. With false stored and true arriving, the update gate
  // replaces the pages; a second notification with true returns here, as does a mere language
  // change, and open pages are kept.
  if (mustForceUpdate == lastMustForceUpdate_ || !navigator_) return;
  lastMustForceUpdate_ = mustForceUpdate;
  auto* provider = shared_.localeProvider.get();
  navigator_->replaceStack({namedPageRoute([provider] { return buildFirstScreen(provider->locale()); }, "/")});
}

void NelvoVPNApp::afterFirstFrame() {
  applyTitle();
  platform::followWindowManagerFrameSync(GTK_WIDGET(gobj()));
  // This task and the next run side by side, and neither is awaited, so the first frame is not
  // held up.
  platform::spawn(_initializeServices(this, alive_.token()));
  platform::spawn(_relockDesktopWindowSize(this, alive_.token()));
  // What only the start needed goes back to the system once it is over.
  platform::releaseStartupMemorySoon();
}

platform::Task<void> NelvoVPNApp::adoptUnifiedVpnService(NelvoVPNApp* self, platform::AliveToken alive) {
  // The registry's instance once the service layer ran; the process-wide one
  // when it failed.
  co_await serviceLayerStarted();
  // The view may have been destroyed during the wait, so the token is checked before `self` is
  // touched.
  if (alive.expired()) co_return;
  self->shared_.unifiedVpnService = AppServiceRegistry::tryGetService<UnifiedVpnService>();
  if (!self->shared_.unifiedVpnService) self->shared_.unifiedVpnService = UnifiedVpnService::bootstrap();
}

// The wait also ends when the service layer failed, so the refresh is tried in that case too and
// its own failure is logged here.
platform::Task<void> NelvoVPNApp::refreshBootstrapDeferred() {
  co_await serviceLayerStarted();
  auto step = logFailure("Bootstrap refresh failed", "bootstrap");
  co_await platform::logged(std::move(step), refreshBootstrapOnColdStart());
}

platform::Task<void> NelvoVPNApp::initializeLocale(LocaleProvider* provider, platform::AliveToken alive) {
  // The stored choice is read through the app cache, which the service layer starts.
  co_await serviceLayerStarted();
  // `provider` is owned by the view's shared_ and is gone once the token has expired.
  if (alive.expired()) co_return;
  auto step = logFailure("LocaleProvider initialization failed", "system");
  auto outcome = co_await platform::logged(std::move(step), provider->initialize());
  if (outcome) AppLogger::system("LocaleProvider initialized");
  (void)alive;
}

platform::Task<void> NelvoVPNApp::_initializeServices(NelvoVPNApp* self, platform::AliveToken alive) {
  co_await serviceLayerStarted();
  AppLogger::info("Initializing core services", "system");
  // A failure here is logged and does not keep the window and tray services from being started.
  try {
    AppServices::current().asyncOperations().start();
  } catch (...) {
    logSystemError("Core service initialization failed", std::current_exception());
  }

  {
    // Window and tray have a block each, so a failure is logged under its own message and the next
    // step still runs.
    auto step = logFailure("Desktop services initialization failed", "system");
    auto work = initializeInto<DesktopWindowService>(AppServices::current().windowService(), &self->desktopWindowService_, alive,
                                                     "Initializing desktop services", "Desktop services initialized");
    co_await platform::logged(std::move(step), std::move(work));
  }
  {
    auto step = logFailure("System tray service initialization failed", "system");
    // The menu reads in the language the window shows.
    const std::string locale = alive.expired() ? std::string("en") : self->shared_.localeProvider->locale();
    // Holds its own copy of the locale, so it does not depend on the view still existing when it
    // is called.
    std::function<void(SystemTrayService&)> language = [locale](SystemTrayService& tray) { tray.setLanguage(locale); };
    auto work = initializeInto<SystemTrayService>(AppServices::current().trayService(), &self->systemTrayService_, alive,
                                                  "Initializing system tray service", "System tray service initialized",
                                                  std::move(language));
    co_await platform::logged(std::move(step), std::move(work));
  }

  // Reached after both start attempts have ended, whether they succeeded or not.
  AppServices::current().killSwitchCoordinator().startStartupRemoval();
}

platform::Task<void> NelvoVPNApp::_relockDesktopWindowSize(NelvoVPNApp* self, platform::AliveToken alive) {
  (void)self;
  // The waits add up: the constraints are applied about 50, 300 and 1050 ms after the start, plus
  // the time each call takes. The token is checked after each wait, so a destroyed view ends the
  // series.
  for (auto wait : {platform::Millis(50), platform::Millis(250), platform::Millis(750)}) {
    co_await platform::delay(wait);
    if (alive.expired()) co_return;
    auto step = warnFailureInline("Window size re-lock failed: ", "system");
    co_await platform::logged(std::move(step), AppServices::current().windowService().applyFixedWindowConstraints());
  }
}

// Static and without a token on purpose: it is started from the destructor and must carry on when
// the view is gone.
platform::Task<void> NelvoVPNApp::_disposeServices(SystemTrayService* tray, DesktopWindowService* window) {
  auto step = logFailure("Error during service disposal", "system");
  co_await platform::logged(std::move(step), disposeInOrder(tray, window));
}

}  // namespace nelvo
