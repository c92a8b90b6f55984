#pragma once
// The composition root: the one object that builds every process-wide
// service and makes every connection between them. Each service is built on
// first use (so start-up order stays what the start-up phases make it) and
// lives as long as the AppServices that built it. Services get what they use
// through their constructors, filled in here.
//
// What is left of `X::instance()` in app/core: the inert ad, review and joke
// hooks, which own themselves and talk to nothing. Screens, tests and the launcher reach services through
// AppServices::current(). platform::Preferences::instance() is the
// platform's own store, read here once and handed to every store over it
// (preferences() below). The process runs one AppServices for its whole life;
// tests build their own with fakes (tests/fakes/app_test_env.h) and put the
// previous one back when they end.
//
// app_services.cc is the map: every service, what it is built with and who
// it talks to, including the connections nothing makes yet.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/navigation/desktop_entry_routing.h"
#include "core/navigation/entry_screens.h"
#include "core/providers/locale_provider.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/account/account_session_end.h"
#include "core/services/account/auth_logout_service.h"
#include "core/services/account/owner_billing_session.h"
#include "core/services/account/signup_router.h"
#include "core/services/foundation/app_service_registry.h"
#include "core/services/favorites/favorites_service.h"
#include "core/services/auth/auth_gate.h"
#include "core/services/bootstrap/desktop_owner_tunnel_bootstrap.h"
#include "core/services/openvpn/vexa_openvpn_service.h"
#include "core/services/notifications/push_deep_link_handler.h"
#include "core/services/server_switching/switch_types.h"
#include "core/services/server_switching/switch_connect_facade.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/social_auth/google_desktop_oauth_flow.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/app_logger.h"
#include "ui/components/app_notification_listener.h"
#include "ui/components/contact_support_dialog.h"
#include "ui/screens/onboarding/nelvo_story_onboarding_flow.h"
#include "ui/screens/app_entry_gate.h"
#include "ui/widgets/in_app_promo_ui_binder.h"

namespace nelvo {

class AppCacheService;
class AppEventBus;
class AsyncOperationManager;
class AtomicStateUpdateService;
class AuthEventPublisher;
class AuthService;
class AuthStateStore;
class CatalogFeedbackApiService;
class ConnectEventPublisher;
class ConnectFacade;
class DisconnectFacade;
class BootstrapApiService;
class BootstrapStateStore;
class ButtonDebounceService;
class DesktopWindowService;
class ErrorHandler;
class GoogleSocialAuthTokenSource;
class KillSwitchCoordinator;
class LinuxFileCredentialBackend;
class LinuxKillSwitchOperations;
class LinuxVpnService;
class LoadingStateManager;
class LeakDetectionService;
class LocationService;
class NelvoOnboardingStore;
class OwnerSessionAccount;
class PlatformVpnService;
class ServerSwitchStateStore;
class PrivacyConsentStore;
class SecureCredentialStore;
class ServerListStore;
class ServerManager;
class ServerManagerRowLookup;
class SettingsStateManager;
class StandardizedConfigCacheService;
class StandardizedServerListCacheService;
class ServiceLifecycleManager;
class SessionLeaseCoordinator;
class StableDeviceId;
class SupportPushNavigation;
class SwitchEventPublisher;
class SystemTrayService;
class UnifiedLockService;
class UnifiedVpnService;
class VpnConnectionStateStore;
class VpnAuthCoordinator;
class VpnCredentialsResetLinkService;
class EmailVerificationLinkService;
class AccountPasswordResetLinkService;
class VpnPasswordService;
class VpnTunnelSessionCoordinator;

class AccountAlertDedupe;
class AccountDataScope;
class AppNotificationCoordinator;
class AuthIntentStore;
class InAppPromoLocalStore;
class MarketingPushPreferencesCache;
class OnboardingFavoritesHydrator;
class RecentServersStore;
class UserModeStore;

class AppUpdateBlockCoordinator;
class DesktopUpdateApi;
class DesktopUpdateService;

namespace platform {
class Preferences;
class UrlLauncher;
}

class AppServices {
 public:
  // What a set of services is built with. Empty members mean the real
  // parts of the running program; tests hand in fakes.
  struct Dependencies {
    // The encrypted credential file; none: the user's configuration
    // directory with the key from the desktop keyring.
    std::shared_ptr<LinuxFileCredentialBackend> credentialBackend;
    // The REST answers the bootstrap store reads; none: the real service.
    std::shared_ptr<BootstrapApiService> bootstrapApi;
    // The phases the registry runs; none: the standard ones when started
    // through start(), the bare ones otherwise.
    std::function<std::unique_ptr<ServiceRegistryPhases>()> registryPhases;
    // The browser opener; none: the URL launcher plugin.
    std::shared_ptr<platform::UrlLauncher> urlLauncher;
    // The platform VPN service behind the static shortcuts; none: the
    // shared Linux service.
    std::function<std::shared_ptr<PlatformVpnService>()> platformVpnService;
    // What the favourites sync talks to; empty members: the sign-in
    // services, the sync gate and the REST layer of this set.
    FavoritesService::Dependencies favorites;
  };

  // The process-wide set, built with real parts on first use.
  static AppServices& current();
  // The process-wide set when one was built or installed; none otherwise.
  static AppServices* installed();
  // Makes `services` the process-wide set and hands back the one it
  // replaces (none when none was built yet).
  static std::unique_ptr<AppServices> install(std::unique_ptr<AppServices> services);

  AppServices();
  explicit AppServices(Dependencies dependencies);
  ~AppServices();
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  const Dependencies& dependencies() const { return deps_; }
  // Runs the service registry's start-up phases.
  platform::Task<void> start();

  // Core (core/services/foundation/).
  ErrorHandler& errorHandler();
  AppEventBus& eventBus();
  ServiceLifecycleManager& lifecycleManager();
  AsyncOperationManager& asyncOperations();
  UnifiedLockService& locks();
  LoadingStateManager& loadingStates();
  // The stores and locks a main screen state provider follows.
  MainScreenStateProvider::Sources mainScreenSources();
  ButtonDebounceService& buttonDebounce();
  AtomicStateUpdateService& atomicStateUpdates();
  PrivacyConsentStore& privacyConsent();
  NelvoOnboardingStore& onboardingStore();
  AppServiceRegistry::State& registry();

  // The small stores over the preference store, one of each for this set;
  // what they hold in memory lives as long as the set.
  platform::Preferences& preferences();
  // Owner or shared sign-in (core/services/auth/).
  UserModeStore& userModes();
  // The action to resume after sign-in.
  AuthIntentStore& authIntents();
  // The access-loss window that silences account alerts.
  AccountAlertDedupe& accountAlerts();
  // The inbox's pending notices and e-mail news marks
  // (core/services/notifications/).
  // Whose account data (favourites, recent and last servers, notices) is
  // current: the signed-in account of authState(). Its changes reach the
  // favourites, the server manager and the notices' bell.
  AccountDataScope& accountData();
  AppNotificationCoordinator& noticeFlags();
  // The campaigns shown and closed on this device.
  InAppPromoLocalStore& promoSeen();
  // Whether promotional pushes may be shown.
  MarketingPushPreferencesCache& marketingPush();
  // The remembered server choices (core/services/cache/).
  RecentServersStore& recentServers();
  // The favourites picked at onboarding (core/onboarding/).
  OnboardingFavoritesHydrator& onboardingFavorites();

  // Account and tunnel sign-in (core/services/auth/, account/, social_auth/).
  SecureCredentialStore& credentialStore();
  // Moves the credential store onto `backend` (and drops the device id read
  // through it), as a new process would find the same files.
  void useCredentialBackend(std::shared_ptr<LinuxFileCredentialBackend> backend);
  StableDeviceId& stableDeviceId();
  AuthEventPublisher& authEvents();
  AuthStateStore& authState();
  AuthService& authService();
  std::shared_ptr<AccountAuthService> accountAuthService();
  VpnPasswordService& vpnPasswordService();
  // The full sign-out of both scopes.
  AuthLogoutService& authLogoutService();
  // The end of a session whose account token the service refused (every
  // REST answer 401 to the account token reaches it).
  AccountSessionEnd& accountSessionEnd();
  // The tunnel session of the signed-in account, its expiry watch and the
  // holder of VPN-credential reset links.
  VpnAuthCoordinator& vpnAuthCoordinator();
  std::shared_ptr<VpnTunnelSessionCoordinator> tunnelSessionCoordinator();
  VpnCredentialsResetLinkService& vpnCredentialsResetLinks();
  EmailVerificationLinkService& emailVerificationLinks();
  AccountPasswordResetLinkService& passwordResetLinks();
  // Whether each link service was created (the link listener creates them).
  bool linkServicesBuilt() const;
  // The account the account-scoped calls ask for their bearer: the account
  // service once built, or the one handed to useOwnerSessionAccount().
  std::shared_ptr<OwnerSessionAccount> ownerSessionAccount();
  // Asks ownerSessionAccount() at each call, for services built before a
  // test hands in an account of its own.
  OwnerSessionAccountSource ownerSessionAccountSource();
  void useOwnerSessionAccount(std::shared_ptr<OwnerSessionAccount> account);
  std::shared_ptr<GoogleSocialAuthTokenSource> googleTokenSource();
  BootstrapStateStore& bootstrapState();

  // Desktop shell (core/services/shell/).
  DesktopWindowService& windowService();
  SystemTrayService& trayService();
  std::shared_ptr<platform::UrlLauncher> urlLauncher();

  // Engine and kill switch (core/services/platform_vpn/, openvpn/, tap/).
  std::shared_ptr<LinuxVpnService> linuxVpnService();
  std::shared_ptr<PlatformVpnService> platformVpnService();
  std::shared_ptr<LinuxKillSwitchOperations> killSwitchOperations();
  KillSwitchCoordinator& killSwitchCoordinator();

  // Connection state and the server catalogue (core/services/vpn/, cache/).
  VpnConnectionStateStore& connectionStateStore();
  // The one VPN service: none until bootstrapUnifiedVpnService() made it.
  std::shared_ptr<UnifiedVpnService> unifiedVpnService();
  // What a VPN service of this set is built with, all but the engine (tests
  // add theirs and replace members).
  UnifiedVpnService::Dependencies unifiedVpnDependencies();
  // Builds it on the first call with the given collaborators (each one not
  // given: this set's own); later calls return it unchanged.
  std::shared_ptr<UnifiedVpnService> bootstrapUnifiedVpnService(UnifiedLockService* locks,
                                                                StandardizedConfigCacheService* configCache,
                                                                AppEventBus* bus);
  ServerSwitchStateStore& switchStateStore();
  ServerListStore& serverList();
  // The favourites and user preferences, and their sync with the service
  // (core/services/favorites/).
  AppCacheService& appCache();
  std::shared_ptr<FavoritesService> favorites();
  // Builds the app cache and the favourites sync anew with `dependencies`,
  // as a new process would find the same files.
  void useFavorites(FavoritesService::Dependencies dependencies);
  StandardizedConfigCacheService& configCache();
  StandardizedServerListCacheService& serverListCache();

  // The public location (core/services/location/; configured with the VPN
  // service by the VPN phase).
  LocationService& locationService();
  // The leak tests (core/services/leak/): follow this set's connection store, compare with the
  // location service's address from before the tunnel and the connected
  // server's address, publish on this set's bus.
  LeakDetectionService& leakDetection();
  // The owner of the server list and selection (configured with the VPN
  // service by the VPN phase), and the state machine's row lookup on it.
  ServerManager& serverManager();
  ServerManagerRowLookup& serverRowLookup();
  // The settings model (loaded by the settings screen's first showing).
  SettingsStateManager& settingsState();

  // Connect from a click (core/services/vpn/; a switch's own parts in
  // server_switching/): the session lease, the connect events, the
  // catalogue feedback and the connect facade over them.
  SessionLeaseCoordinator& sessionLease();
  // The end of a server switch, published once per outcome.
  SwitchEventPublisher& switchEvents();
  ConnectEventPublisher& connectEvents();
  CatalogFeedbackApiService& catalogFeedback();
  ConnectFacade& connectFacade();
  // Disconnects that end the lease first (settings, the lease's own
  // enforced disconnect).
  DisconnectFacade& disconnectFacade();
  // The screen's members of a server switch with this set's services added
  // (each member not given).
  ServerSwitchDependencies switchDependencies(ServerSwitchDependencies screenPart);
  SwitchConnectFacade::Dependencies switchConnectDependencies(SwitchConnectFacade::Dependencies screenPart);

  // Tickets named by in-app links: opened at once, or kept until sign-in
  // (core/services/support/).
  SupportPushNavigation& supportLinks();

  // Stand-ins until the real update and VPN services exist.
  // Updates: the check, its service and what an update blocks
  // (core/services/updates/).
  std::shared_ptr<DesktopUpdateApi> desktopUpdateApi();
  DesktopUpdateService& desktopUpdateService();
  AppUpdateBlockCoordinator& updateBlockCoordinator();

  // Connections made by the start-up phases once the parts they join exist.
  // The tunnel service reaches the server list and configurations.
  void connectServerFetchers();
  // Sign-out, an account change and a new account's provisioning reach the
  // configuration and server list caches once they have started.
  void connectCaches();
  // The unified VPN service becomes the registered one and feeds the tray
  // when `locator` holds it.
  void connectUnifiedVpnService(ServiceLocator& locator, std::shared_ptr<UnifiedVpnService> vpn);

  // What the static-operation units talk to (read through their own
  // dependencies() accessors).
  AccountAuthService::Dependencies accountAuth;
  AuthGate::Dependencies authGate;
  AuthLogoutService::Dependencies authLogout;
  // Read when the session end is built (tests replace members first).
  AccountSessionEnd::Dependencies sessionEnd;
  SignupRouter::Dependencies signupRouter;
  OwnerBillingSession::Dependencies ownerBilling;
  DesktopOwnerTunnelBootstrap::Dependencies ownerTunnelBootstrap;
  DesktopEntryRouting::Dependencies entryRouting;
  EntryScreens::Dependencies entryScreens;
  AppEntryGate::Dependencies entryGate;
  LocaleProvider::Dependencies locale;
  GoogleDesktopOAuthFlow::Dependencies googleOAuth;
  ContactSupportDialog::Dependencies contactSupport;
  NelvoStoryOnboardingFlow::Dependencies storyOnboarding;
  AppNotificationListener::Actions notificationActions;
  // Notices, push messages and in-app promotions live in
  // core/services/notifications/.
  PushDeepLinkHandler::Dependencies deepLinks;
  InAppPromoUiBinder::Dependencies promoBinder;
  PremiumUiTokens::Dependencies premiumUi;
  AppLogger::Dependencies logger;
  VexaOpenVpnService::Dependencies engine;

 private:
  struct Slots;
  void connect();

  Dependencies deps_;
  std::unique_ptr<Slots> slots_;
};

}  // namespace nelvo
