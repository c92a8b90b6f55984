/*
 * Carries a connect request from the tap to its outcome: it turns away overlapping requests, runs
 * the preflight, settles on a server and hands it to the connect facade. The coroutines are static
 * and share a reference-counted state, so a request can outlive the service; mounted() then turns
 * false and the built-in screen output stops. The in-progress flag is claimed before the first
 * await and has to be given back on each way out, for failures through abort(). Failures meet in
 * handleFailure(), which may send one more request for another server when the catalog no longer
 * offers the first.
 */
#include "app_services.h"
#include "core/services/updates/app_update_block_coordinator.h"
#include "ui/screens/main_screen/main_screen_connect_service.h"

#include <glibmm/main.h>
#include <gtkmm/widget.h>

#include "l10n/app_localizations.h"
#include "core/ads/ad_service.h"
#include "core/error_handling/user_facing_errors.h"
#include "core/managers/server_manager.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_gate.h"
#include "core/services/auth/auth_intent_store.h"
#include "core/services/auth/auth_service.h"
#include "core/services/vpn/connect_facade.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/catalog_feedback_api_service.h"
#include "core/services/vpn/session_lease_coordinator.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/services/vpn/vpn_auth_coordinator.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "core/utils/l10n_x.h"
#include "core/utils/log_redaction.h"
#include "core/utils/text_utils.h"
#include "core/models/server.h"
#include "platform/async/attempt.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"
#include "platform/ui/frame_callbacks.h"
#include "platform/ui/overlay.h"
#include "ui/components/vpn_auth_failure_handler.h"
#include "ui/screens/main_screen/main_screen_server_coordinator.h"

namespace nelvo {

namespace {


void vpnError(const std::string& line) { AppLogger::vpn(line, false, true); }

// The lease refusal carried by `error`, when it is one.
std::optional<NelvoSessionActionResult> leaseRefusal(std::exception_ptr error) {
  // Rethrowing a null exception_ptr is undefined, so a missing error is sorted out before the type
  // test below.
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const SessionLeaseConnectException& e) {
    return e.result();
  } catch (...) {
    return std::nullopt;
  }
}

// Meant to be spawned: the strings are owned by the coroutine because the caller moves on, and
// attempt() turns a failed report into a result instead of an exception.
platform::Task<void> sendUnreachable(std::string serverId, std::optional<std::string> stableKey) {
  auto sent = co_await platform::attempt(
      AppServices::current().catalogFeedback().reportFailure("unreachable", std::move(serverId), std::move(stableKey)));
  (void)sent;  // a report that does not arrive changes nothing here
}

}  // namespace

// Shared by the service and its running requests. locks(), serverManager(), auth() and store()
// prefer the object given in the dependencies and otherwise ask AppServices at each call;
// provider() has no such fallback and must be set.
struct MainScreenConnectService::State {
  Dependencies deps;
  // Covers this service's own requests only; a connect or switch begun elsewhere is noticed
  // through the connection snapshot and the operation locks.
  bool connectInProgress = false;
  // True just while the retry with another server runs, so that the retry cannot start a further
  // one.
  bool catalogFailoverActive = false;
  // Monotonic time of the last paint of the connecting presentation.
  std::optional<platform::Millis> connectUiPaintedAt;
  // ensureReadyForConnect() and run() both go through this one coordinator, which is how run()
  // learns that a preflight is already under way.
  ConnectPreflightCoordinator preflight;
  platform::AliveToken screen;

  // The token is tested first, so the callback is not called once the service is gone. Without a
  // callback the token alone decides.
  bool mounted() const { return !screen.expired() && (!deps.mounted || deps.mounted()); }
  MainScreenStateProvider& provider() const { return deps.provider(); }
  UnifiedLockService& locks() const { return deps.locks ? *deps.locks : AppServices::current().locks(); }
  ServerManagerOperations& serverManager() const {
    return deps.serverManager ? *deps.serverManager : static_cast<ServerManagerOperations&>(AppServices::current().serverManager());
  }
  AuthService& auth() const { return deps.auth ? *deps.auth : AppServices::current().authService(); }
  ServerListStore& store() const { return deps.store ? *deps.store : AppServices::current().serverList(); }
  // Falls back to English without a context, after the screen has gone or when the widget has no
  // localizations, so callers can use the result without a check.
  const AppLocalizations& l10n() const {
    if (deps.context && mounted())
      if (AppLocalizations* l = L10nX::maybeL10n(*deps.context)) return *l;
    return AppLocalizations::forLocale("en");
  }
  void showError(const std::string& text) const {
    if (deps.showErrorDialog) deps.showErrorDialog(text);
  }
  // A callback from the dependencies replaces the built-in bar entirely. Otherwise the bar needs a
  // mounted screen with an overlay, and older bars are cleared first so that the new notice stands
  // alone.
  void showSnackBar(const std::string& text, platform::Millis duration) const {
    if (deps.showSnackBar) {
      deps.showSnackBar(text, duration);
      return;
    }
    if (!deps.context || !mounted()) return;
    platform::Overlay* overlay = platform::Overlay::maybeOf(*deps.context);
    if (!overlay) return;
    overlay->clearSnackBars();
    platform::SnackBarOptions options;
    options.message = text;
    options.duration = duration;
    options.floating = true;
    overlay->showSnackBar(std::move(options));
  }
};

MainScreenConnectService::MainScreenConnectService(Dependencies dependencies) : state_(std::make_shared<State>()) {
  state_->deps = std::move(dependencies);
  // The token belongs to the service, not to the widget, so it expires with the service.
  state_->screen = alive_.token();
}

// Requests still suspended keep the state through their own share; expiring the token is what
// tells them the screen is gone.
MainScreenConnectService::~MainScreenConnectService() { alive_.reset(); }

bool MainScreenConnectService::connectInProgress() const { return state_->connectInProgress; }
bool MainScreenConnectService::catalogFailoverActive() const { return state_->catalogFailoverActive; }

platform::Task<void> MainScreenConnectService::connectToVpn(VpnServerRow preferredServer, bool skipPreConnectAd,
                                                            bool skipPreflight) {
  return connect(state_, std::move(preferredServer), skipPreConnectAd, skipPreflight);
}

// The work holds its own share of the state and can go on after the service is destroyed. With
// manageConnectUi the connecting presentation is painted even when one is already up.
platform::Task<ConnectPreflightResult> MainScreenConnectService::ensureReadyForConnect(bool manageConnectUi) {
  Shared s = state_;
  ConnectPreflightCoordinator::Work work = [s, manageConnectUi] { return preflight(s, manageConnectUi); };
  return s->preflight.run(std::move(work));
}

platform::Task<void> MainScreenConnectService::resolveConnectPreflightFailure(ConnectPreflightResult result) {
  return resolveFailure(state_, result);
}

// ---------------------------------------------------------------------------
// The request.

platform::Task<void> MainScreenConnectService::connect(Shared s, VpnServerRow preferred, bool skipAd,
                                                       bool skipPreflight) {
  // Nothing is awaited between here and the claim of the flag, so two requests on the same thread
  // cannot both get past the test.
  if (AppServices::current().updateBlockCoordinator().blocksVpn()) {
    AppLogger::vpn("Connect suppressed: mandatory update or maintenance");
    co_return;
  }
  if (s->connectInProgress) {
    AppLogger::vpn("Connect suppressed: connect already in progress (UI intent)");
    co_return;
  }
  // The suppressed returns below give the flag back by hand and leave abort() out, because abort()
  // would also clear the presentation, the switch state and the locks of the operation that is
  // really running.
  s->connectInProgress = true;
  if (s->deps.vpnService) {
    const VpnConnectionSnapshot& r = s->deps.provider().connectionSnapshot();
    if (r.isConnecting || isTunnelSetUpState(r.connectionState)) {
      s->connectInProgress = false;
      AppLogger::vpn("Connect suppressed: VPN connection already in progress (state=" + toString(r.connectionState) +
                     ")");
      co_return;
    }
  }
  // A running switch blocks a connect just as another connect does: with connect=false and
  // switch=true the request is still dropped.
  const bool connecting = s->locks().isOperationActive("connect_vpn");
  const bool switching = s->locks().isOperationActive("switch_server");
  if (connecting || switching) {
    s->connectInProgress = false;
    AppLogger::vpn(std::string("Connect suppressed: operation lock active (connect=") + text::trueFalse(connecting) +
                   " switch=" + text::trueFalse(switching) + ")");
    co_return;
  }
  // An exception comes back as a result, because the failure handling has to be awaited and that
  // is impossible inside a catch handler.
  auto ran = co_await platform::attempt(run(s, preferred, skipAd, skipPreflight));
  if (ran) co_return;
  vpnError("Connect failed: " + errorText(ran.error()));
  // The server chosen inside run() is lost with the exception, so it is worked out again: the
  // preferred one, then the coordinator's, then the store's. If all are null, the catalog handling
  // is skipped.
  VpnServerRow server = preferred;
  if (!server && s->deps.coordinator) server = s->deps.coordinator->selectedServer();
  if (!server) server = s->store().selected();
  co_await handleFailure(s, ran.error(), server, true);
}

platform::Task<void> MainScreenConnectService::run(Shared s, VpnServerRow preferred, bool skipAd, bool skipPreflight) {
  // The failover retry skips this part, since it belongs to a request that has already passed its
  // own preflight.
  if (!skipPreflight) {
    ConnectPreflightCoordinator::Work work = [s] { return preflight(s, false); };
    ConnectPreflightResult ready = co_await s->preflight.run(std::move(work));
    // Another caller owns the running preflight, so only the claim is dropped and the presentation
    // is left to that caller.
    if (ready.joinedInFlight) {
      s->connectInProgress = false;
      AppLogger::vpn("Connect suppressed: joined in-flight preflight");
      co_return;
    }
    if (!ready.ready) {
      // Ends in abort() for the results that can reach it, which gives the flag back.
      co_await resolveFailure(s, ready);
      co_return;
    }
  }
  VpnServerRow server;
  // Without a coordinator the server stays null and the request ends with the message to select
  // one.
  if (s->deps.coordinator) server = co_await s->deps.coordinator->ensureSelectedForConnect(preferred);
  if (!server) {
    std::optional<std::string> message = s->l10n().pleaseSelectServerFirst();
    co_await abort(s, std::nullopt, std::move(message));
    co_return;
  }
  AppLogger::vpn("ConnectFacade.connectStandard starting (server=" + LogRedaction::serverName(server->name) +
                 " id=" + server->id + " skipPreflight=" + text::trueFalse(skipPreflight) +
                 " preferred=" + (preferred ? preferred->id : "none") + ")");
  // The ad is awaited before the tunnel is started. The failover retry passes skipAd, so one tap
  // does not bring a second ad.
  if (!skipAd) co_await AdService::instance().maybeShowPreConnectInterstitial();
  // Caught by attempt() in connect() and handled there like any other raised error.
  if (!s->deps.vpnService) throw std::logic_error("no VPN service for the connect");
  ConnectResult result = co_await AppServices::current().connectFacade().connectStandard(s->locks(), server, *s->deps.vpnService);
  // Neither outcome is an error, so no dialog appears; the presentation just ends after its
  // minimum time.
  if (result.suppressed || result.cancelled) {
    AppLogger::vpn(result.cancelled ? "ConnectFacade.connectStandard cancelled by the user"
                                    : "ConnectFacade.connectStandard suppressed");
    s->connectInProgress = false;
    co_await clearIntent(s);
    co_return;
  }
  if (result.success) {
    AppLogger::vpn("ConnectFacade.connectStandard returned success (platform connected or attempt resolved)");
    // abort() is left out here because it would end the presentation. Forgetting the paint time
    // keeps a later clearIntent() from measuring against this request.
    s->connectInProgress = false;
    // The presentation stays: the state provider ends it with the outcome.
    s->connectUiPaintedAt.reset();
    co_return;
  }
  vpnError("ConnectFacade.connectStandard failed: " + errorText(result.error));
  co_await handleFailure(s, result.error, server, false);
}

// raised tells an exception that escaped run() from an error the facade returned. An escaped one
// gets a mapped dialog unless it is suppressed, while a returned one is shown only for lease
// refusals and two known texts.
platform::Task<void> MainScreenConnectService::handleFailure(Shared s, std::exception_ptr error, VpnServerRow server,
                                                             bool raised) {
  // Comes before the abort because this path may retry with another server. Refusals of other
  // kinds return false and go on below.
  if (server && leaseRefusal(error)) {
    const bool handled = co_await handleCatalogUnavailableLease(s, error, server);
    if (handled) co_return;
  }
  // Waits until the presentation has ended, so the dialogs below do not appear over it.
  co_await abort(s);
  if (!s->mounted() || !error || CatalogFeedbackApiService::catalogRemovedNoticePending) co_return;
  // A session the service refused is said in its own words; without them the
  // user would see the connect simply stop.
  if (const std::optional<NelvoSessionActionResult> refusal = leaseRefusal(error)) {
    // A refused token ends the session, which opens the sign-in page and
    // says why: a dialog here would only cover it.
    if (!SessionLeaseCoordinator::isAccountTokenRefused(*refusal))
      s->showError(SessionLeaseCoordinator::userMessageForStartFailure(s->l10n(), *refusal));
    co_return;
  }
  if (!raised) {
    // The returned error is recognized by its wording, so these two phrases must stay in step with
    // the places that raise them. Text before or after the phrase does not matter.
    const std::string text = errorText(error);
    if (text::contains(text, "No server selected")) {
      s->showError(s->l10n().pleaseSelectServerFirst());
    } else if (text::contains(text, "VPN session is not ready")) {
      std::optional<std::string> message = s->l10n().notificationVpnConnectionFailedGeneric();
      // A second abort used to show the message. The first one has already used up the paint time,
      // so this one ends without a further wait.
      co_await abort(s, std::nullopt, std::move(message));
    }
    co_return;
  }
  if (auto text = connectErrorText(s, error)) s->showError(*text);
}

// False means the error is not a catalog refusal and nothing was touched. True means the request
// is finished, including the flag, the presentation and any notice.
platform::Task<bool> MainScreenConnectService::handleCatalogUnavailableLease(Shared s, std::exception_ptr error,
                                                                             VpnServerRow server) {
  const std::optional<NelvoSessionActionResult> refusal = leaseRefusal(error);
  if (!refusal || !SessionLeaseCoordinator::isCatalogServerUnavailable(*refusal)) co_return false;
  const std::string id = server->id;
  vpnError("Catalog lease unavailable for " + id + " (" + refusal->errorCode.value_or("null") +
           ") \xE2\x80\x94 demoting + failover");
  // False holds the dialog back while another server may still work; the give-up paths below
  // repeat the call with true.
  AppServices::current().catalogFeedback().rememberSessionFailure(id, false);
  co_await s->serverManager().applyLocalDemotion(id);
  std::optional<std::string> stableKey =
      CatalogFeedbackApiService::catalogStableKeyForServer(Server(*server));
  // Spawned so that a slow report does not hold up the retry.
  platform::spawn(sendUnreachable(id, std::move(stableKey)));
  // Needed before the retry: connect() drops a request at once while connectInProgress is set or
  // one of the two locks is active.
  co_await abort(s);
  if (!s->mounted()) co_return true;
  if (s->catalogFailoverActive) {
    // The other server failed the same way: the notice, once.
    AppServices::current().catalogFeedback().rememberSessionFailure(id, true);
    co_return true;
  }
  if (s->deps.coordinator) {
    // A failed reload is only logged, and the choice below is made from whatever list is at hand.
    auto reloaded = co_await platform::attempt(s->deps.coordinator->loadServerList(true));
    if (!reloaded) vpnError("Catalog force-refresh after lease not_found failed: " + errorText(reloaded.error()));
  }
  if (!s->mounted()) co_return true;
  VpnServerRow other;
  if (s->deps.coordinator) other = co_await s->deps.coordinator->ensureSelectedForConnect(nullptr);
  // Getting the same server back means there is no alternative, and a retry would ask for the one
  // just refused.
  if (!other || other->id == id) {
    AppServices::current().catalogFeedback().rememberSessionFailure(id, true);
    co_return true;
  }
  s->showSnackBar(s->l10n().catalogFailoverTryingAnother(), kFailoverNotice);
  // Limits the failover to one step. If A is refused, B is tried with the flag up; if B is refused
  // too, the nested call sees the flag, shows the notice and stops, so no third server is tried.
  s->catalogFailoverActive = true;
  // attempt() makes sure the flag is lowered even when the retry throws; the error is passed on
  // afterwards.
  auto retried = co_await platform::attempt(connect(s, other, true, true));
  s->catalogFailoverActive = false;
  if (!retried) std::rethrow_exception(retried.error());
  co_return true;
}

// showAuth wins over message, and with neither the request ends quietly. capturedFailure is used
// only together with showAuth. The presentation is ended last, after the failure has been shown.
platform::Task<void> MainScreenConnectService::abort(Shared s, std::optional<VpnAuthFailure> capturedFailure,
                                                     std::optional<std::string> message, bool showAuth) {
  s->connectInProgress = false;
  try {
    s->provider().clearSwitchingMask();
    s->provider().completeServerSwitch();
    // Only orphaned entries go: a lock whose run is still going stays with it.
    s->locks().releaseLock("connect_vpn");
    s->locks().releaseLock("switch_server");
  } catch (...) {
    // The abort goes on: what follows is what the user sees.
  }
  if (showAuth) {
    co_await showAuthFailure(s, std::move(capturedFailure));
  } else if (message && s->mounted()) {
    s->showError(*message);
  }
  co_await clearIntent(s);
}

// ---------------------------------------------------------------------------
// The connecting presentation.

platform::Task<void> MainScreenConnectService::paintIntent(Shared s, std::string message) {
  // clearIntent() measures the minimum display time from this moment.
  s->connectUiPaintedAt = platform::Clock::current().monotonicNow();
  s->provider().beginConnectUiIntent(message);
  // The presentation is on screen before the slow steps start, and they
  // start in a round of their own: the frame that shows it lays out and
  // paints most of the window already.
  Gtk::Widget* context = s->deps.context;
  // A widget that is not mapped draws no frame to wait for, so one turn of the loop takes its
  // place.
  if (!context || !s->mounted() || !context->get_mapped()) {
    co_await platform::nextTurn();
    co_return;
  }
  co_await platform::endOfFrame(*context);
  platform::Completer<void> round;
  // High idle priority runs ahead of GTK's resize and redraw work and of ordinary idle callbacks,
  // so the request continues in the next round without waiting behind them.
  Glib::signal_idle().connect_once([round]() mutable { round.complete(); }, Glib::PRIORITY_HIGH_IDLE);
  co_await round.wait();
}

// Keeps a quick failure from making the presentation flash. If the minimum were 500 ms and 200 ms
// had passed, it would wait the remaining 300. With no paint time recorded it ends the
// presentation at once.
platform::Task<void> MainScreenConnectService::clearIntent(Shared s) {
  const std::optional<platform::Millis> painted = s->connectUiPaintedAt;
  s->connectUiPaintedAt.reset();
  if (painted) {
    const platform::Millis shown = platform::Clock::current().monotonicNow() - *painted;
    if (shown < kMinimumIntent) co_await platform::delay(kMinimumIntent - shown);
  }
  s->provider().endConnectUiIntent();
}

// ---------------------------------------------------------------------------
// The preflight.

platform::Task<ConnectPreflightResult> MainScreenConnectService::preflight(Shared s, bool manageConnectUi) {
  // The kind of result decides what the user sees in resolveFailure(): notReady leads to the
  // authentication failure, silentAbort to nothing, and serverSelectionNeeded to the picker.
  if (!s->mounted()) co_return ConnectPreflightResult::notReady();
  // Asked here as well because ensureReadyForConnect() gets here without passing through
  // connect().
  if (AppServices::current().updateBlockCoordinator().blocksVpn()) {
    AppLogger::warning("Connect preflight suppressed: mandatory update or maintenance", "vpn");
    co_return ConnectPreflightResult::notReady();
  }
  if (manageConnectUi || !s->provider().connectUiIntent()) {
    if (!s->mounted()) co_return ConnectPreflightResult::notReady();
    std::string connecting = s->l10n().connecting();
    co_await paintIntent(s, std::move(connecting));
  }
  const bool signedIn = co_await ensureConnectAuth(s);
  if (!signedIn) {
    AppLogger::warning("Connect preflight suppressed: auth gate denied", "vpn");
    // A refusal is worth explaining only when the account is signed in and a VPN failure is on
    // record. Otherwise the request ends quietly.
    auto& account = (*AppServices::current().accountAuthService());
    if (AppServices::current().vpnAuthCoordinator().lastFailure() && (account.isAuthenticated() || account.hasValidOwnerSession()))
      co_return ConnectPreflightResult::notReady();
    co_return ConnectPreflightResult::silentAbort();
  }
  if (!s->mounted()) co_return ConnectPreflightResult::notReady();
  if (manageConnectUi || !s->provider().connectUiIntent())
    s->provider().updateConnectMessage(s->l10n().verifyingCredentials());
  if (!s->auth().canFetchServerConfig()) {
    vpnError("Connect preflight: Nelvo config fetch not available");
    co_return ConnectPreflightResult::notReady();
  }
  const std::optional<VpnAuthFailure> recorded = AppServices::current().vpnAuthCoordinator().lastFailure();
  // Only this recorded reason calls for a fresh session check; other recorded failures do not stop
  // the preflight here.
  if (recorded && recorded->reason == VpnAuthFailureReason::profileAlreadyConnected) {
    const bool valid = co_await s->auth().hasValidTunnelSessionForOps();
    if (!valid) co_return ConnectPreflightResult::notReady();
  }
  // Stays false without a coordinator, which sends the user to the picker.
  bool usable = false;
  if (s->deps.coordinator) usable = co_await s->deps.coordinator->ensureSelectionValidForConnect();
  if (!usable) {
    vpnError("Connect preflight: no valid server selected (store/core selection missing or not connect-eligible)");
    co_return ConnectPreflightResult::serverSelectionNeeded();
  }
  co_return ConnectPreflightResult::readyToConnect();
}

// The type and the serverId key must match what MainScreenInitializer::resume() reads. With no
// selection the key is left out, and a resumed intent then opens the picker.
platform::Task<bool> MainScreenConnectService::ensureConnectAuth(Shared s) {
  ActionIntent intent;
  intent.type = "connect";
  if (s->deps.coordinator)
    if (VpnServerRow selected = s->deps.coordinator->selectedServer()) intent.payload["serverId"] = selected->id;
  const bool allowed = co_await AuthGate::ensureAuthenticated(s->deps.context, s->screen, std::move(intent));
  co_return allowed;
}

platform::Task<void> MainScreenConnectService::resolveFailure(Shared s, ConnectPreflightResult result) {
  if (result.ready || result.joinedInFlight) co_return;
  // The picker opens only after the abort has ended the presentation, and mounted is asked again
  // because that can take a while.
  if (result.needsServerSelection) {
    co_await abort(s);
    if (s->mounted() && s->deps.openServerPicker) s->deps.openServerPicker();
    co_return;
  }
  if (result.abortSilently) {
    co_await abort(s);
    co_return;
  }
  // Copied before the awaits below, so a change of the recorded failure in the meantime does not
  // alter what is shown.
  std::optional<VpnAuthFailure> failure = AppServices::current().vpnAuthCoordinator().lastFailure();
  // Without this a stored connect could be resumed later even though this request has ended in a
  // failure.
  co_await AppServices::current().authIntents().clear();
  co_await abort(s, std::move(failure), std::nullopt, true);
}

// Shows the failure handed in, else the recorded one, else a generic message with no action
// attached.
platform::Task<void> MainScreenConnectService::showAuthFailure(Shared s, std::optional<VpnAuthFailure> given) {
  if (!s->mounted()) co_return;
  auto& coordinator = AppServices::current().vpnAuthCoordinator();
  VpnAuthFailure failure;
  if (given) {
    failure = *given;
  } else if (coordinator.lastFailure()) {
    failure = *coordinator.lastFailure();
  } else {
    coordinator.clearLastFailure();
    failure.reason = VpnAuthFailureReason::unknown;
    failure.action = VpnAuthFailureAction::none;
    failure.message = s->l10n().notificationVpnConnectionFailedGeneric();
  }
  AppLogger::warning("Connect auth failure: " + vpnAuthFailureReasonName(failure.reason), "vpn");
  VpnAuthFailureHandler::Reconnect onReconnect;
  // Only a profile that is already connected gets a reconnect action; for other reasons the
  // function stays empty. The lambda passes its share on to reconnect(), whose frame then holds
  // the state itself.
  if (failure.reason == VpnAuthFailureReason::profileAlreadyConnected)
    onReconnect = [s]() -> platform::Task<void> { return reconnect(s); };
  co_await VpnAuthFailureHandler::showConnectFailure(s->deps.context, std::move(failure), std::move(onReconnect));
}

// A full new request with preflight, ad and the current selection. It is not turned away by the
// request that failed, because abort() lowers the flag before the failure is shown.
platform::Task<void> MainScreenConnectService::reconnect(Shared s) {
  if (!s->mounted()) co_return;
  co_await connect(s, nullptr, false, false);
}

// nullopt means say nothing, and a suppressed error is not logged here either. Otherwise the raw
// text goes to the log and the user gets the localized one.
std::optional<std::string> MainScreenConnectService::connectErrorText(const Shared& s, std::exception_ptr error) {
  if (UserFacingErrors::shouldSuppressVpnError(error)) return std::nullopt;
  vpnError("Connect error (raw, for support): " + errorText(error));
  return UserFacingErrors::vpn(s->l10n(), error);
}

}  // namespace nelvo
