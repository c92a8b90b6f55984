/*
 * Turns application events, lock events and announced VPN stages into actions on the main screen.
 * setup() makes three subscriptions, and dispose(), also run by the destructor, drops them.
 * Application events go through onEvent, which picks a handler by type name, while stages go
 * through onStageAnnounced to handleStageChange. A server switch spans two events: the started
 * handler records the time and the target, and the completed handler compares against them and
 * clears them. Work that must wait runs as spawned coroutines, so handlers return without waiting
 * for it. The post-connect coroutine carries an alive token because it can outlast this object.
 */
#include "ui/screens/main_screen/main_screen_event_coordinator.h"

#include <glib.h>

#include "app_services.h"
#include "core/events/app_event_bus.h"
#include "core/models/support_models.h"
#include "core/managers/animation_manager.h"
#include "core/onboarding/post_connect_prompts_coordinator.h"
#include "core/providers/main_screen_state_provider.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "core/utils/failure_log.h"
#include "core/utils/format_utils.h"
#include "core/utils/text_utils.h"
#include "nelvo_vpn_app.h"
#include "platform/async/attempt.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "ui/components/contact_support_dialog.h"
#include "ui/screens/logs_screen.h"
#include "ui/screens/settings/referrals_settings_screen.h"
#include "ui/screens/notifications_screen.h"
#include "ui/widgets/in_app_promo_ui_binder.h"
#include "ui/screens/settings/settings_screen.h"
#include "ui/screens/settings/support_ticket_detail_screen.h"
#include "ui/screens/settings/support_tickets_screen.h"
#include "ui/screens/main_screen/location_services.h"
#include "ui/screens/main_screen/main_screen_server_coordinator.h"

namespace nelvo {

namespace {


// Gives the value only if the key exists and holds a string; a number or a null under the key
// counts as absent. The tests run left to right, so the key is read only from an object known to
// have it.
std::optional<std::string> textParameter(const EventMap& map, const char* key) {
  if (!map.is_object() || !map.contains(key) || !map[key].is_string()) return std::nullopt;
  return map[key].get<std::string>();
}

// Only a real boolean true counts: the string "true" or the number 1 gives false.
bool trueParameter(const EventMap& map, const char* key) {
  return map.is_object() && map.contains(key) && map[key].is_boolean() && map[key].get<bool>();
}

platform::Task<void> pushAndAnnounceClose(platform::Navigator* navigator) {
  auto result = co_await navigator->push(
      namedPageRoute([] { return makeNotificationsScreen(); }, "notifications"));
  (void)result;
  // Published after the awaited push has finished, not when the screen is requested, so listeners
  // are told once the visit is over.
  AppServices::current().eventBus().publish(AppNotificationsChangedEvent());
}

// The route is taken by value so that the coroutine owns it; the caller spawns this and returns
// while the push is still pending.
platform::Task<void> pushRoute(platform::Navigator* navigator, platform::PageRoute route) {
  auto result = co_await navigator->push(std::move(route));
  (void)result;
}

// Runs `work`; a failure is only logged.
platform::Task<void> quietly(platform::Task<void> work, std::string prefix) {
  auto step = logFailureInline(std::move(prefix), "ui");
  auto outcome = co_await platform::logged(std::move(step), std::move(work));
  (void)outcome;
}

}  // namespace

MainScreenEventCoordinator::MainScreenEventCoordinator(Dependencies dependencies) : d_(std::move(dependencies)) {}

MainScreenEventCoordinator::~MainScreenEventCoordinator() { dispose(); }

void MainScreenEventCoordinator::setup() {
  // The callbacks capture this, so each is guarded with the alive token in addition to being held
  // by a subscription that dispose() drops.
  auto alive = alive_.token();
  events_ = AppServices::current().eventBus().subscribe(platform::guard(alive, [this](const AppEvent& e) { onEvent(e); }));
  if (d_.locks)
    lockEvents_ = d_.locks->lockEvents().listen(platform::guard(alive, [this](const LockEvent& e) { onLockEvent(e); }));
  // A store passed in by the owner takes precedence; the application's store is used only when
  // none was given.
  VpnConnectionStateStore& connection =
      d_.connection ? *d_.connection : AppServices::current().connectionStateStore();
  stageSubscription_ = connection.onStageAnnounced(
      platform::guard(alive, [this](const VpnConnectionSnapshot& s) { onStageAnnounced(s); }));
}

void MainScreenEventCoordinator::dispose() {
  events_ = {};
  lockEvents_ = {};
  stageSubscription_ = {};
}

void MainScreenEventCoordinator::onStageAnnounced(const VpnConnectionSnapshot& snapshot) {
  // The catch keeps an exception from a screen callback from travelling back into the store that
  // is announcing the stage.
  try {
    handleStageChange(snapshot.previousStage, snapshot.stage);
  } catch (...) {
    AppLogger::warning("Main screen event handler failed: " + errorText(std::current_exception()), "ui");
  }
}

void MainScreenEventCoordinator::onLockEvent(const LockEvent& event) {
  if (!d_.mounted()) return;
  // Only these two operations matter to the screen; events for other locks cause no notification.
  if (event.operation == "connect_vpn" || event.operation == "switch_server") d_.provider().notifyListeners();
}

void MainScreenEventCoordinator::onEvent(const AppEvent& e) {
  // The type name decides the static_cast, with no runtime check behind it, so each string must
  // stay paired with its exact event class. Names not listed are ignored without a log entry. An
  // exception from any handler ends here as a warning and does not reach the bus.
  const std::string type = e.typeName();
  try {
    if (type == "NavigationRequestEvent") handleNavigationEvent(static_cast<const NavigationRequestEvent&>(e));
    else if (type == "ServerSelectionRequestEvent")
      handleServerSelectionEvent(static_cast<const ServerSelectionRequestEvent&>(e));
    else if (type == "ServerListRefreshRequestEvent")
      handleServerListRefreshEvent(static_cast<const ServerListRefreshRequestEvent&>(e));
    else if (type == "ConnectionMetricsEvent")
      handleConnectionMetricsEvent(static_cast<const ConnectionMetricsEvent&>(e));
    else if (type == "VpnServerSwitchStartedEvent")
      handleServerSwitchStartedEvent(static_cast<const VpnServerSwitchStartedEvent&>(e));
    else if (type == "VpnServerSwitchCompletedEvent")
      handleServerSwitchCompletedEvent(static_cast<const VpnServerSwitchCompletedEvent&>(e));
    else if (type == "VpnConnectionCompletedEvent")
      handleVpnConnectionCompletedEvent(static_cast<const VpnConnectionCompletedEvent&>(e));
  } catch (...) {
    AppLogger::warning("Main screen event handler failed: " + errorText(std::current_exception()), "ui");
  }
}

std::optional<std::string> MainScreenEventCoordinator::usableTicketId(const EventMap& parameters) {
  auto raw = textParameter(parameters, "ticket_id");
  if (!raw) return std::nullopt;
  // A missing or non-string id has already returned none, so this only has to judge the text
  // itself.
  return SupportTicketNumber::usable(*raw);
}

void MainScreenEventCoordinator::handleNavigationEvent(const NavigationRequestEvent& event) {
  const std::string& destination = event.destination;
  auto* navigator = d_.context ? platform::Navigator::maybeOf(*d_.context) : nullptr;
  // With no navigator the request is dropped and the builder never runs. The navigator pointer is
  // captured by value because the lambda's work continues in a spawned coroutine.
  auto push = [navigator](std::function<Gtk::Widget*()> builder, const char* name) {
    if (navigator) platform::spawn(pushRoute(navigator, namedPageRoute(std::move(builder), name)));
  };
  if (destination == "settings") {
    if (d_.context) push([context = d_.context] { return makeSettingsScreen(*context); }, "settings");
  } else if (destination == "referrals") {
    push([] { return makeReferralsSettingsScreen(); }, "settings_referrals");
  } else if (destination == "logs") {
    if (d_.context) push([context = d_.context] { return makeLogsScreen(*context); }, "logs");
  } else if (destination == "notifications") {
    if (navigator) platform::spawn(pushAndAnnounceClose(navigator));
  } else if (destination == "contact_support") {
    if (d_.context) platform::spawn(ContactSupportDialog::show(*d_.context, textParameter(event.parameters, "message")));
  } else if (destination == "support_tickets") {
    // The message is copied into the builder, since the event may be gone by the time the screen
    // is built. A request without one passes none.
    auto message = textParameter(event.parameters, "message");
    push([message] { return makeSupportTicketsScreen(message); }, "settings_support");
  } else if (destination == "support_ticket") {
    auto id = usableTicketId(event.parameters);
    // An unusable id opens nothing, not even the ticket list.
    if (!id) return;
    push([ticket = *id] { return makeSupportTicketDetailScreen(ticket); },
         "settings_support_detail");
  } else {
    AppLogger::warning("Unknown navigation destination: " + destination, "ui");
  }
}

void MainScreenEventCoordinator::handleServerSelectionEvent(const ServerSelectionRequestEvent& event) {
  if (d_.provider().serverListDisabled()) return;
  if (event.source == "main_screen_header") {
    // The edge panel opens itself for this request.
    if (!AppServices::current().serverList().hasServers() && d_.loadServerList) d_.loadServerList();
    return;
  }
  const auto id = textParameter(event.metadata, "serverId");
  // Choosing a server directly needs autoConnect as a boolean, a non-empty serverId, and a match
  // in the current list. If any of these fails, for example because the id has left the list,
  // control falls through to the picker so the user can still choose.
  if (trueParameter(event.metadata, "autoConnect") && id && !id->empty()) {
    if (auto server = AppServices::current().serverList().serverById(*id)) {
      d_.handleServerSelection(server);
      return;
    }
  }
  d_.showServerSelectionBottomSheet(trueParameter(event.metadata, "focusSearch"),
                                    trueParameter(event.metadata, "openFavorites"));
}

void MainScreenEventCoordinator::handleServerListRefreshEvent(const ServerListRefreshRequestEvent& event) {
  if (!d_.mounted() || !d_.coordinator) return;
  // Spawned through quietly, so a failed refresh ends as a log entry and the event handler does
  // not wait for it.
  platform::spawn(quietly(d_.coordinator->refreshIfStale(event.source), "Server list refresh failed: "));
}

void MainScreenEventCoordinator::clearMessages(bool removeBanner) {
  (void)removeBanner;  // this overlay shows no banners
  auto* overlay = d_.context ? platform::Overlay::maybeOf(*d_.context) : nullptr;
  // Without a context or an overlay there is nothing to clear, so callers need not check for
  // either.
  if (!overlay) return;
  overlay->clearSnackBars();
  overlay->hideCurrentSnackBar();
}

// Callers may use this at any stage: it does nothing when the screen is gone or no location
// service was supplied, and the lookup is not awaited.
void MainScreenEventCoordinator::refreshLocation() {
  if (!d_.mounted() || !d_.locationServices) return;
  platform::spawn(d_.locationServices->getCurrentLocation());
}

void MainScreenEventCoordinator::handleStageChange(VpnStage previousStage, VpnStage stage) {
  // Read once for the whole change. Clearing the switch flag on connected does not depend on it,
  // so that flag is reset even when the screen is no longer mounted.
  const bool mounted = d_.mounted();
  if (mounted && d_.animationManager) d_.animationManager->handleAnimationStateChange(stage);
  if (mounted && stage == VpnStage::connected) clearMessages(true);
  if (stage == VpnStage::disconnected) {
    // Messages go only when an established connection ends. A move from another stage to
    // disconnected leaves them, so text shown during an unsuccessful attempt stays readable.
    if (previousStage == VpnStage::connected && mounted) clearMessages(true);
    // A switch may pass through disconnected on its way to the next server. Either the held lock
    // or the screen's own flag marks that case, and the lookup then waits for the connected stage.
    const bool switching =
        (d_.locks && d_.locks->isOperationActive("switch_server")) || d_.isServerSwitchInProgress();
    if (!switching) refreshLocation();
  }
  if (stage == VpnStage::connected) {
    d_.setServerSwitchInProgress(false);
    refreshLocation();
    // The store may announce connected again without a change. Connected to connected refreshes
    // the location once more but does not start the prompts.
    if (previousStage != VpnStage::connected) _maybeRunPostConnectPrompt();
  }
}

void MainScreenEventCoordinator::handleConnectionMetricsEvent(const ConnectionMetricsEvent& event) {
  if (!d_.mounted()) return;
  d_.provider().updateDataUsage(event.bytesIn, event.bytesOut);
}

void MainScreenEventCoordinator::handleServerSwitchStartedEvent(const VpnServerSwitchStartedEvent& event) {
  if (!d_.mounted()) return;
  // A steady clock is used so that a change of the system time cannot distort the duration logged
  // on completion.
  switchStart_ = std::chrono::steady_clock::now();
  auto& provider = d_.provider();
  provider.setSwitchingTargetServerId(event.to);
  // The switch display is turned on only if a connection exists by either measure; choosing
  // another server while disconnected records the target but sets the flag to false.
  d_.setServerSwitchInProgress(d_.runtimeConnected() || d_.stage() == VpnStage::connected);
  try {
    provider.resetConnectionData();
  } catch (...) {
    // A traffic listener failing leaves the counters to the next sample.
  }
  clearMessages(false);
}

void MainScreenEventCoordinator::handleServerSwitchCompletedEvent(const VpnServerSwitchCompletedEvent& event) {
  if (!d_.mounted()) return;
  auto& provider = d_.provider();
  // A completion with no recorded start is still handled below; only the duration entry is left
  // out. The entry has to come before the target is cleared, because it reads it.
  if (switchStart_) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *switchStart_);
    AppLogger::performance("Server switch duration=" + FormatUtils::formatDuration(elapsed) +
                           " target=" + provider.switchingTargetId().value_or("unknown") +
                           " result=" + event.newServerId.value_or("null"));
  }
  const auto& target = provider.switchingTargetId();
  // A success for a server other than the awaited one belongs to an earlier switch. With target
  // "b" and a completion for "a", everything stays as it is until "b" completes. Failures, and
  // successes without an id, go on and end the switch.
  if (event.success && target && event.newServerId && *event.newServerId != *target) return;
  // Cleared before the provider is told, so an exception from its listeners cannot leave the flag
  // set.
  d_.setServerSwitchInProgress(false);
  try {
    provider.completeServerSwitch();
  } catch (...) {
    // A screen listener failing on the news must not keep the switch marked as running.
  }
  if (event.success && d_.coordinator) {
    // The server is sought in order: the id from the event, then the list's selection, then the
    // coordinator's. If none exists, the selection is left alone and the switch still ends
    // normally.
    VpnServerRow server;
    if (event.newServerId) server = AppServices::current().serverList().serverById(*event.newServerId);
    if (!server) server = AppServices::current().serverList().selected();
    if (!server) server = d_.coordinator->selectedServer();
    if (server)
      platform::spawn(quietly(d_.coordinator->switchToServer(server), "Selection after switch failed: "));
  }
  provider.setSwitchingTargetServerId(std::nullopt);
  switchStart_.reset();
  refreshLocation();
  clearMessages(false);
}

void MainScreenEventCoordinator::handleVpnConnectionCompletedEvent(const VpnConnectionCompletedEvent& event) {
  // The same connection may also arrive as a stage change; the running flag keeps the two triggers
  // from starting overlapping runs.
  if (event.success) _maybeRunPostConnectPrompt();
}

void MainScreenEventCoordinator::_maybeRunPostConnectPrompt() {
  if (postConnectRunning_ || !d_.mounted()) return;
  // Set before the spawn, so a second trigger that arrives while the coroutine is suspended
  // returns at the check above.
  postConnectRunning_ = true;
  platform::spawn(postConnect(this, alive_.token()));
}

platform::Task<void> MainScreenEventCoordinator::postConnect(MainScreenEventCoordinator* self,
                                                             platform::AliveToken alive) {
  // Copied into the coroutine frame while self is certainly alive. After a suspension self may be
  // gone, so the token is tested first and self is used only if it has not expired.
  auto mounted = self->d_.mounted;
  bool failed = false;
  try {
    PostConnectPromptsCoordinator prompts(AppServices::current().preferences());
    bool first = true;
    while (!alive.expired() && mounted()) {
      auto prompt = co_await prompts.nextPrompt();
      if (!prompt || alive.expired() || !mounted()) break;
      co_await platform::delay(first ? kFirstPromptDelay : kNextPromptDelay);
      first = false;
      // Both checks are repeated because the screen can close during the wait, which is 900 ms
      // before the first prompt.
      if (alive.expired() || !mounted()) co_return;
      // Neither platform prompt can be shown on this desktop system.
      const bool shown = false;
      if (!shown) break;
      co_await prompts.markShown(*prompt);
    }
    // Reached when the loop ends, including when no prompt is due, but not after an exception or
    // the early return above.
    if (!alive.expired() && mounted()) InAppPromoUiBinder::scheduleAfterVpnConnect();
  } catch (...) {
    failed = true;
    AppLogger::warning("Post-connect prompt failed: " + errorText(std::current_exception()), "ui");
  }
  (void)failed;
  if (!alive.expired()) self->postConnectRunning_ = false;
}

}  // namespace nelvo
