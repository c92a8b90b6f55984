/*
 * Runs the connect screen: it builds the services, coordinators and views behind it and carries
 * taps, server picks and connection changes between them. Construction shows only a spinner; once
 * the widget sits in a real toplevel, the shared objects are resolved, the components wired, the
 * view built and the event coordinator set up, in that order. After the first frame the VPN
 * service is initialised if needed, then the initial setup runs. The displayed state comes from
 * provider_, whose change notices are filtered by comparing keys and turned into posted updates of
 * home_ and panel_. Work that waits holds an alive token and asks it again before touching the
 * screen.
 */
#include "ui/screens/main_screen/main_screen.h"

#include "app_services.h"
#include "core/services/cache/recent_servers_store.h"

#include <gtkmm/spinner.h>
#include <utility>
#include <gtkmm/window.h>

#include "core/services/shell/home_screen_warmup.h"
#include "platform/async/clock.h"
#include "core/services/favorites/app_cache_service.h"
#include "core/services/cache/server_list_store.h"
#include "core/constants/app_constants.h"
#include "core/error_handling/error_catalog.h"
#include "core/managers/animation_manager.h"
#include "core/managers/server_manager.h"
#include "core/services/account/app_session_identity.h"
#include "core/services/auth/auth_service.h"
#include "core/services/bootstrap/desktop_owner_tunnel_bootstrap.h"
#include "core/services/foundation/loading_state_manager.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/server_switch_state_store.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/content/nelvo_joke_catalog.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "core/utils/failure_log.h"
#include "core/models/server.h"
#include "core/viewmodels/main_screen_view_model.h"
#include "core/utils/l10n_x.h"
#include "core/utils/log_redaction.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "nelvo_vpn_app.h"
#include "platform/async/attempt.h"
#include "platform/io/preferences.h"
#include "platform/ui/app_lifecycle.h"
#include "platform/ui/frame_callbacks.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "ui/controllers/main_screen_animation_controller.h"
#include "ui/screens/auth/unified_login_screen.h"
#include "ui/screens/main_screen/location_services.h"
#include "ui/screens/main_screen/main_screen_connect_service.h"
#include "ui/screens/main_screen/main_screen_event_coordinator.h"
#include "ui/screens/main_screen/main_screen_server_coordinator.h"
#include "ui/screens/main_screen/main_screen_ui_builder.h"
#include "ui/screens/main_screen/server_selection_presenter.h"
#include "ui/server_picker/desktop_server_panel.h"
#include "ui/widgets/vpn_connection_failed_dialog.h"
#include "platform/ui/spinner.h"

namespace nelvo {

namespace {

constexpr platform::Color kInfoBlue{0xFF005CE5u};
constexpr platform::Color kErrorRed{0xFFE53935u};

// A free coroutine copies its parameters into its own frame, whereas the captures of a coroutine
// lambda die with the lambda object. The service is a bare pointer owned by the screen, so the
// token has to be asked before it is used.
platform::Task<void> connectPicked(platform::AliveToken alive, MainScreenConnectService* service,
                                   VpnServerRow server) {
  if (alive.expired()) co_return;
  co_await service->connectToVpn(std::move(server));
}

// The first flags the home view and the pickers show, fetched ahead into
// the shared picture cache: the public location's, the selection's, the
// favourites', then the list's. A favourites read that fails leaves them out.
platform::Task<void> warmHomeFlags(platform::AliveToken alive, double devicePixelRatio, std::string locationCode) {
  std::vector<std::string> favourites;
  try {
    auto task = AppServices::current().appCache().getFavoriteServerIds();
    Result<std::vector<std::string>> ids = co_await std::move(task);
    // A result that reports failure without throwing leaves the list empty too, so both kinds of
    // failed read continue in the same way.
    if (ids.isSuccess() && ids.data()) favourites = *ids.data();
  } catch (const std::exception&) {
    // Without favourites the list's flags still come first.
  }
  // The favourites read may outlast the screen, and then its flags are no longer wanted.
  if (alive.expired()) co_return;
  HomeScreenWarmup::View view;
  view.alive = alive;
  view.devicePixelRatio = devicePixelRatio;
  // A country code without a flag address becomes an empty string, so the selection's and the
  // list's flags are still handed on.
  const std::string locationFlag = AppConstants::flagUrlForCountryCode(locationCode).value_or("");
  auto& store = AppServices::current().serverList();
  co_await HomeScreenWarmup::precachePriorityFlags(std::move(view), std::move(favourites), locationFlag,
                                                   store.selected(), store.servers());
}

// Takes no token because it touches nothing of the screen: it may finish after the screen has
// gone. The outcome is dropped on purpose, as a failure is reported through the log step alone.
platform::Task<void> reestablishOwnerTunnel() {
  auto step = logFailure("Owner tunnel re-establish failed", "auth");
  auto outcome = co_await platform::logged(std::move(step),
                                           DesktopOwnerTunnelBootstrap::ensureForConnect(&AppServices::current().authService()));
  (void)outcome;
}

}  // namespace

// The real work waits for on_hierarchy_changed, because the shared objects and the language
// catalogue are looked up from the widget's place in the tree and a widget under construction has
// no parent yet.
MainScreen::MainScreen(bool withOnboardingFavoriteServers)
    : Screen(kName), withOnboardingFavoriteServers_(withOnboardingFavoriteServers) {
  // Until the wiring has run: a progress indicator and nothing else.
  auto* spinner = Gtk::manage(new platform::Spinner());
  spinner->set_name(kProgressName);
  spinner->set_size_request(32, 32);
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_valign(Gtk::ALIGN_CENTER);
  spinner->start();
  pack_start(*spinner, true, true);
  progress_ = spinner;
  show_all();
}

// Signals and listeners are cut first so that disposing the parts cannot call back into a half
// dismantled screen. The parts are disposed next but still exist while the child widgets are
// destroyed, since members are freed only after this body ends.
MainScreen::~MainScreen() {
  hidden_.disconnect();
  shown_.disconnect();
  providerListener_ = {};
  viewModelListener_ = {};
  resumedListener_ = {};
  if (eventCoordinator_) eventCoordinator_->dispose();
  if (components_.animationManager) components_.animationManager->dispose();
  if (components_.animationController) components_.animationController->dispose();
  if (components_.locationServices) components_.locationServices->dispose();
  // The views read the components: they go first.
  if (gobj() && GTK_IS_CONTAINER(gobj()))
    for (Gtk::Widget* child : get_children()) gtk_widget_destroy(child->gobj());
  // Both widgets were destroyed together with the page that held them, so the pointers must not be
  // followed any more.
  home_ = nullptr;
  panel_ = nullptr;
}

// GTK calls this for every change of toplevel, including removal and being packed into a container
// that is in no window yet. In those cases get_toplevel gives the topmost ancestor, which is not a
// toplevel, and nothing is wired.
void MainScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Screen::on_hierarchy_changed(previousToplevel);
  Gtk::Widget* top = get_toplevel();
  if (!top || !top->get_is_toplevel()) return;
  // Each step needs the one before: the wiring reads provider_, vpn_ and locks_ from
  // resolveShared, buildView takes the home view from components_.uiBuilder, and the event
  // coordinator is set up only when home_ and panel_ exist.
  if (!wired()) {
    resolveShared();
    NelvoJokeCatalog::pickNew();
    _wireComponents();
    buildView();
    if (eventCoordinator_) eventCoordinator_->setup();
    platform::addPostFrameCallback(*this, platform::guard(aliveToken(), [this] { afterFirstFrame(); }));
  }
  // Outside the wiring branch, because a move to another window needs a new hide handler although
  // everything else stays as it is.
  watchWindow();
}

// Prefers the objects shared through the widget tree and falls back one by one. The VPN service
// has three sources, tried in order: the shared one, the one in AppServices, then a newly
// bootstrapped one.
void MainScreen::resolveShared() {
  AppSharedObjects* shared = AppSharedObjects::maybeOf(*this);
  if (shared && shared->mainScreenStateProvider) provider_ = shared->mainScreenStateProvider.get();
  if (shared && shared->unifiedVpnService) vpn_ = shared->unifiedVpnService;
  if (!vpn_) vpn_ = AppServices::current().unifiedVpnService();
  if (!vpn_) vpn_ = UnifiedVpnService::bootstrap();
  locks_ = shared && shared->unifiedLockService ? shared->unifiedLockService : &AppServices::current().locks();
  // Outside the root view (a gate in a window of its own) no catalogue is
  // attached above: the screen's parts read English.
  if (!L10nX::maybeL10n(*this)) L10nX::attach(*this, lookupAppLocalizations("en"));
  if (!provider_) {
    // Outside the root view (a test's window): a provider of its own.
    ownProvider_ = std::make_unique<MainScreenStateProvider>(AppServices::current().mainScreenSources());
    provider_ = ownProvider_.get();
  }
}

void MainScreen::watchWindow() {
  // Paused: the window is hidden; resumed: the application lifecycle.
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  // The old connection goes even when no window is found, so hiding a window the screen has left
  // no longer counts as a pause.
  hidden_.disconnect();
  if (window)
    hidden_ = window->signal_hide().connect(platform::guard(aliveToken(), [this] {
      if (components_.serverCoordinator) components_.serverCoordinator->notifyAppPaused();
    }));
  // The lifecycle object is one for the application, unlike the window, so its listener is added
  // once. Adding it on each move would report every resume several times.
  if (!resumedWatched_) {
    resumedWatched_ = true;
    resumedListener_ = platform::AppLifecycle::instance().resumed().addListener(platform::guard(aliveToken(), [this] {
      if (components_.serverCoordinator) components_.serverCoordinator->notifyAppResumed();
    }));
  }
}

// Builds the parts by dependency: components_ first, because the connect service, the initializer
// and the event coordinator all take its server coordinator. Callbacks look up connectService_ and
// initializer_ when called, not when made, so a part may refer to one that is created further
// down.
void MainScreen::_wireComponents() {
  auto alive = aliveToken();
  // Captures the token alone and not the screen, so the question can still be asked after the
  // screen is gone.
  auto mounted = [alive] { return !alive.expired(); };

  MainScreenBootstrap::Inputs in;
  in.locks = locks_;
  in.auth = &AppServices::current().authService();
  in.screen = this;
  in.provider = provider_;
  in.loading = &provider_->loadingStateManager();
  in.isConnected = platform::guard(alive, [this] { return _isConnectedState(); });
  in.mounted = mounted;
  in.onSignInRequired = platform::guard(alive, [this] { _navigateToLogin(); });
  in.saveSelectedServer = [this, alive](const VpnServer& server) {
    if (!alive.expired()) _saveSelectedServerToPreferences(server);
  };
  // Forwards to the initializer, which is made after the bootstrap.
  in.triggerPreloading = [this, alive](const VpnServerRows& servers) {
    if (!alive.expired() && initializer_) initializer_->triggerBackgroundPreloading(servers);
  };
  in.vpn = vpn_;
  in.uiFunctions = [this, alive](MainScreenServerCoordinator&) {
    MainScreenUIFunctions f;
    // The view's functions hold the service weakly and so do not prolong its life;
    // hasEverConnected answers false once it has gone.
    auto vpn = std::weak_ptr<UnifiedVpnService>(vpn_);
    // The plain readers capture the screen without a token and so rely on the destructor
    // destroying the views before the members. The functions that start something (openPicker,
    // connect, cancel) are guarded.
    f.stage = [this] { return stage(); };
    f.publicCountryCode = [this] { return provider_->countryCode(); };
    f.connectedServer = [this] { return connection().connectedServer; };
    f.displayServer = [this] { return getDisplayServer(); };
    f.selectedCatalogueRow = [this] { return selectedCatalogueRow(); };
    f.serverListDisabled = [this] { return serverListDisabled(); };
    f.openPicker = platform::guard(alive, [this] { _showServerSelectionBottomSheet(); });
    f.connect = platform::guard(alive, [this] { _connectClick(); });
    f.cancel = platform::guard(alive, [this] { run(cancelConnection()); });
    f.isConnectedState = [this] { return isConnectedState(); };
    f.isConnectingState = [this] { return connection().isConnecting; };
    f.isDisconnecting = [this] { return connection().isDisconnecting; };
    f.hasEverConnected = [vpn] {
      auto service = vpn.lock();
      return service && service->hasEverConnectedVpn();
    };
    f.vpn = [vpn] { return vpn; };
    return f;
  };
  components_ = MainScreenBootstrap::initialize(std::move(in));

  // View model changes take the same path as provider changes, so a notice that alters neither key
  // rebuilds nothing. Until buildView has run, onProviderChanged returns at once because home_ is
  // still null.
  viewModelListener_ = components_.viewModel->addListener(platform::guard(alive, [this] { onProviderChanged(); }));

  MainScreenConnectService::Dependencies connect;
  connect.context = this;
  connect.mounted = mounted;
  connect.provider = [provider = provider_]() -> MainScreenStateProvider& { return *provider; };
  connect.coordinator = components_.serverCoordinator.get();
  connect.showErrorDialog = platform::guard(alive, [this](const std::string& m) { _showErrorDialog(m); });
  connect.openServerPicker = platform::guard(alive, [this] { _showServerSelectionBottomSheet(); });
  connect.vpnService = vpn_;
  connect.locks = locks_;
  connectService_ = std::make_unique<MainScreenConnectService>(std::move(connect));

  MainScreenInitializer::Dependencies init;
  init.mounted = mounted;
  init.auth = &AppServices::current().authService();
  init.coordinator = components_.serverCoordinator.get();
  init.provider = [this]() -> MainScreenStateProvider& { return *provider_; };
  init.setLoadingServers = platform::guard(alive, [this](bool loading) { _setLoadingServers(loading); });
  init.connectToVpn = [this, alive] { return connectPicked(alive, connectService_.get(), nullptr); };
  init.openServerPicker = platform::guard(alive, [this](bool focusSearch, bool openFavorites) {
    _showServerSelectionBottomSheet(focusSearch, openFavorites);
  });
  init.handleError = platform::guard(alive, [this](const std::string& m, std::exception_ptr e, bool login) {
    _handleError(m, e, login);
  });
  init.withOnboardingFavoriteServers = withOnboardingFavoriteServers_;
  init.tunnelConnected = [this] { return connection().connectionState == VpnConnectionState::connected; };
  // Two protections are needed here: the guard covers the call itself, the token passed on covers
  // the waits inside the coroutine. The scale factor and the country code are read now, while the
  // screen surely exists.
  init.precacheFlags = platform::guard(alive, [this, alive] {
    platform::spawn(warmHomeFlags(alive, get_scale_factor(), provider_ ? provider_->countryCode() : std::string()));
  });
  initializer_ = std::make_unique<MainScreenInitializer>(std::move(init));

  MainScreenEventCoordinator::Dependencies events;
  events.mounted = mounted;
  events.locks = locks_;
  events.animationManager = components_.animationManager.get();
  events.locationServices = components_.locationServices.get();
  events.coordinator = components_.serverCoordinator.get();
  events.context = this;
  events.provider = [this]() -> MainScreenStateProvider& { return *provider_; };
  events.stage = [this] { return stage(); };
  events.runtimeConnected = [this] { return connection().connectionState == VpnConnectionState::connected; };
  events.connection = &provider_->connectionStore();
  events.isServerSwitchInProgress = [this] { return _isServerSwitchInProgress(); };
  events.setServerSwitchInProgress = platform::guard(alive, [this](bool v) { _setServerSwitchInProgress(v); });
  events.showServerSelectionBottomSheet = platform::guard(alive, [this](bool focusSearch, bool openFavorites) {
    _showServerSelectionBottomSheet(focusSearch, openFavorites);
  });
  events.handleServerSelection = platform::guard(alive, [this](VpnServerRow server) {
    run(_handleServerSelection(std::move(server)));
  });
  events.loadServerList = platform::guard(alive, [this] {
    if (initializer_) run(initializer_->loadServerList());
  });
  eventCoordinator_ = std::make_unique<MainScreenEventCoordinator>(std::move(events));
}

void MainScreen::buildView() {
  // The member is cleared before the widget is destroyed, so it never points at a dead spinner.
  if (progress_) gtk_widget_destroy(std::exchange(progress_, nullptr)->gobj());
  home_ = components_.uiBuilder->buildMainWidget(*provider_);
  DesktopServerPanelInputs inputs;
  // Created with empty inputs and filled just after, because applyPanelInputs works through panel_
  // and needs it to be set.
  panel_ = Gtk::manage(new DesktopServerPanel(home_, *provider_, inputs));
  applyPanelInputs();
  auto* page = Gtk::manage(new Gtk::Box());
  page->set_name("main_screen_page");
  PremiumUiTokens::applyDecoration(*page, BoxDecoration{platform::Color(kBackground)});
  page->pack_start(*panel_, true, true);
  pack_start(*page, true, true);
  page->show_all();
  // The keys record what has just been laid down. Taking them before the listener is added lets
  // the first notice be compared with the real view instead of causing a needless rebuild.
  homeKey_ = provider_->homeUiKey();
  panelKey_ = provider_->panelUiKey();
  providerListener_ = provider_->addListener(platform::guard(aliveToken(), [this] { onProviderChanged(); }));
  // The keyed updates never see a language change: the texts of the home
  // view and the panel are laid down again in the new language.
  followLanguage([this, first = true]() mutable {
    // The first call is ignored because the texts were just built in the current language. The
    // exchange clears the flag, so later calls go through, unless the views are gone.
    if (std::exchange(first, false) || !home_ || !panel_) return;
    applyPanelInputs();
    home_->update();
  });
}

// Posts at most one home and one panel update at a time. Example: one tap changes both keys, so
// the panel callback is posted first and the home callback second. The panel callback runs, finds
// homeUpdatePosted_ still true and posts itself again; the home view is updated in the first round
// and the panel in the second.
void MainScreen::onProviderChanged() {
  if (!home_ || !panel_) return;
  // The desktop panel slides in only when asked for: its update takes a round
  // of its own instead of lengthening the one that changes the home view.
  if (provider_->panelUiKey() != panelKey_ && !panelUpdatePosted_) {
    // Stays set across the second hop as well, until updatePanel clears it, so notices arriving in
    // between post nothing more.
    panelUpdatePosted_ = true;
    platform::post(platform::guard(aliveToken(), [this] {
      // A home view update posted in the same round runs in the same round
      // as this one: the panel waits for the round after it.
      if (homeUpdatePosted_) platform::post(platform::guard(aliveToken(), [this] { updatePanel(); }));
      else updatePanel();
    }));
  }
  // A waiting callback reads the key when it runs, so it already covers this change and no second
  // one is needed.
  if (homeUpdatePosted_ || provider_->homeUiKey() == homeKey_) return;
  // The home view is laid down in the next round, which still comes before
  // the frame (a posted callback outranks the paint): the round of the change
  // (a tap, a state commit with its other listeners) stays short, and the
  // changes of one round (a server picked, then its connect begun) share one
  // rebuild, which reads them all.
  homeUpdatePosted_ = true;
  platform::post(platform::guard(aliveToken(), [this] {
    // Cleared before the early returns, which would otherwise block every later update, and before
    // home_->update(), so a change raised by the update itself can post a new round.
    homeUpdatePosted_ = false;
    if (!home_ || !panel_) return;
    // Read again because changes within a round can cancel out: a key that went from A to B and
    // back to A equals homeKey_ and nothing is rebuilt.
    auto homeKey = provider_->homeUiKey();
    if (homeKey == homeKey_) return;
    homeKey_ = std::move(homeKey);
    ++homeUpdates_;
    home_->update();
  }));
}

// The new key is stored before the inputs are applied, so a change raised while applying them is
// compared with the new state and not with the old one.
void MainScreen::updatePanel() {
  panelUpdatePosted_ = false;
  if (!home_ || !panel_) return;
  auto panelKey = provider_->panelUiKey();
  if (panelKey == panelKey_) return;
  panelKey_ = std::move(panelKey);
  ++panelUpdates_;
  applyPanelInputs();
}

// Always fills the complete input set, so the result does not depend on which part of the key
// changed. The coordinator and the panel are used without a check: call it only once both exist.
void MainScreen::applyPanelInputs() {
  DesktopServerPanelInputs in;
  in.servers = components_.serverCoordinator->serverList();
  in.selectedServer = components_.serverCoordinator->selectedServer();
  in.vpnState = stage();
  auto alive = aliveToken();
  in.onServerSelected = [this, alive](const VpnServerRow& server) {
    // Asked at the moment of the tap, since the list may have been disabled after the row was
    // drawn.
    if (alive.expired() || serverListDisabled()) return;
    auto work = _handleServerSelection(server);
    // The last argument receives an exception and does nothing with it, so a failed selection
    // shows no message from here.
    run(std::move(work), nullptr, [](std::exception_ptr) {});
  };
  const auto state = connection().connectionState;
  // A paused tunnel counts as connected for the panel, whereas the tunnelConnected and
  // runtimeConnected callbacks accept the connected state alone.
  in.connected = state == VpnConnectionState::connected || state == VpnConnectionState::paused;
  // Either source is enough, so the panel can read as connecting on the intent alone, while the
  // connection snapshot does not say so.
  in.connecting = connection().isConnecting || provider_->panelUiKey().connectingIntent;
  panel_->setInputs(std::move(in));
}

void MainScreen::afterFirstFrame() { platform::spawn(startUp(this, aliveToken())); }

// Static, with the screen and its token as parameters, so that nothing of the screen is touched
// after the wait before the token has been asked.
platform::Task<void> MainScreen::startUp(MainScreen* self, platform::AliveToken alive) {
  // The local shared pointer keeps the service alive through initialize(), even if the screen goes
  // away during the wait.
  auto vpn = self->vpn_;
  if (vpn && !self->connection().isInitialized) {
    // The outcome is dropped, so the initial setup goes ahead after a failed initialisation too.
    auto outcome = co_await platform::attempt(vpn->initialize());
    (void)outcome;
  }
  // setupStarted_ is tested after the wait and set with no further wait in between, so two
  // overlapping runs cannot both begin the setup.
  if (alive.expired() || self->setupStarted_) co_return;
  self->setupStarted_ = true;
  self->run(self->initializer_->performInitialSetup());
}

// ---------------------------------------------------------------------------

VpnStage MainScreen::stage() const { return connection().stage; }

// Gives a reference into the provider's state. Callers here read a field and let it go, so each
// question sees the current snapshot rather than one held across a wait.
const VpnConnectionSnapshot& MainScreen::connection() const { return provider_->connectionSnapshot(); }

bool MainScreen::serverListDisabled() const { return provider_->serverListDisabled(); }

// Asks isTunnelUpStage, while isConnectedState accepts the connected stage alone. The bootstrap
// receives this one and the home view's functions receive the other, so they are not
// interchangeable.
bool MainScreen::_isConnectedState() const {
  return isTunnelUpStage(stage());
}

bool MainScreen::isConnectedState() const { return stage() == VpnStage::connected; }

bool MainScreen::_isServerSwitchInProgress() const { return provider_->isServerSwitchInProgress(); }

void MainScreen::_setServerSwitchInProgress(bool value) { provider_->setServerSwitchInProgress(value); }

// The loading manager, with its localised text, and the provider's flag are changed together;
// setting just one would leave the two disagreeing about whether the list is loading.
void MainScreen::_setLoadingServers(bool loading) {
  auto& manager = provider_->loadingStateManager();
  if (loading) manager.startLoadingServers(l10n().loadingServers());
  else manager.stopLoadingServers();
  provider_->updateLoadingServers(loading);
}

// The shared store's selection wins over the coordinator's. The result is null when neither has
// one, or when the store has none and the wiring has not yet made a coordinator.
VpnServerRow MainScreen::selectedRow() const {
  const VpnServerRow& stored = AppServices::current().serverList().selected();
  if (stored) return stored;
  return components_.serverCoordinator ? components_.serverCoordinator->selectedServer() : nullptr;
}

// Falls back to the first row of the catalogue, so null means that nothing is selected and the
// catalogue is empty.
VpnServerRow MainScreen::selectedCatalogueRow() const {
  if (auto row = selectedRow()) return row;
  auto servers = AppServices::current().serverList().servers();
  return servers.empty() ? nullptr : servers.front();
}

// Example: with A selected and a switch to B running, B is shown if the catalogue lists it,
// otherwise A. With nothing selected the connected server is shown, then the first catalogue row,
// then none; the switch target is not consulted in that case.
std::optional<Server> MainScreen::getDisplayServer() const {
  VpnServerRow selection;
  try {
    selection = selectedRow();
    if (!selection) {
      if (connection().connectedServer) return connection().connectedServer;
      auto servers = AppServices::current().serverList().servers();
      if (!servers.empty()) return Server(*servers.front());
      return std::nullopt;
    }
    VpnServerRow shown = selection;
    if (const auto& target = provider_->switchingTargetId()) {
      if (auto listed = AppServices::current().serverList().serverById(*target)) shown = listed;
    }
    return Server(*shown);
  } catch (...) {
    // Reached when a lookup or a conversion threw. If the switch target was the cause, the plain
    // selection can still be shown; that is why selection is declared outside the try block.
    if (selection) return Server(*selection);
    return connection().connectedServer;
  }
}

void MainScreen::_saveSelectedServerToPreferences(const VpnServer& server) {
  // The store warns when its file cannot be written; the choice stays on
  // screen and only the next start misses it.
  AppServices::current().recentServers().rememberLastSelection(server.id);
}

// The local shared pointer keeps the service alive until the disconnect has finished. The string
// is the disconnect's origin, which tells a cancelled attempt from other disconnects.
platform::Task<void> MainScreen::cancelConnection() {
  auto vpn = vpn_;
  co_await vpn->disconnectVpn(true, std::string("user_cancel"));
}

void MainScreen::_connectClick() {
  if (!components_.viewModel) return;
  auto alive = aliveToken();
  const bool hasServers = AppServices::current().serverList().hasServers();
  // Uses selectedRow and not selectedCatalogueRow: the fallback to the first catalogue row must
  // not pass for a choice the user has made.
  const bool hasSelected = selectedRow() != nullptr;
  auto* service = connectService_.get();
  std::function<platform::Task<void>()> connect = [service, alive] { return connectPicked(alive, service, nullptr); };
  std::function<void()> openPicker = platform::guard(alive, [this] { _showServerSelectionBottomSheet(); });
  run(components_.viewModel->handleConnectClick(*provider_, hasServers, hasSelected, std::move(connect),
                                                std::move(openPicker)));
}

void MainScreen::_showServerSelectionBottomSheet(bool focusSearch, bool openFavorites) {
  if (!components_.serverCoordinator) return;
  auto alive = aliveToken();
  ServerSelectionPresenter::Dependencies deps;
  deps.context = this;
  deps.coordinator = components_.serverCoordinator.get();
  deps.loadingStateManager = &provider_->loadingStateManager();
  deps.lockService = locks_;
  deps.vpnService = vpn_;
  deps.connection = &provider_->connectionStore();
  deps.animationController = components_.animationController ? components_.animationController->pulseController()
                                                             : nullptr;
  deps.provider = [provider = provider_]() -> MainScreenStateProvider& { return *provider; };
  deps.setLoadingServers = platform::guard(alive, [this](bool loading) { _setLoadingServers(loading); });
  deps.syncServerState = [] {};
  deps.handleServerSelection = [this, alive](VpnServerRow server) { return selectionIfShown(this, alive, server); };
  // Every opening gets a new presenter and the assignment destroys the one from the opening
  // before. It is a member because it has to outlive this call.
  presenter_ = std::make_unique<ServerSelectionPresenter>(std::move(deps));
  presenter_->show(focusSearch, openFavorites);
  ++pickerOpens_;
}

// Splits by connection state: from disconnected or error the pick goes through the connect
// preflight, and in every other state the view model handles it. A disabled list or a null row
// ends the call without effect.
platform::Task<void> MainScreen::_handleServerSelection(VpnServerRow server) {
  if (serverListDisabled() || !server) co_return;
  // Asked of the service directly and not of the provider's snapshot, so the path is chosen by the
  // service's own current state.
  const auto state = vpn_->currentState().state;
  if (state == VpnConnectionState::disconnected || state == VpnConnectionState::error) {
    co_await selectionWhileDisconnected(this, aliveToken(), std::move(server));
    co_return;
  }
  auto alive = aliveToken();
  // The overlay is looked up for each message, since messages may come after a wait, when the
  // screen may be gone or moved. Errors clear earlier bars first, so they do not stand behind
  // them; information does not.
  auto snack = [this, alive](const std::string& message, platform::Color colour, bool clearFirst) {
    if (alive.expired()) return;
    auto* overlay = platform::Overlay::maybeOf(*this);
    if (!overlay) return;
    if (clearFirst) overlay->clearSnackBars();
    platform::SnackBarOptions options;
    options.message = message;
    options.background = colour;
    overlay->showSnackBar(std::move(options));
  };
  std::function<void(const std::string&)> onInfo = [snack](const std::string& m) { snack(m, kInfoBlue, false); };
  std::function<void(const std::string&)> onError = [snack](const std::string& m) { snack(m, kErrorRed, true); };
  co_await components_.viewModel->handleServerSelection(std::move(server), *provider_, std::move(onInfo),
                                                        std::move(onError));
}

// The check is made when the task's body runs and not when the task is created, which covers a
// screen that closes between the two.
platform::Task<void> MainScreen::selectionIfShown(MainScreen* self, platform::AliveToken alive, VpnServerRow server) {
  if (alive.expired()) co_return;
  co_await self->_handleServerSelection(std::move(server));
}

// Three awaited steps: make the row the selection, run the preflight, connect. The token is asked
// after each of the first two waits because self may be gone by then, while the row stays valid,
// held by the coroutine's own parameter.
platform::Task<void> MainScreen::selectionWhileDisconnected(MainScreen* self, platform::AliveToken alive,
                                                            VpnServerRow server) {
  // Only locks whose run has ended are released: a disconnect still
  // cleaning up keeps its lock.
  self->locks_->releaseCategoryLocks(OperationCategory::connection);
  // The row is copied and not moved, because the log line and the connect call below still need
  // it.
  co_await self->components_.serverCoordinator->switchToServer(server);
  if (alive.expired()) co_return;
  AppLogger::vpn("Server picker: selection applied for " + LogRedaction::serverName(server->name) +
                 " — running connect preflight (not switch-server initial-connect)");
  auto* service = self->connectService_.get();
  auto preflight = co_await service->ensureReadyForConnect(true);
  if (alive.expired()) co_return;
  // Tested before ready: a joined preflight belongs to an earlier request, so this pick neither
  // connects nor reports a failure, whatever the result says.
  if (preflight.joinedInFlight) {
    AppLogger::vpn("Server picker: joined in-flight connect preflight — waiting");
    co_return;
  }
  if (preflight.ready) {
    AppLogger::vpn("Server picker: preflight ready — connecting via ConnectFacade");
    co_await service->connectToVpn(server, false, true);
    co_return;
  }
  AppLogger::error("Server picker: connect preflight not ready — aborting", "vpn");
  co_await service->resolveConnectPreflightFailure(preflight);
}

// An exception's text takes precedence over the message. Login is asked for by the flag or by the
// words "Not authenticated" in the text, so that exact wording acts as a signal and must survive
// any change to errorText. Other errors show nothing here.
void MainScreen::_handleError(const std::string& message, std::exception_ptr error, bool shouldNavigateToLogin) {
  const std::string text = error ? errorText(error) : message;
  if (shouldNavigateToLogin || text.find("Not authenticated") != std::string::npos) _navigateToLogin();
}

void MainScreen::_navigateToLogin() {
  if (AppSessionIdentity::hasFullAccountIdentitySync(AppServices::current().ownerSessionAccount().get())) {
    // The account stays signed in: only the tunnel session is re-established.
    platform::spawn(reestablishOwnerTunnel());
    return;
  }
  auto* navigator = platform::Navigator::maybeOf(*this);
  if (!navigator) return;
  platform::PageRoute route;
  route.builder = [](const platform::RouteSettings&) { return makeUnifiedLoginScreen(); };
  // Comes last because replacing the stack can destroy this screen, after which no member may be
  // used.
  navigator->replaceStack({std::move(route)});
}

// The case of no chosen server is recognised by comparing with the localised text, so the caller
// has to pass that string unchanged. A message that differs by one character gets the title for a
// failed connection instead.
void MainScreen::_showErrorDialog(const std::string& message) {
  const AppLocalizations& l = l10n();
  if (message == l.pleaseSelectServerFirst()) {
    platform::spawn(VpnConnectionFailedDialog::show(ErrorCatalog::withGenericCode(message, ErrorCatalog::kGeneric),
                                                    l.error()));
    return;
  }
  platform::spawn(VpnConnectionFailedDialog::show(message, l.notificationVpnConnectionFailedTitle()));
}

}  // namespace nelvo
