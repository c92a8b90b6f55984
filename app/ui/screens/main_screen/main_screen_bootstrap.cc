/*
 * Builds the main screen's long-lived components in dependency order and then runs the start-up
 * sequence that fills them. The components reach each other through raw pointers captured in
 * callbacks, so they live and die as one set, and the screen and the provider must outlive them.
 * The start-up coroutines are static and share one reference-counted dependency block, so a
 * suspended step can outlast the initializer. That block keeps the callbacks alive but not the
 * objects its raw pointers name, which is why mounted() is asked again after awaits. A failure
 * while the list is brought up does not keep a stored connect intent from being resumed.
 */
#include "ui/screens/main_screen/main_screen_bootstrap.h"

#include <stdexcept>

#include "app_services.h"
#include "core/managers/animation_manager.h"
#include "core/managers/server_manager.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/favorites/app_cache_service.h"
#include "core/services/auth/auth_intent_store.h"
#include "core/services/auth/auth_service.h"
#include "core/services/vpn/connect_facade.h"
#include "core/services/shell/home_screen_warmup.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/location/location_service.h"
#include "core/services/server_switching/switch_types.h"
#include "core/services/server_switching/server_switching_service.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/server_switching/switch_connect_facade.h"
#include "core/services/vpn/catalog_feedback_api_service.h"
#include "core/services/vpn/session_lease_coordinator.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/services/vpn/vpn_tunnel_session_coordinator.h"
#include "core/onboarding/onboarding_favorites_hydrator.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "core/utils/l10n_x.h"
#include "core/viewmodels/main_screen_view_model.h"
#include "platform/async/attempt.h"
#include "platform/async/spawn.h"
#include "platform/io/preferences.h"
#include "ui/controllers/main_screen_animation_controller.h"
#include "ui/screens/main_screen/location_services.h"
#include "ui/screens/main_screen/main_screen_server_coordinator.h"
#include "ui/screens/main_screen/main_screen_ui_builder.h"

namespace nelvo {

namespace {

// The weak pointer is a parameter by value and the locked copy sits in the coroutine frame, so the
// service stays alive across the await. A service that is already gone reads as not connected.
platform::Task<bool> actuallyConnected(std::weak_ptr<UnifiedVpnService> vpn) {
  auto service = vpn.lock();
  if (!service) co_return false;
  const bool connected = co_await service->isActuallyConnected();
  co_return connected;
}

// Holds the service alive until the disconnect has finished. With the service gone the task simply
// completes, so the caller sees no error.
platform::Task<void> disconnectThrough(std::weak_ptr<UnifiedVpnService> vpn, std::string origin) {
  auto service = vpn.lock();
  if (!service) co_return;
  co_await service->disconnectVpn(false, std::move(origin));
}

// Wraps a synchronous save in a task, since the switch dependencies want one; nothing is awaited.
// A null row or an empty save function is skipped.
platform::Task<void> saveChosen(std::function<void(const VpnServer&)> save, VpnServerRow server) {
  try {
    if (server && save) save(*server);
  } catch (...) {
    // Remembering the choice only helps the next start; the switch goes on without it.
  }
  co_return;
}

// A missing callback and one that throws both count as not connected, so in doubt the lookup is
// started. It is spawned, so the caller does not wait for its answer.
void refreshLocationUnlessConnected(const std::function<bool()>& tunnelConnected) {
  bool connected = false;
  try {
    connected = tunnelConnected && tunnelConnected();
  } catch (...) {
    connected = false;
  }
  if (!connected) platform::spawn(AppServices::current().locationService().refreshOnAppLaunch());
}

}  // namespace

// Defined here because the header only forward-declares the component types, and unique_ptr needs
// the complete type wherever it may delete what it holds.
MainScreenComponents::MainScreenComponents() = default;
MainScreenComponents::MainScreenComponents(MainScreenComponents&&) noexcept = default;
MainScreenComponents& MainScreenComponents::operator=(MainScreenComponents&&) noexcept = default;
MainScreenComponents::~MainScreenComponents() = default;

// The steps cannot be reordered freely: the switch facade needs the coordinator, the switching
// service needs the facade, and the view model needs the switching service. The captured pointers
// name heap objects, so moving the returned struct leaves them valid, but replacing a single
// component later would leave the others with a stale pointer.
MainScreenComponents MainScreenBootstrap::initialize(Inputs in) {
  MainScreenComponents c;
  // The provider, the screen and the locks are dereferenced without a check, so the caller must
  // have set all three.
  MainScreenStateProvider& provider = *in.provider;
  AppServices& services = AppServices::current();

  c.animationManager = std::make_unique<AnimationManager>(*in.screen);
  c.animationManager->initializeAnimations();
  c.animationController = std::make_unique<MainScreenAnimationController>();
  c.animationController->initialize(*in.screen);

  c.locationServices = std::make_unique<LocationServices>(*in.locks, *in.screen, provider,
                                                          LocationServices::readingsOf(provider.connectionStore()),
                                                          LocationServices::deferredUpdateFor(*in.screen, provider));

  MainScreenServerCoordinator::Hooks hooks;
  // The screen follows the stores through the provider.
  hooks.onChanged = [] {};
  hooks.onSignInRequired = in.onSignInRequired;
  hooks.onPreload = in.triggerPreloading;
  c.serverCoordinator = std::make_unique<MainScreenServerCoordinator>(services.serverManager(), std::move(hooks));

  // Taken after the coordinator has its final place on the heap; the lambdas below keep this
  // address after c is returned.
  MainScreenServerCoordinator* coordinator = c.serverCoordinator.get();
  SwitchConnectFacade::Dependencies facade;
  facade.unifiedVpnService = in.vpn;
  facade.actionLockingService = in.locks;
  facade.screenState = &provider;
  facade.serverListGetter = [coordinator] { return coordinator->serverList(); };
  // The store is read at each call, so a later choice is seen. The coordinator's own selection
  // counts only while the store has none.
  facade.selectedServerGetter = [coordinator] {
    const VpnServerRow& stored = AppServices::current().serverList().selected();
    return stored ? stored : coordinator->selectedServer();
  };
  facade.pendingTargetIdGetter = [p = &provider] { return p->switchingTargetId(); };
  // Shared rather than unique because the switching service receives the same facade further down.
  c.switchConnect = std::make_shared<SwitchConnectFacade>(services.switchConnectDependencies(std::move(facade)));

  ServerSwitchDependencies switching;
  switching.screenState = &provider;
  switching.loadingStateManager = in.loading;
  switching.animationManager = c.animationManager.get();
  switching.serverCoordinator = coordinator;
  switching.unifiedVpnService = in.vpn;
  switching.saveSelectedServer = [save = in.saveSelectedServer](VpnServerRow server) {
    return saveChosen(save, std::move(server));
  };
  switching.switchConnect = c.switchConnect;
  switching.isConnectedState = [](VpnStage stage) { return isTunnelUpStage(stage); };
  // Only the three stages in which no tunnel is left have an effect: error, for example, ends the
  // connecting presentation and the running switch, while connecting is merely logged.
  switching.requestVpnState = [p = &provider](VpnStage stage) {
    AppLogger::vpn("Switch recovery requested VPN state → " + vpnStageWord(stage));
    if (stage == VpnStage::disconnected || stage == VpnStage::error || stage == VpnStage::denied) {
      p->endConnectUiIntent();
      p->completeServerSwitch();
    }
  };
  switching.locks = in.locks;
  c.switching = std::make_unique<ServerSwitchingService>(services.switchDependencies(std::move(switching)));

  // uiFunctions must be set, since it is called right here; it comes this late because it is given
  // the finished coordinator.
  c.uiBuilder = MainScreenUIBuilder::fromState(*in.screen, *in.locks, c.animationManager->pulseAnimation(),
                                               c.animationManager->pulseController(),
                                               in.uiFunctions(*c.serverCoordinator));
  (void)AppServices::current().locationService();

  // The view model's callbacks hold the service weakly, so they do not prolong its life; each one
  // copes with finding it gone.
  std::weak_ptr<UnifiedVpnService> vpn = in.vpn;
  MainScreenViewModel::Dependencies deps;
  // A plain lambda that returns the coroutine's task. The pointer is copied into the coroutine's
  // own parameter, so a suspended call does not depend on the lambda or its captures.
  deps.isActuallyConnected = [vpn] { return actuallyConnected(vpn); };
  deps.disconnectVpn = [vpn](std::string origin) { return disconnectThrough(vpn, std::move(origin)); };
  deps.hasEverConnectedVpn = [vpn] {
    auto service = vpn.lock();
    return service && service->hasEverConnectedVpn();
  };
  // The store's address is captured, not a snapshot, so both callbacks below report the state at
  // the moment they are called.
  const VpnConnectionStateStore* connection = &provider.connectionStore();
  deps.connectionState = [connection] { return connection->snapshot().connectionState; };
  // An empty string stands for no connected server.
  deps.connectedServerId = [connection] {
    const auto& server = connection->snapshot().connectedServer;
    return server ? server->id : std::string();
  };
  ServerSwitchingService* switcher = c.switching.get();
  deps.switchToServer = [switcher](VpnServerRow server) { return switcher->switchToServer(std::move(server)); };
  // An exception_ptr reveals its type only by being rethrown. It must hold an exception, because
  // rethrowing a null one is undefined.
  deps.isSwitchAborted = [](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const SwitchAbortedException&) {
      return true;
    } catch (...) {
      return false;
    }
  };
  Gtk::Widget* context = in.screen;
  // Any error that is not a lease refusal gives nullopt. A refusal without a user message is
  // possible too: when the account token was refused, or without a context to take the language
  // from.
  deps.leaseRefusal = [context](std::exception_ptr error) -> std::optional<MainScreenViewModel::LeaseRefusal> {
    try {
      std::rethrow_exception(error);
    } catch (const SessionLeaseConnectException& refused) {
      MainScreenViewModel::LeaseRefusal refusal;
      refusal.catalogServerUnavailable = SessionLeaseCoordinator::isCatalogServerUnavailable(refused.result());
      // A refused token ends the session, which says so on the sign-in page.
      if (context && !SessionLeaseCoordinator::isAccountTokenRefused(refused.result()))
        refusal.userMessage =
            SessionLeaseCoordinator::userMessageForStartFailure(L10nX::l10n(*context), refused.result());
      return refusal;
    } catch (...) {
      return std::nullopt;
    }
  };
  deps.serverRemovedNoticePending = [] { return CatalogFeedbackApiService::catalogRemovedNoticePending; };
  deps.rememberSessionFailure = [feedback = &services.catalogFeedback()](const std::string& serverId,
                                                                         bool presentDialog) {
    feedback->rememberSessionFailure(serverId, presentDialog);
  };
  deps.applyLocalDemotion = [manager = &services.serverManager()](std::string id) {
    return manager->applyLocalDemotion(std::move(id));
  };
  deps.locks = in.locks;
  c.viewModel = std::make_unique<MainScreenViewModel>(std::move(deps));
  return c;
}

// ---------------------------------------------------------------------------

MainScreenInitializer::MainScreenInitializer(Dependencies dependencies)
    : deps_(std::make_shared<Dependencies>(std::move(dependencies))) {}

MainScreenInitializer::~MainScreenInitializer() = default;

// The mounted check comes first, so the provider getter is not run for a screen that is gone.
void MainScreenInitializer::notify(const Dependencies& d) {
  if (d.mounted()) d.provider().notifyListeners();
}

platform::Task<void> MainScreenInitializer::performInitialSetup() { return setup(deps_); }

// Takes its own share of the dependencies, so the run can finish after the initializer is
// destroyed. Errors are collected and reported at the end instead of leaving the task.
platform::Task<void> MainScreenInitializer::setup(Shared d) {
  std::exception_ptr failure;
  try {
    AppServices& services = AppServices::current();
    // The cached list and the stored selection are put in place and announced before the session
    // is awaited, so the screen has something to show in the meantime.
    HomeScreenWarmup::applyCachedServerList(services.serverList(), services.serverListCache());
    if (d->coordinator) co_await d->coordinator->restoreSelectedServerFromPrefs();
    if (d->precacheFlags && d->mounted()) d->precacheFlags();
    notify(*d);

    // The steps below read the session, so initialize() has to finish before them.
    co_await d->auth->initialize();
    AppServices::current().tunnelSessionCoordinator()->scheduleMonitoring(*d->auth);
    // Stays false without session data, and validity is asked only when there is some. The flag's
    // one use is to allow background preloading further down.
    bool tunnelReady = false;
    if (d->auth->getSessionData()) {
      const bool valid = co_await d->auth->hasValidTunnelSessionForOps();
      tunnelReady = valid;
    }
    if (d->mounted()) {
      // The same as a loading change: the picker lock is worked out again.
      d->provider().updateLoadingServers(d->provider().loadingStateManager().isLoadingServers());
      d->provider().notifyListeners();
    }
    refreshLocationUnlessConnected(d->tunnelConnected);

    // Has a handler of its own so that a failed selection or favorites step still leaves the
    // pending intent to be resumed. A failed refresh does not even get here, as load() absorbs it.
    try {
      co_await load(d);
      if (d->precacheFlags && d->mounted()) d->precacheFlags();
      // Mounted is asked twice because reading the codes is an await during which the screen can
      // go away.
      if (d->withOnboardingFavoriteServers && d->mounted()) {
        auto codes = co_await AppServices::current().onboardingFavorites().loadOnboardingCountryCodes();
        if (!codes.empty() && d->mounted()) co_await d->coordinator->applyOnboardingFavoriteLocations(codes);
      }
      // Runs only when neither the store nor the coordinator has a server, so a restored or
      // onboarding choice is not replaced.
      if (d->mounted() && !AppServices::current().serverList().selected() && !d->coordinator->selectedServer())
        co_await d->coordinator->ensureInitialSelection();
      if (tunnelReady && AppServices::current().serverList().hasServers() && d->mounted())
        platform::spawn(preload(d, AppServices::current().serverList().servers()));
    } catch (...) {
      AppLogger::info("Initial setup: list step failed: " + errorText(std::current_exception()), "ui");
    }

    // Only a peek: resume() takes the intent out itself and would find nothing if it were taken
    // here.
    auto pending = co_await AppServices::current().authIntents().peek();
    if (pending) co_await resume(d);
    notify(*d);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && d->handleError) d->handleError("Initial setup", failure, false);
}

platform::Task<void> MainScreenInitializer::loadServerList() { return load(deps_); }

// The loading state is switched on only for an empty list, so a cached one is not put into loading
// during the refresh. It is switched off either way: an empty store goes true then false, a filled
// one just gets false.
platform::Task<void> MainScreenInitializer::load(Shared d) {
  if (!d->mounted()) co_return;
  if (!AppServices::current().serverList().hasServers()) d->setLoadingServers(true);
  try {
    co_await d->coordinator->refreshIfStale("launch");
  } catch (...) {
    // The list on screen stays and the loading state ends below; a later refresh retries.
  }
  if (d->mounted()) d->setLoadingServers(false);
}

// The returned task finishes once the lookup has been started, not when it has an answer.
platform::Task<void> MainScreenInitializer::waitForVpnInitializationAndRefreshLocation() {
  refreshLocationUnlessConnected(deps_->tunnelConnected);
  co_return;
}

void MainScreenInitializer::triggerBackgroundPreloading(VpnServerRows servers) {
  if (servers.empty()) return;
  platform::spawn(preload(deps_, std::move(servers)));
}

// Tries the coordinator's own preloading first and falls back to the first few servers of the
// given list. If the checks at the top throw, nothing is preloaded.
platform::Task<void> MainScreenInitializer::preload(Shared d, VpnServerRows servers) {
  try {
    if (!d->auth->canFetchServerConfig()) co_return;
    const auto enabled = platform::Preferences::instance().getBool(kBackgroundOptimizationKey);
    // A preference that was never stored counts as on; only a stored false stops the preloading.
    if (enabled.has_value() && !*enabled) co_return;
  } catch (...) {
    co_return;
  }
  if (!d->mounted()) co_return;
  // co_await is not allowed inside a catch handler, so the failure is noted in a flag and the
  // fallback runs after the handler.
  bool failed = false;
  try {
    co_await d->coordinator->startIntelligentPreloading();
  } catch (...) {
    failed = true;
  }
  if (!failed) co_return;
  // The smaller count keeps the range inside the list: 3 servers give 3, 12 servers give the first
  // 5.
  VpnServerRows first(servers.begin(), servers.begin() + std::min(servers.size(), kFallbackPreloadCount));
  try {
    co_await AppServices::current().configCache().preloadConfigs(std::move(first));
  } catch (...) {
    // Preloading only saves time; a connect downloads the configuration it lacks.
  }
}

platform::Task<void> MainScreenInitializer::resumePendingIntentIfAny() { return resume(deps_); }

// Taking the intent comes before looking at its type, so an intent of another type is used up as
// well. A connect that cannot be carried out ends in the server picker.
platform::Task<void> MainScreenInitializer::resume(Shared d) {
  try {
    auto intent = co_await AppServices::current().authIntents().take();
    if (!intent || intent->type != "connect") co_return;
    std::string serverId;
    const auto& payload = intent->payload;
    // The payload is loose JSON, so its shape is tested before the read. A missing or non-text id
    // leaves serverId empty, which opens the picker.
    if (payload.is_object() && payload.contains("serverId") && payload["serverId"].is_string())
      serverId = payload["serverId"].get<std::string>();
    if (serverId.empty()) {
      if (d->mounted()) d->openServerPicker(false, false);
      co_return;
    }
    bool failed = false;
    try {
      if (!AppServices::current().serverList().hasServers() && d->mounted()) co_await d->coordinator->loadServerList(false);
      VpnServerRow server = AppServices::current().serverList().serverById(serverId);
      // Thrown to reach the handler just below, so an unknown id gets the same picker as a failed
      // switch or connect.
      if (!server) throw std::runtime_error("Server not found");
      if (!d->mounted()) co_return;
      // The server is selected first and the connect follows without naming one. Mounted is asked
      // in between because the switch can outlast the screen.
      co_await d->coordinator->switchToServer(server);
      if (!d->mounted()) co_return;
      co_await d->connectToVpn();
    } catch (...) {
      failed = true;
    }
    if (failed && d->mounted()) d->openServerPicker(false, false);
  } catch (...) {
    // The intent was taken once; without it the screen simply starts as usual.
  }
}

}  // namespace nelvo
