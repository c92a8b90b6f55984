#include "app_services.h"

#include "core/error_handling/error_handler.h"
#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "platform/async/spawn.h"
#include "core/onboarding/nelvo_onboarding_store.h"
#include "core/services/account/account_link_services.h"
#include "ui/screens/main_screen/main_screen.h"
#include "ui/widgets/brand_splash_loader.h"
#include "core/services/server_switching/switch_event_publisher.h"
#include "core/services/server_switching/switch_types.h"
#include "core/ads/ad_service.h"
#include "core/placeholders/switch_placeholders.h"
#include "core/services/account/account_data_scope.h"
#include "core/services/favorites/app_cache_service.h"
#include "core/services/favorites/favorites_sync_gate.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/account/owner_session_account.h"
#include "core/services/account/vpn_password_service.h"
#include "core/services/foundation/async_operation_manager.h"
#include "core/services/foundation/atomic_state_update_service.h"
#include "core/services/auth/auth_event_publisher.h"
#include "core/services/auth/auth_server_config_fetcher.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/stable_device_id.h"
#include "core/constants/app_constants.h"
#include "core/services/updates/app_update_block_coordinator.h"
#include "core/services/bootstrap/bootstrap_state_store.h"
#include "core/services/updates/desktop_update_api.h"
#include "core/services/updates/desktop_update_service.h"
#include "core/services/shell/desktop_window_service.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/managers/server_manager.h"
#include "core/services/leak/leak_detection_service.h"
#include "core/services/location/location_service.h"
#include "core/services/platform_vpn/linux/kill_switch_coordinator.h"
#include "core/services/platform_vpn/linux/linux_kill_switch_operations.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "core/services/platform_vpn/nelvo_vpn.h"
#include "core/services/foundation/privacy_consent_store.h"
#include "core/services/foundation/service_lifecycle_manager.h"
#include "core/services/social_auth/social_auth_token_source.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/cache/standardized_server_list_cache_service.h"
#include "core/services/shell/system_tray_service.h"
#include "core/services/cache/server_list_store.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/connect_event_publisher.h"
#include "core/services/vpn/connect_facade.h"
#include "core/services/vpn/disconnect_facade.h"
#include "core/services/server_switching/switch_connect_facade.h"
#include "core/services/vpn/catalog_feedback_api_service.h"
#include "core/ads/analytics_service.h"
#include "core/services/notifications/app_notification_coordinator.h"
#include "core/services/notifications/in_app_promo_local_store.h"
#include "core/services/notifications/marketing_push_preferences_cache.h"
#include "core/services/auth/account_alert_dedupe.h"
#include "core/services/auth/auth_intent_store.h"
#include "core/services/auth/user_mode_store.h"
#include "core/services/cache/recent_servers_store.h"
#include "core/onboarding/onboarding_favorites_hydrator.h"
#include "core/services/notifications/in_app_promo_api_service.h"
#include "core/services/support/support_push_navigation.h"
#include "core/http/nelvo_api.h"
#include "core/services/vpn/vpn_connection_state.h"
#include "nelvo_vpn_app.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "ui/screens/notifications_screen.h"
#include "ui/screens/auth/unified_login_screen.h"
#include "ui/screens/settings/settings_screen.h"
#include "ui/screens/settings/settings_sign_out.h"
#include "ui/screens/settings/support_ticket_detail_screen.h"
#include "ui/widgets/in_app_promo_campaign_dialog.h"
#include "core/services/vpn/server_switch_state_store.h"
#include "platform/io/preferences.h"
#include "core/services/vpn/session_lease_coordinator.h"
#include "core/services/vpn/vpn_auth_coordinator.h"
#include "core/services/vpn/vpn_credentials_api_service.h"
#include "core/services/vpn/vpn_tunnel_session_coordinator.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_context.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/services/vpn/vpn_service_factory.h"
#include "platform/embedder/engine_binding.h"
#include "platform/plugins/url_launcher.h"
#include "core/state/settings_state_manager.h"
#include "standard_service_registry_phases.h"
#include "ui/screens/auth/sign_up_screen.h"
#include "ui/screens/auth/unified_login_screen.h"
#include "ui/widgets/nelvo_night_atmosphere.h"

namespace nelvo {

// Every service of one AppServices, each built on first use.
struct AppServices::Slots {
  // Core.
  std::unique_ptr<ErrorHandler> errorHandler;
  std::unique_ptr<AppEventBus> eventBus;
  // Before the lifecycle manager, which runs its operations through it.
  std::unique_ptr<AsyncOperationManager> asyncOperations;
  std::unique_ptr<ServiceLifecycleManager> lifecycle;
  std::unique_ptr<UnifiedLockService> locks;
  std::unique_ptr<LoadingStateManager> loadingStates;
  std::unique_ptr<ButtonDebounceService> buttonDebounce;
  std::unique_ptr<AtomicStateUpdateService> atomicStateUpdates;
  std::unique_ptr<PrivacyConsentStore> privacyConsent;
  std::unique_ptr<NelvoOnboardingStore> onboardingStore;
  AppServiceRegistry::State registry;
  // The small stores over the preference store.
  std::unique_ptr<UserModeStore> userModes;
  std::unique_ptr<AuthIntentStore> authIntents;
  std::unique_ptr<AccountAlertDedupe> accountAlerts;
  std::unique_ptr<AccountDataScope> accountData;
  platform::ListenerHandle accountDataFollowsSignIn;
  platform::ListenerHandle accountDataChanged;
  std::unique_ptr<AppNotificationCoordinator> noticeFlags;
  std::unique_ptr<InAppPromoLocalStore> promoSeen;
  std::unique_ptr<MarketingPushPreferencesCache> marketingPush;
  std::unique_ptr<RecentServersStore> recentServers;
  std::unique_ptr<OnboardingFavoritesHydrator> onboardingFavorites;
  // Account and tunnel sign-in.
  std::unique_ptr<SecureCredentialStore> credentialStore;
  std::unique_ptr<StableDeviceId> stableDeviceId;
  std::unique_ptr<AuthEventPublisher> authEvents;
  std::unique_ptr<AuthStateStore> authState;
  std::unique_ptr<AuthService> authService;
  std::shared_ptr<AccountAuthService> accountAuthService;
  std::shared_ptr<OwnerSessionAccount> ownerSessionAccount;
  std::unique_ptr<VpnPasswordService> vpnPasswordService;
  std::unique_ptr<AuthLogoutService> authLogoutService;
  std::unique_ptr<AccountSessionEnd> accountSessionEnd;
  std::unique_ptr<VpnAuthCoordinator> vpnAuthCoordinator;
  std::shared_ptr<VpnTunnelSessionCoordinator> tunnelSessionCoordinator;
  std::unique_ptr<VpnCredentialsResetLinkService> vpnCredentialsResetLinks;
  std::unique_ptr<EmailVerificationLinkService> emailVerificationLinks;
  std::unique_ptr<AccountPasswordResetLinkService> passwordResetLinks;
  std::shared_ptr<GoogleSocialAuthTokenSource> googleTokenSource;
  std::unique_ptr<BootstrapStateStore> bootstrapState;
  // Desktop shell.
  std::unique_ptr<DesktopWindowService> windowService;
  std::unique_ptr<SystemTrayService> trayService;
  // Engine and kill switch.
  std::shared_ptr<LinuxVpnService> linuxVpnService;
  std::shared_ptr<PlatformVpnService> platformVpnService;
  std::shared_ptr<LinuxKillSwitchOperations> killSwitchOperations;
  std::unique_ptr<KillSwitchCoordinator> killSwitchCoordinator;
  // Connection state and the server catalogue.
  std::unique_ptr<VpnConnectionStateStore> connectionStateStore;
  std::unique_ptr<ServerSwitchStateStore> switchStateStore;
  std::unique_ptr<ServerListStore> serverList;
  std::unique_ptr<AppCacheService> appCache;
  std::shared_ptr<FavoritesService> favorites;
  std::unique_ptr<StandardizedConfigCacheService> configCache;
  std::unique_ptr<StandardizedServerListCacheService> serverListCache;
  std::unique_ptr<LocationService> locationService;
  std::unique_ptr<LeakDetectionService> leakDetection;
  std::unique_ptr<ServerManager> serverManager;
  std::unique_ptr<ServerManagerRowLookup> serverRowLookup;
  std::shared_ptr<UnifiedVpnService> unifiedVpnService;
  // Connect from a click.
  std::unique_ptr<SessionLeaseCoordinator> sessionLease;
  std::unique_ptr<DisconnectFacade> disconnectFacade;
  std::unique_ptr<ConnectEventPublisher> connectEvents;
  std::unique_ptr<CatalogFeedbackApiService> catalogFeedback;
  std::unique_ptr<ConnectFacade> connectFacade;
  std::unique_ptr<SupportPushNavigation> supportLinks;
  // Stand-ins.
  std::unique_ptr<SwitchEventPublisher> switchEvents;
  std::shared_ptr<DesktopUpdateApi> desktopUpdateApi;
  std::unique_ptr<DesktopUpdateService> desktopUpdateService;
  std::unique_ptr<AppUpdateBlockCoordinator> updateBlockCoordinator;
  // Last: it reads through the caches and the server manager above.
  std::unique_ptr<SettingsStateManager> settingsState;
};

namespace {

std::unique_ptr<AppServices>& currentSlot() {
  // Never destroyed: late work at exit may still reach a service.
  static auto* services = new std::unique_ptr<AppServices>();
  return *services;
}

template <typename T, typename Make>
T& built(std::unique_ptr<T>& slot, Make make) {
  if (!slot) slot.reset(make());
  return *slot;
}

// The tunnel bootstrap hands over the account's VPN block as the service
// sent it; a block that cannot be read counts as none.
platform::Task<bool> exchangeForTunnelBootstrap(DesktopOwnerTunnelBootstrap::VpnBlock block) {
  std::optional<VpnProfileInfo> vpn;
  if (block && block->is_object()) {
    try {
      vpn = VpnProfileInfo::fromJson(*block);
    } catch (const std::exception&) {
      vpn.reset();
    }
  }
  VpnAuthResult result = co_await AppServices::current().vpnAuthCoordinator().exchangeOwnerSanctumSession(
      std::nullopt, false, false, std::move(vpn));
  co_return result.success;
}

// The sign-in page alone in the root navigator, saying that the session
// ended; whatever dialog or sheet was open goes with the pages below it.
void showSignInAfterSessionEnd() {
  platform::Navigator* navigator = rootNavigatorKey().currentState();
  if (!navigator) {
    AppLogger::warning("No root navigator for the sign-in page after the session ended", "auth");
    return;
  }
  if (auto* overlay = platform::Overlay::maybeOf(*navigator)) overlay->closeAllModals();
  auto build = [] { return makeUnifiedLoginScreen(SignInNotice::sessionEnded); };
  navigator->replaceStack({platform::namedPageRoute(build, SettingsSignOut::kHomeRoute, platform::PageTransition::kFade)},
                          SettingsSignOut::kSignInFadeMs);
}

// The tunnel of the ended session goes down the way a sign-out takes it down
// (the disconnect, then the stop of the engine), only when it is up.
platform::Task<void> takeTunnelDownAfterSessionEnd(std::shared_ptr<UnifiedVpnService> service) {
  if (!service || service->currentState().state == VpnConnectionState::disconnected) co_return;
  SettingsSignOut::Dependencies deps = SettingsSignOut::standard();
  platform::Task<void> down = SettingsSignOut::disconnectInBackground(std::move(deps), std::move(service));
  co_await std::move(down);
}

platform::Task<bool> storedCredentialEntryAuth() {
  VpnAuthResult result = co_await AppServices::current().vpnAuthCoordinator().authenticateWithStoredCredentialsResult();
  co_return result.success;
}

}  // namespace

AppServices& AppServices::current() {
  auto& slot = currentSlot();
  if (!slot) slot = std::make_unique<AppServices>();
  return *slot;
}

AppServices* AppServices::installed() { return currentSlot().get(); }

std::unique_ptr<AppServices> AppServices::install(std::unique_ptr<AppServices> services) {
  auto previous = std::move(currentSlot());
  currentSlot() = std::move(services);
  return previous;
}

AppServices::AppServices() : AppServices(Dependencies{}) {}

AppServices::AppServices(Dependencies dependencies)
    : deps_(std::move(dependencies)), slots_(std::make_unique<Slots>()) {
  if (deps_.registryPhases) slots_->registry.phases = deps_.registryPhases();
  connect();
}

AppServices::~AppServices() {
  // Users before what they use: the tray and the account services first,
  // the event bus and the error handler last.
  auto& s = *slots_;
  // The lease reads the VPN service; the facade uses the lease.
  s.catalogFeedback.reset();
  s.connectFacade.reset();
  s.disconnectFacade.reset();
  s.sessionLease.reset();
  s.serverRowLookup.reset();
  s.serverManager.reset();
  s.appCache.reset();
  s.favorites.reset();
  // The configuration cache reads the list cache.
  s.configCache.reset();
  s.serverListCache.reset();
  s.trayService.reset();
  s.leakDetection.reset();
  s.locationService.reset();
  s.windowService.reset();
  // The expiry watch holds the VPN service; it goes first.
  if (s.authService) s.authService->setTunnelSessionMonitor(nullptr);
  s.tunnelSessionCoordinator.reset();
  s.unifiedVpnService.reset();
  s.bootstrapState.reset();
  s.vpnPasswordService.reset();
  s.vpnCredentialsResetLinks.reset();
  s.emailVerificationLinks.reset();
  s.passwordResetLinks.reset();
  s.accountSessionEnd.reset();
  s.authLogoutService.reset();
  s.ownerSessionAccount.reset();
  s.accountAuthService.reset();
  if (s.authService) s.authService->cancelMonitoring();
  s.authService.reset();
  s.vpnAuthCoordinator.reset();
  s.stableDeviceId.reset();
  s.credentialStore.reset();
  s.registry.locator.reset();
  s.registry.phases.reset();
}

// ---------------------------------------------------------------------------
// The connections between services that are not made through a service's own
// constructor. An empty member is a connection nothing makes yet; the comment
// names the part that will make it.
namespace {
platform::Task<void> persistLeakNotice(AppNotificationCoordinator& notices) {
  notices.persistLeakDetected();
  co_return;
}

// The remembered server, the favourites and the recent servers, in that
// order (repeats are left to the caller).
platform::Task<std::vector<std::string>> preferredServerIdsOf(AppServices* services) {
  std::vector<std::string> ids;
  RecentServersStore& recents = services->recentServers();
  if (std::optional<std::string> last = recents.lastServerId()) ids.push_back(*last);
  Result<std::vector<std::string>> favourites = co_await services->appCache().getFavoriteServerIds();
  if (favourites.isSuccess() && favourites.data())
    ids.insert(ids.end(), favourites.data()->begin(), favourites.data()->end());
  for (std::string& id : recents.recentServers()) ids.push_back(std::move(id));
  co_return ids;
}
}  // namespace

void AppServices::connect() {
  // The screens the entry gates show.
  entryScreens.splash = []() -> Gtk::Widget* { return Gtk::manage(new BrandSplashLoader()); };
  entryScreens.mainScreen = []() -> Gtk::Widget* { return Gtk::manage(new MainScreen(false)); };
  entryScreens.signInScreen = [] { return makeUnifiedLoginScreen(); };
  entryScreens.storyOnboarding = [](bool privacyOnly) -> Gtk::Widget* {
    return Gtk::manage(new NelvoStoryOnboardingFlow(privacyOnly));
  };
  storyOnboarding.urlLauncher = [] { return AppServices::current().urlLauncher(); };
  // The entry gates load the stored sign-in state through the auth
  // bootstrap (the default when empty).
  entryGate.hydrate = nullptr;
  // Sign-in gate: opens the unified sign-in screen and keeps the action in
  // this set's intent store.
  authGate.signInPageBuilder = [] { return makeUnifiedLoginScreen(); };
  authGate.intents = &authIntents();
  authGate.account = ownerSessionAccountSource();
  // "Sign up with email" on the sign-in screen opens the sign-up screen.
  UnifiedLoginScreen::signUpPageBuilder() = [] { return makeSignUpScreen(); };

  // The application language follows the system's preferred languages as
  // GLib reads them from the environment (the default when empty).
  locale.systemLanguages = nullptr;
  locale.appCache = [this]() -> AppCacheService& { return appCache(); };

  // Full sign-out empties the configuration cache, an account change clears
  // it and a new account's provisioning refreshes the server list: joined by
  // connectCaches() once the caches have started.
  authLogout.configCacheLogout = nullptr;
  // Sign-out ends the session lease (bounded) while the account token that
  // authorises the end is still held.
  authLogout.endSessionLease = [](std::string reason) {
    return AppServices::current().sessionLease().endAndSettle(std::move(reason));
  };
  authLogout.providers = [this] { return SocialAuthRegistry::supportedSources(googleTokenSource()); };

  // A refused account token ends the session: every REST answer 401 to a
  // bearer reaches the installed set's session end, which compares it with
  // the account token held now.
  NelvoApi::setRefusedBearerObserver([](const std::string& bearer) {
    if (AppServices* services = AppServices::installed()) services->accountSessionEnd().noteRefusedBearer(bearer);
  });
  sessionEnd.currentToken = [this] { return accountAuthService()->currentToken(); };
  sessionEnd.clearSignIn = [this] { return authLogoutService().performFullLogout(); };
  sessionEnd.showSignIn = [] { showSignInAfterSessionEnd(); };
  sessionEnd.takeTunnelDown = [this] { return takeTunnelDownAfterSessionEnd(unifiedVpnService()); };
  accountAuth.configCacheClearer = nullptr;
  signupRouter.serverListRefresh = nullptr;
  signupRouter.account = [this] { return accountAuthService(); };

  // Owner session renewal: the VPN auth coordinator's stored-credential
  // tunnel authentication.
  ownerBilling.storedCredentialAuthenticator = [this] {
    return vpnAuthCoordinator().authenticateWithStoredCredentialsResult();
  };

  // Tunnel bootstrap before a connect: the coordinator's owner-session
  // exchange.
  ownerTunnelBootstrap.ownerExchange = &exchangeForTunnelBootstrap;
  ownerTunnelBootstrap.account = ownerSessionAccountSource();

  // Desktop entry: the owner's tunnel comes from the tunnel bootstrap above
  // (the default when empty); the stored credentials go through the
  // coordinator.
  entryRouting.ownerTunnelBootstrap = nullptr;
  entryRouting.storedCredentialAuth = &storedCredentialEntryAuth;

  // Browser: both the Google sign-in and the contact-support dialog open
  // pages through the one URL launcher.
  googleOAuth.urlLauncher = [] { return AppServices::current().urlLauncher(); };
  contactSupport.urlLauncher = [] { return AppServices::current().urlLauncher(); };

  // Notifications above every page: the notification coordinator, the
  // catalogue feedback and the connection-failed dialog connect their
  // actions here; the expiry notice is the tunnel session coordinator's.
  notificationActions = {};
  notificationActions.removedServerNoticePending = [] {
    return CatalogFeedbackApiService::catalogRemovedNoticePending;
  };
  notificationActions.clearPendingExpiryNotice = [this] { return tunnelSessionCoordinator()->clearPendingNotice(); };
  notificationActions.persistLeakDetected = [this] { return persistLeakNotice(noticeFlags()); };
  notificationActions.shouldSurfaceExpiryAlert = [this](const std::string& source, bool wasConnected) {
    return tunnelSessionCoordinator()->shouldSurfaceExpiryAlert(source, false, wasConnected);
  };

  // In-app links: the root navigator's pages, the support desk's tickets
  // and the inert analytics reports.
  deepLinks.rootNavigator = [] { return rootNavigatorKey().currentState(); };
  deepLinks.settingsPage = []() -> Gtk::Widget* {
    Gtk::Widget* context = rootNavigatorKey().currentContext();
    return context ? makeSettingsScreen(*context) : nullptr;
  };
  deepLinks.notificationsPage = [] { return makeNotificationsScreen(); };
  deepLinks.openTicket = [](std::string ticket) { return AppServices::current().supportLinks().openTicket(std::move(ticket)); };
  deepLinks.reportDeepLinkOpen = [](const std::string& target) { platform::spawn(AnalyticsService::deepLinkOpen(target)); };
  deepLinks.reportCampaignOpen = [](const std::string& campaign, const std::optional<std::string>& correlation) {
    platform::spawn(AnalyticsService::promotionalPushOpen(campaign, correlation));
  };

  // Campaigns: the account's bearer, the catalogue feedback's pending
  // notice, the root navigator and messenger, the campaign dialog.
  promoBinder.api = [] {
    return std::make_shared<InAppPromoApiService>(AppServices::current().ownerSessionAccount());
  };
  promoBinder.hasBearerToken = [] {
    auto account = AppServices::current().accountAuthService();
    return account && account->isAuthenticated();
  };
  promoBinder.removedServerNoticePending = [] { return CatalogFeedbackApiService::catalogRemovedNoticePending; };
  promoBinder.navigatorContext = [] { return rootNavigatorKey().currentContext(); };
  promoBinder.clearSnackBars = [] {
    if (platform::Overlay* messenger = rootScaffoldMessengerKey().currentState()) {
      messenger->clearSnackBars();
      messenger->hideCurrentSnackBar();
    }
  };
  promoBinder.showDialog = [](InAppPromoCampaign campaign, Gtk::Widget& context) {
    return showInAppPromoCampaignDialog(std::move(campaign), context, AppServices::current().urlLauncher());
  };
  promoBinder.seen = &promoSeen();

  // Night sky of the main screen: the atmosphere widgets connect here.
  premiumUi.nightAtmosphereHost = [](Gtk::Widget* background) -> Gtk::Widget* {
    return Gtk::make_managed<NelvoNightAtmosphereHost>(background);
  };
  premiumUi.nightAtmospherePainter = []() -> Gtk::Widget* { return Gtk::make_managed<NelvoNightAtmosphere>(); };

  // The logger finds "openvpn.log" in the engine's profile directory once
  // the engine has resolved it.
  logger.openVpnProfileDirectory = nullptr;
  engine.profileDirectoryResolved = [](std::string dir) {
    AppServices::current().logger.openVpnProfileDirectory = [dir]() -> std::optional<std::string> { return dir; };
  };
  engine.bus = &eventBus();
  // The engine leaves adapter recovery alone while a server switch runs.
  engine.switchInProgress = [] { return AppServices::current().switchStateStore().isInProgress(); };
  // The switch store follows the bus from the start: a switch announced
  // before anyone asked is still in progress when asked.
  switchStateStore();
}

platform::Task<void> AppServices::start() {
  if (!slots_->registry.phases) slots_->registry.phases = std::make_unique<StandardServiceRegistryPhases>();
  co_await AppServiceRegistry::initialize();
}

void AppServices::connectServerFetchers() {
  AuthService& auth = authService();
  auth.setServerFetchers(std::make_shared<AuthServerConfigFetcher>(auth.apiBaseUrl(), ownerSessionAccountSource()),
                         std::make_shared<AuthServerListFetcher>(auth.apiBaseUrl()));
}

void AppServices::connectCaches() {
  authLogout.configCacheLogout = []() -> platform::Task<void> {
    co_await AppServices::current().configCache().onLogout();
  };
  accountAuth.configCacheClearer = []() -> platform::Task<void> {
    co_await AppServices::current().configCache().clearAllConfigs();
  };
  signupRouter.serverListRefresh = []() -> platform::Task<void> {
    VpnServerRows rows = co_await AppServices::current().serverListCache().refreshAfterAuthChange();
    (void)rows;
  };
}

void AppServices::connectUnifiedVpnService(ServiceLocator& locator, std::shared_ptr<UnifiedVpnService> vpn) {
  // The tunnel session's expiry watch reads and disconnects this service,
  // and the tunnel session arms and cancels it from now on.
  tunnelSessionCoordinator()->configure(vpn);
  authService().setTunnelSessionMonitor(tunnelSessionCoordinator());
  // A session loaded before the watch joined is armed now.
  if (authService().currentSession()) authService().scheduleMonitoring();
  // The location service's configure takes the service here once it exists.
  if (locator.isRegistered<SystemTrayService>()) trayService().setUnifiedVpnService(std::move(vpn));
}

// ---------------------------------------------------------------------------
// Core.

ErrorHandler& AppServices::errorHandler() {
  return built(slots_->errorHandler, [] { return new ErrorHandler(); });
}

AppEventBus& AppServices::eventBus() {
  return built(slots_->eventBus, [] { return new AppEventBus(); });
}

ServiceLifecycleManager& AppServices::lifecycleManager() {
  return built(slots_->lifecycle, [this] { return new ServiceLifecycleManager(asyncOperations()); });
}

AsyncOperationManager& AppServices::asyncOperations() {
  return built(slots_->asyncOperations, [] { return new AsyncOperationManager(); });
}

UnifiedLockService& AppServices::locks() {
  return built(slots_->locks, [] { return new UnifiedLockService(); });
}

LoadingStateManager& AppServices::loadingStates() {
  return built(slots_->loadingStates, [] { return new LoadingStateManager(); });
}

MainScreenStateProvider::Sources AppServices::mainScreenSources() {
  return {&loadingStates(), &connectionStateStore(), &serverList(), &switchStateStore(), &locks()};
}

ButtonDebounceService& AppServices::buttonDebounce() {
  return built(slots_->buttonDebounce, [] { return new ButtonDebounceService(); });
}

AtomicStateUpdateService& AppServices::atomicStateUpdates() {
  return built(slots_->atomicStateUpdates, [] { return new AtomicStateUpdateService(); });
}

// Reads and writes the preference store.
PrivacyConsentStore& AppServices::privacyConsent() {
  return built(slots_->privacyConsent, [this] { return new PrivacyConsentStore(preferences()); });
}

NelvoOnboardingStore& AppServices::onboardingStore() {
  return built(slots_->onboardingStore, [this] { return new NelvoOnboardingStore(preferences()); });
}

// ---------------------------------------------------------------------------
// The small stores over the preference store.

platform::Preferences& AppServices::preferences() { return platform::Preferences::instance(); }

UserModeStore& AppServices::userModes() {
  return built(slots_->userModes, [this] { return new UserModeStore(preferences()); });
}

AuthIntentStore& AppServices::authIntents() {
  return built(slots_->authIntents, [this] { return new AuthIntentStore(preferences()); });
}

AccountAlertDedupe& AppServices::accountAlerts() {
  return built(slots_->accountAlerts, [this] { return new AccountAlertDedupe(preferences()); });
}

// The owner of the account data is the signed-in account, read at every use:
// the account service's own account while it holds a token (it changes
// together with the token, so no request of one account ever finds the
// other's data), else the sign-in state's. An account signed in without a
// known id owns nothing. The plain keys an earlier version kept device-wide
// are settled once the stored sign-in has been read.
AccountDataScope& AppServices::accountData() {
  if (!slots_->accountData) {
    AuthStateStore& state = authState();
    std::weak_ptr<AccountAuthService> account = accountAuthService();
    auto source = [&state, account] {
      AccountDataScope::SignIn now;
      now.settled = state.hydrated();
      std::optional<std::int64_t> id;
      bool signedIn = state.accountSignedIn();
      if (auto held = account.lock(); held && held->isAuthenticated()) {
        signedIn = true;
        if (held->user() && held->user()->id > 0) id = held->user()->id;
      }
      if (!id && state.accountSignedIn() && state.userId() && *state.userId() > 0) id = state.userId();
      if (!signedIn) {
        now.owner = AccountDataScope::Owner::noAccount();
      } else if (id) {
        now.owner = AccountDataScope::Owner::account(*id);
      } else {
        now.owner = AccountDataScope::Owner::unknown();
      }
      return now;
    };
    std::vector<std::string> deviceWide = {AppCacheService::kFavoritesKey,
                                           RecentServersStore::kRecentKey,
                                           RecentServersStore::kLastSelectedKey,
                                           AppNotificationCoordinator::kVpnConnectFailedPendingKey,
                                           AppNotificationCoordinator::kVpnConnectFailedBodyKey,
                                           AppNotificationCoordinator::kLeakDetectedPendingKey,
                                           AppNotificationCoordinator::kEmailVerifiedPendingKey,
                                           AppNotificationCoordinator::kEmailVerifiedLastNotifyKey,
                                           AppNotificationCoordinator::kEmailVerificationRequiredKey};
    slots_->accountData = std::make_unique<AccountDataScope>(preferences(), source, std::move(deviceWide));
    AccountDataScope* scope = slots_->accountData.get();
    slots_->accountDataFollowsSignIn = state.addListener([scope] { scope->refresh(); });
    // What shows another account's data: the selection and the bell. The
    // favourites follow on their own.
    slots_->accountDataChanged = scope->addListener([this] {
      if (slots_->serverManager) platform::spawn(slots_->serverManager->followAccountChange());
      eventBus().publish(AppNotificationsChangedEvent());
    });
  }
  return *slots_->accountData;
}

AppNotificationCoordinator& AppServices::noticeFlags() {
  return built(slots_->noticeFlags, [this] { return new AppNotificationCoordinator(accountData()); });
}

InAppPromoLocalStore& AppServices::promoSeen() {
  return built(slots_->promoSeen, [this] { return new InAppPromoLocalStore(preferences()); });
}

MarketingPushPreferencesCache& AppServices::marketingPush() {
  return built(slots_->marketingPush, [this] { return new MarketingPushPreferencesCache(preferences()); });
}

RecentServersStore& AppServices::recentServers() {
  return built(slots_->recentServers, [this] { return new RecentServersStore(accountData()); });
}

OnboardingFavoritesHydrator& AppServices::onboardingFavorites() {
  return built(slots_->onboardingFavorites, [this] {
    return new OnboardingFavoritesHydrator(preferences(), [this]() -> AppCacheService& { return appCache(); });
  });
}

AppServiceRegistry::State& AppServices::registry() {
  // Also after a test has replaced the whole state.
  if (!slots_->registry.lifecycle) slots_->registry.lifecycle = &lifecycleManager();
  return slots_->registry;
}

// ---------------------------------------------------------------------------
// Account and tunnel sign-in.

// The encrypted credential file, its key in the desktop keyring.
SecureCredentialStore& AppServices::credentialStore() {
  return built(slots_->credentialStore, [this] {
    auto backend = deps_.credentialBackend;
    if (!backend) {
      backend = std::make_shared<LinuxFileCredentialBackend>(LinuxFileCredentialBackend::defaultConfigDir(),
                                                             std::make_shared<SecretServiceKeyVault>());
    }
    return new SecureCredentialStore(backend);
  });
}

void AppServices::useCredentialBackend(std::shared_ptr<LinuxFileCredentialBackend> backend) {
  deps_.credentialBackend = backend;
  slots_->stableDeviceId.reset();
  // The services built so far hold the store itself: it moves to the new file.
  if (slots_->credentialStore) slots_->credentialStore->useBackend(std::move(backend));
}

// Derived from the machine id, kept in the credential store.
StableDeviceId& AppServices::stableDeviceId() {
  return built(slots_->stableDeviceId, [this] { return new StableDeviceId(credentialStore()); });
}

AuthEventPublisher& AppServices::authEvents() {
  return built(slots_->authEvents, [this] { return new AuthEventPublisher(eventBus(), authState()); });
}

AuthStateStore& AppServices::authState() {
  return built(slots_->authState, [] { return new AuthStateStore(); });
}

// The tunnel session: talks to the REST service, the credential store, the
// device id, the auth state store and the account (for the owner bearer).
// The server fetchers are joined by connectServerFetchers().
AuthService& AppServices::authService() {
  return built(slots_->authService,
               [this] { return new AuthService(authEvents(), credentialStore(), preferences(), ownerSessionAccountSource()); });
}

// The account session: REST service, credential store, the configuration
// cache (accountAuth); it is the owner session account every account-scoped
// call asks for its bearer.
std::shared_ptr<AccountAuthService> AppServices::accountAuthService() {
  auto& s = *slots_;
  if (!s.accountAuthService) {
    s.accountAuthService =
        std::make_shared<AccountAuthService>(credentialStore(), authEvents(), authService(), userModes());
    // Services that hold the account are built with it, possibly after a
    // test handed in an account of its own: that one stays the owner.
    if (!s.ownerSessionAccount) s.ownerSessionAccount = s.accountAuthService;
  }
  return s.accountAuthService;
}

std::shared_ptr<OwnerSessionAccount> AppServices::ownerSessionAccount() { return slots_->ownerSessionAccount; }

OwnerSessionAccountSource AppServices::ownerSessionAccountSource() {
  return [this] { return ownerSessionAccount(); };
}

void AppServices::useOwnerSessionAccount(std::shared_ptr<OwnerSessionAccount> account) {
  slots_->ownerSessionAccount = std::move(account);
}

AuthLogoutService& AppServices::authLogoutService() {
  return built(slots_->authLogoutService, [this] {
    return new AuthLogoutService(authService(), *accountAuthService(), credentialStore(), userModes(), authLogout);
  });
}

AccountSessionEnd& AppServices::accountSessionEnd() {
  return built(slots_->accountSessionEnd, [this] { return new AccountSessionEnd(sessionEnd); });
}

// Password change and reset for the account's VPN profile.
VpnPasswordService& AppServices::vpnPasswordService() {
  return built(slots_->vpnPasswordService, [this] {
    VpnPasswordService::Dependencies d;
    d.account = accountAuthService();
    d.tunnel = &authService();
    // After a credential change the coordinator empties the configuration
    // cache, drops the tunnel session and mints a new one when disconnected.
    d.tunnelInvalidator = [this](std::optional<std::int64_t> profileId, bool remintIfDisconnected) {
      return vpnAuthCoordinator().invalidateLocalTunnelAfterCredentialChange(profileId, remintIfDisconnected);
    };
    return new VpnPasswordService(std::move(d));
  });
}

// Over the tunnel session, the account and the credential store of this set.
VpnAuthCoordinator& AppServices::vpnAuthCoordinator() {
  return built(slots_->vpnAuthCoordinator, [this] {
    return new VpnAuthCoordinator(*accountAuthService(), authService(), credentialStore(), stableDeviceId(),
                                  configCache(), connectionStateStore());
  });
}

// Armed by the tunnel session once connectUnifiedVpnService() joined them.
std::shared_ptr<VpnTunnelSessionCoordinator> AppServices::tunnelSessionCoordinator() {
  auto& slot = slots_->tunnelSessionCoordinator;
  if (!slot) {
    slot = std::make_shared<VpnTunnelSessionCoordinator>(*accountAuthService(), vpnAuthCoordinator(), authService(),
                                                         eventBus(), connectionStateStore(), preferences(),
                                                         userModes(), accountAlerts());
  }
  return slot;
}

VpnCredentialsResetLinkService& AppServices::vpnCredentialsResetLinks() {
  return built(slots_->vpnCredentialsResetLinks, [] { return new VpnCredentialsResetLinkService(); });
}

EmailVerificationLinkService& AppServices::emailVerificationLinks() {
  return built(slots_->emailVerificationLinks, [] { return new EmailVerificationLinkService(); });
}

AccountPasswordResetLinkService& AppServices::passwordResetLinks() {
  return built(slots_->passwordResetLinks, [] { return new AccountPasswordResetLinkService(); });
}

bool AppServices::linkServicesBuilt() const {
  return slots_->vpnCredentialsResetLinks && slots_->emailVerificationLinks && slots_->passwordResetLinks;
}

std::shared_ptr<GoogleSocialAuthTokenSource> AppServices::googleTokenSource() {
  if (!slots_->googleTokenSource) slots_->googleTokenSource = std::make_shared<GoogleSocialAuthTokenSource>();
  return slots_->googleTokenSource;
}

// The bootstrap answer (update, maintenance, configuration).
BootstrapStateStore& AppServices::bootstrapState() {
  return built(slots_->bootstrapState, [this] { auto api = deps_.bootstrapApi ? deps_.bootstrapApi : std::make_shared<BootstrapApiService>(ownerSessionAccountSource());
    return new BootstrapStateStore(std::move(api)); });
}

// ---------------------------------------------------------------------------
// Desktop shell.

DesktopWindowService& AppServices::windowService() {
  return built(slots_->windowService,
               [this] { return new DesktopWindowService(nullptr, [this] { return &trayService(); }); });
}

// The tray: the window service, the connection state, the switch state, the
// session lease (ended before the services go at exit), the registry's disposal and the unified VPN service (joined by
// connectUnifiedVpnService()). Tray and window plugins come from the embedder.
SystemTrayService& AppServices::trayService() {
  return built(slots_->trayService, [] {
    SystemTrayService::Dependencies d;
    d.desktopWindowService = [] { return &AppServices::current().windowService(); };
    d.stateStore = &AppServices::current().connectionStateStore();
    d.switchStateStore = &AppServices::current().switchStateStore();
    d.endSessionLease = [](std::string reason) {
      return AppServices::current().sessionLease().endAndSettle(std::move(reason));
    };
    return new SystemTrayService(std::move(d));
  });
}

std::shared_ptr<platform::UrlLauncher> AppServices::urlLauncher() {
  if (deps_.urlLauncher) return deps_.urlLauncher;
  return platform::EngineBinding::plugin<platform::UrlLauncher>();
}

// ---------------------------------------------------------------------------
// Engine and kill switch.

// The Linux VPN service drives the OpenVPN engine and the kill switch below.
std::shared_ptr<LinuxVpnService> AppServices::linuxVpnService() {
  if (!slots_->linuxVpnService) {
    slots_->linuxVpnService = LinuxVpnService::create();
    slots_->linuxVpnService->attachKillSwitchCoordinator(killSwitchCoordinator());
  }
  return slots_->linuxVpnService;
}

std::shared_ptr<PlatformVpnService> AppServices::platformVpnService() {
  auto& s = *slots_;
  if (!s.platformVpnService)
    s.platformVpnService = deps_.platformVpnService ? deps_.platformVpnService() : linuxVpnService();
  return s.platformVpnService;
}

std::shared_ptr<LinuxKillSwitchOperations> AppServices::killSwitchOperations() {
  if (!slots_->killSwitchOperations) {
    slots_->killSwitchOperations = std::make_shared<LinuxKillSwitchOperations>();
    // The rules let the tunnel's server through: the connected server of the
    // unified VPN service, read through the connection context.
    LinuxKillSwitchApplier::Options options;
    options.selectedServer = []() -> std::optional<LinuxKillSwitchServerInfo> {
      auto server = VpnConnectionContext::selectedServer();
      if (!server) return std::nullopt;
      LinuxKillSwitchServerInfo info;
      info.ipAddress = server->ipAddress;
      info.hostname = server->hostname;
      if (server->port) info.port = static_cast<int>(*server->port);
      info.protocol = server->protocol;
      return info;
    };
    options.alwaysEnableKillSwitchOnSwitch = [this] { return settingsState().state().alwaysEnableKillSwitchOnSwitch; };
    slots_->killSwitchOperations->setApplierOptions(std::move(options));
  }
  return slots_->killSwitchOperations;
}

KillSwitchCoordinator& AppServices::killSwitchCoordinator() {
  return built(slots_->killSwitchCoordinator,
               [this] { return new KillSwitchCoordinator([this] { return linuxVpnService(); }); });
}

// ---------------------------------------------------------------------------
// Connection state.

VpnConnectionStateStore& AppServices::connectionStateStore() {
  return built(slots_->connectionStateStore, [] { return new VpnConnectionStateStore(); });
}

// The switch store follows the switch events of the bus and the
// "switch_server" lock of this set.
ServerSwitchStateStore& AppServices::switchStateStore() {
  return built(slots_->switchStateStore, [this] { return new ServerSwitchStateStore(eventBus(), locks()); });
}

ServerListStore& AppServices::serverList() {
  return built(slots_->serverList, [] { return new ServerListStore(); });
}

// The favourites and user preferences in the preference store; user changes
// go to the favourites sync.
AppCacheService& AppServices::appCache() {
  if (!slots_->appCache) {
    slots_->appCache = std::make_unique<AppCacheService>(preferences(), eventBus(), favorites(), accountData());
    slots_->appCache->followAccount();
  }
  return *slots_->appCache;
}

// The favourites sync: the tunnel session and the account bearer of this set
// unless the dependencies name others; the toggles it keeps follow the
// account sign-ins and sign-outs on this set's bus.
std::shared_ptr<FavoritesService> AppServices::favorites() {
  if (!slots_->favorites) {
    FavoritesService::Dependencies d = deps_.favorites;
    AuthService& tunnel = authService();
    if (!d.hasTunnelSession) d.hasTunnelSession = [&tunnel] { return tunnel.isAuthenticated(); };
    if (!d.tunnelUsername)
      d.tunnelUsername = [&tunnel]() -> std::optional<std::string> {
        std::optional<AuthData> data = tunnel.getSessionData();
        if (!data || data->user.username.empty()) return std::nullopt;
        return data->user.username;
      };
    std::weak_ptr<AccountAuthService> account = accountAuthService();
    if (!d.accountBearer)
      d.accountBearer = [account]() -> std::optional<std::string> {
        auto held = account.lock();
        return held ? held->billingBearerToken() : std::nullopt;
      };
    if (!d.shouldSync) d.shouldSync = [this] { return FavoritesSyncGate::shouldSyncToBackend(ownerSessionAccount()); };
    slots_->favorites = std::make_shared<FavoritesService>(accountData(), std::move(d));
    slots_->favorites->followAccount();
  }
  return slots_->favorites;
}

void AppServices::useFavorites(FavoritesService::Dependencies dependencies) {
  deps_.favorites = std::move(dependencies);
  slots_->appCache.reset();
  slots_->favorites.reset();
}

// Configuration profiles per server, fetched through the tunnel service's
// server fetchers, in the cache folder.
StandardizedConfigCacheService& AppServices::configCache() {
  return built(slots_->configCache,
               [this] { return new StandardizedConfigCacheService(preferences(), authService(), serverListCache()); });
}

// The catalogue, fetched through the tunnel service's server fetchers.
StandardizedServerListCacheService& AppServices::serverListCache() {
  return built(slots_->serverListCache, [this] {
    return new StandardizedServerListCacheService(preferences(), authService(), ownerSessionAccountSource(),
                                                  [this] { return configCache().clearAllConfigs(); });
  });
}

// ---------------------------------------------------------------------------
// Diagnostics.

// The public location: asks the geolocation services of AppConstants; its
// lookups are guarded by the VPN service handed to configure() and by the
// switch store.
LocationService& AppServices::locationService() {
  return built(slots_->locationService, [this] { return new LocationService(switchStateStore()); });
}

LeakDetectionService& AppServices::leakDetection() {
  return built(slots_->leakDetection, [this] {
    LeakDetectionService::Dependencies d;
    d.store = &connectionStateStore();
    d.bus = &eventBus();
    d.preTunnelIpv4 = [this] { return locationService().preTunnelIpv4(); };
    d.connectedServerAddress = [this]() -> std::optional<std::string> {
      const auto vpn = unifiedVpnService();
      if (!vpn || !vpn->runtimeState().connectedServer) return std::nullopt;
      return vpn->runtimeState().connectedServer->ipAddress;
    };
    return new LeakDetectionService(std::move(d));
  });
}

// ---------------------------------------------------------------------------
// Server list and selection.

// The server manager: the list cache, the configuration cache, the lock
// service, the bus, the list store, the switch store and the preference
// store; the tunnel service's readiness and configurations revision and the
// location service are asked when used (they are built later in a start);
// the VPN service comes through configure().
ServerManager& AppServices::serverManager() {
  return built(slots_->serverManager, [this] {
    ServerManager::Dependencies d;
    d.locks = &locks();
    d.listCache = &serverListCache();
    d.configCache = &configCache();
    d.bus = &eventBus();
    d.store = &serverList();
    d.switchState = &switchStateStore();
    d.recents = &recentServers();
    d.canFetchServerConfig = [this] { return authService().canFetchServerConfig(); };
    d.configsRevision = [this] { return authService().lastConfigsRevision(); };
    d.requestLocation = [this] { return locationService().getCurrentLocation(); };
    d.locationCountryCode = [this] { return locationService().countryCode; };
    d.locationIsFetching = [this] { return locationService().isFetching; };
    d.hydrateOnboardingFavorites = [this](VpnServerRows rows) {
      return onboardingFavorites().hydrateRowsIfNeeded(std::move(rows));
    };
    d.preferredServerIds = [this] { return preferredServerIdsOf(this); };
    return new ServerManager(std::move(d));
  });
}

// The settings model: the user preferences of this set's app cache, the
// statistics of its server manager, its atomic update line.
SettingsStateManager& AppServices::settingsState() {
  return built(slots_->settingsState, [this] {
    return new SettingsStateManager(SettingsStateManager::withStores(appCache(), serverManager()), atomicStateUpdates());
  });
}

ServerManagerRowLookup& AppServices::serverRowLookup() {
  return built(slots_->serverRowLookup, [this] { return new ServerManagerRowLookup(serverManager()); });
}

// ---------------------------------------------------------------------------
// Connect from a click.

// The session lease: its own REST client with this set's device id and
// account token; the VPN service comes from the connect facades before each
// start. Its enforced disconnect goes through the disconnect facade, which
// ends leases through it: joined once both exist.
SessionLeaseCoordinator& AppServices::sessionLease() {
  if (!slots_->sessionLease) {
    slots_->sessionLease = std::make_unique<SessionLeaseCoordinator>(stableDeviceId(), *accountAuthService());
    slots_->sessionLease->attachDisconnectFacade(disconnectFacade());
  }
  return *slots_->sessionLease;
}

DisconnectFacade& AppServices::disconnectFacade() {
  if (!slots_->disconnectFacade) {
    SessionLeaseCoordinator& lease = sessionLease();
    // sessionLease() may have built the facade already.
    if (!slots_->disconnectFacade) slots_->disconnectFacade = std::make_unique<DisconnectFacade>(lease);
  }
  return *slots_->disconnectFacade;
}

// Shared by the connect facades and the state machine's phase handlers.
ConnectEventPublisher& AppServices::connectEvents() {
  return built(slots_->connectEvents,
               [this] { return new ConnectEventPublisher(eventBus(), serverList(), catalogFeedback()); });
}

// The report client and last accepted report over this set's device id,
// account, list store and server manager; the run's failed servers and the
// removed-notice slot are the process's.
CatalogFeedbackApiService& AppServices::catalogFeedback() {
  return built(slots_->catalogFeedback, [this] {
    return new CatalogFeedbackApiService(stableDeviceId(), *accountAuthService(), serverList(), serverManager());
  });
}

SupportPushNavigation& AppServices::supportLinks() {
  return built(slots_->supportLinks, [this] {
    SupportPushNavigation::Dependencies d;
    d.initialize = [this] { return accountAuthService()->initialize(); };
    d.isAuthenticated = [this] { return accountAuthService()->isAuthenticated(); };
    d.hasBillingAuth = [this] {
      auto account = accountAuthService();
      return account->isAuthenticated() || account->hasValidOwnerSession();
    };
    d.authState = &authState();
    d.rootNavigator = [] { return rootNavigatorKey().currentState(); };
    d.ticketPage = [](const std::string& id) { return makeSupportTicketDetailScreen(id); };
    d.signInPage = [] { return makeUnifiedLoginScreen(); };
    d.publish = [](NavigationRequestEvent e) { AppServices::current().eventBus().publish(std::move(e)); };
    return new SupportPushNavigation(std::move(d));
  });
}

ConnectFacade& AppServices::connectFacade() {
  return built(slots_->connectFacade,
               [this] { return new ConnectFacade(connectEvents(), *accountAuthService(), sessionLease()); });
}

// ---------------------------------------------------------------------------
// Stand-ins.


SwitchEventPublisher& AppServices::switchEvents() {
  return built(slots_->switchEvents, [this] { return new SwitchEventPublisher(eventBus()); });
}


// Anonymous: the check sends no token and no client tag.
std::shared_ptr<DesktopUpdateApi> AppServices::desktopUpdateApi() {
  if (!slots_->desktopUpdateApi) slots_->desktopUpdateApi = std::make_shared<DesktopUpdateApi>();
  return slots_->desktopUpdateApi;
}

// The presentation host is attached by the root view once it exists.
DesktopUpdateService& AppServices::desktopUpdateService() {
  return built(slots_->desktopUpdateService, [this] {
    DesktopUpdateService::Dependencies d;
    d.api = desktopUpdateApi();
    d.preferences = &preferences();
    d.urlLauncher = urlLauncher();
    d.appVersion = [] { return AppConstants::appVersion(); };
    return new DesktopUpdateService(std::move(d));
  });
}

AppUpdateBlockCoordinator& AppServices::updateBlockCoordinator() {
  return built(slots_->updateBlockCoordinator,
               [this] { return new AppUpdateBlockCoordinator(bootstrapState(), desktopUpdateService()); });
}

std::shared_ptr<UnifiedVpnService> AppServices::unifiedVpnService() { return slots_->unifiedVpnService; }

UnifiedVpnService::Dependencies AppServices::unifiedVpnDependencies() {
  UnifiedVpnService::Dependencies deps;
  deps.locks = &locks();
  deps.configCache = &configCache();
  deps.bus = &eventBus();
  deps.stateStore = &connectionStateStore();
  deps.auth = &authService();
  deps.lease = &sessionLease();
  deps.preferences = &preferences();
  deps.collaborators.serverLookup = &serverRowLookup();
  deps.collaborators.connectEvents = &connectEvents();
  deps.collaborators.switchEvents = &switchEvents();
  return deps;
}

std::shared_ptr<UnifiedVpnService> AppServices::bootstrapUnifiedVpnService(UnifiedLockService* locks,
                                                                          StandardizedConfigCacheService* configCache,
                                                                          AppEventBus* bus) {
  auto& s = *slots_;
  if (!s.unifiedVpnService) {
    UnifiedVpnService::Dependencies deps = unifiedVpnDependencies();
    deps.platformVpn = platformVpnService();
    if (locks) deps.locks = locks;
    if (configCache) deps.configCache = configCache;
    if (bus) deps.bus = bus;
    s.unifiedVpnService = std::make_shared<UnifiedVpnService>(std::move(deps));
  }
  return s.unifiedVpnService;
}

// ---------------------------------------------------------------------------
// The process-wide accessors, each forwarding to the current AppServices.

AppServiceRegistry::State& AppServiceRegistry::state() { return AppServices::current().registry(); }

std::shared_ptr<LinuxVpnService> LinuxVpnService::shared() { return AppServices::current().linuxVpnService(); }
std::shared_ptr<LinuxKillSwitchOperations> LinuxKillSwitchOperations::shared() {
  return AppServices::current().killSwitchOperations();
}




ServerSwitchDependencies AppServices::switchDependencies(ServerSwitchDependencies d) {
  if (!d.locks) d.locks = &locks();
  if (!d.bus) d.bus = &eventBus();
  if (!d.serverListStore) d.serverListStore = &serverList();
  if (!d.switchStateStore) d.switchStateStore = &switchStateStore();
  if (!d.connectionStateStore) d.connectionStateStore = &connectionStateStore();
  if (!d.configCache) d.configCache = &configCache();
  if (!d.serverListCache) d.serverListCache = &serverListCache();
  if (!d.events) d.events = &switchEvents();
  if (!d.killSwitchSettings) {
    d.killSwitchSettings = [this] {
      const SettingsStateData& settings = settingsState().state();
      return SwitchKillSwitchSettings{settings.killSwitchEnabled, settings.alwaysEnableKillSwitchOnSwitch};
    };
  }
  if (!d.preSwitchAdHook) d.preSwitchAdHook = [] { return AdService::instance().maybeShowPreSwitchInterstitial(); };
  if (!d.isConnectedState) d.isConnectedState = [](VpnStage s) { return placeholders::isConnectedStage(s); };
  if (!d.requestVpnState) {
    auto* screen = d.screenState;
    d.requestVpnState = [screen](VpnStage state) { placeholders::requestVpnState(screen, state); };
  }
  if (!d.saveSelectedServer) {
    d.saveSelectedServer = [this](VpnServerRow row) {
      return placeholders::saveSelectedServer(recentServers(), std::move(row));
    };
  }
  return d;
}

namespace {
platform::Task<SwitchConnectResult> viaConnectFacade(platform::Task<ConnectResult> connecting) {
  ConnectResult r = co_await std::move(connecting);
  // A cancelled attempt has ended: the switch reads the user's cancel from
  // the runtime record, as for a cancel inside the pipeline.
  co_return SwitchConnectResult{r.success || r.cancelled, r.error, r.suppressed, false};
}
}  // namespace

SwitchConnectFacade::Dependencies AppServices::switchConnectDependencies(SwitchConnectFacade::Dependencies d) {
  if (!d.actionLockingService) d.actionLockingService = &locks();
  if (!d.switchStateStore) d.switchStateStore = &switchStateStore();
  if (!d.authCoordinator) d.authCoordinator = &vpnAuthCoordinator();
  if (!d.completions) d.completions = &connectEvents();
  if (!d.isAuthenticated) d.isAuthenticated = [this] { return accountAuthService()->isAuthenticated(); };
  if (!d.entries.standard) {
    d.entries.standard = [this, vpn = d.unifiedVpnService, locks = d.actionLockingService](VpnServerRow row) {
      return viaConnectFacade(
          connectFacade().connectStandard(*locks, std::move(row), vpn ? *vpn : *unifiedVpnService()));
    };
  }
  if (!d.entries.seamless) {
    d.entries.seamless = [this, vpn = d.unifiedVpnService, locks = d.actionLockingService](
                             VpnServerRow selected, VpnServerRows list, SessionStartIntent intent,
                             std::optional<std::string> targetId) {
      return viaConnectFacade(connectFacade().connectSeamless(std::move(selected), *locks, std::move(list), intent,
                                                              std::move(targetId),
                                                              vpn ? *vpn : *unifiedVpnService()));
    };
  }
  return d;
}

// What the static-operation units read.
const AccountAuthService::Dependencies& AccountAuthService::dependencies() {
  return AppServices::current().accountAuth;
}
const AuthGate::Dependencies& AuthGate::dependencies() { return AppServices::current().authGate; }
const SignupRouter::Dependencies& SignupRouter::dependencies() { return AppServices::current().signupRouter; }
const OwnerBillingSession::Dependencies& OwnerBillingSession::dependencies() {
  return AppServices::current().ownerBilling;
}
const DesktopOwnerTunnelBootstrap::Dependencies& DesktopOwnerTunnelBootstrap::dependencies() {
  return AppServices::current().ownerTunnelBootstrap;
}
const DesktopEntryRouting::Dependencies& DesktopEntryRouting::dependencies() {
  return AppServices::current().entryRouting;
}
const EntryScreens::Dependencies& EntryScreens::dependencies() { return AppServices::current().entryScreens; }
const AppEntryGate::Dependencies& AppEntryGate::dependencies() { return AppServices::current().entryGate; }
const LocaleProvider::Dependencies& LocaleProvider::dependencies() { return AppServices::current().locale; }
const GoogleDesktopOAuthFlow::Dependencies& GoogleDesktopOAuthFlow::dependencies() {
  return AppServices::current().googleOAuth;
}
const ContactSupportDialog::Dependencies& ContactSupportDialog::dependencies() {
  return AppServices::current().contactSupport;
}

const NelvoStoryOnboardingFlow::Dependencies& NelvoStoryOnboardingFlow::dependencies() {
  return AppServices::current().storyOnboarding;
}
const AppNotificationListener::Actions& AppNotificationListener::actions() {
  return AppServices::current().notificationActions;
}
const PushDeepLinkHandler::Dependencies& PushDeepLinkHandler::dependencies() {
  return AppServices::current().deepLinks;
}
const InAppPromoUiBinder::Dependencies& InAppPromoUiBinder::dependencies() {
  return AppServices::current().promoBinder;
}
const PremiumUiTokens::Dependencies& PremiumUiTokens::dependencies() { return AppServices::current().premiumUi; }
const AppLogger::Dependencies& AppLogger::dependencies() { return AppServices::current().logger; }
const VexaOpenVpnService::Dependencies& VexaOpenVpnService::dependencies() { return AppServices::current().engine; }

std::shared_ptr<PlatformVpnService> VpnServiceFactory::createVpnService() {
  return AppServices::current().platformVpnService();
}
std::shared_ptr<UnifiedVpnService> UnifiedVpnService::bootstrap(UnifiedLockService* actionLockingService,
                                                                StandardizedConfigCacheService* configCacheService,
                                                                AppEventBus* eventBus) {
  return AppServices::current().bootstrapUnifiedVpnService(actionLockingService, configCacheService, eventBus);
}

std::shared_ptr<PlatformVpnService> NelvoVpn::service() { return AppServices::current().platformVpnService(); }

}  // namespace nelvo
