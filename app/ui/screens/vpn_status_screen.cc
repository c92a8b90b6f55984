/*
 * Keeps a scrolling VPN page in step with the service, the connection store and the event bus.
 * Changes land in the screen's fields, and rebuild() turns those fields into a new overview card
 * and hands them to the troubleshooting section. Slow work runs as coroutines in Flows, which hold
 * the shared services and an alive token, so they can end after the screen is gone. The
 * constructor lays out the page and subscribes; start(), posted for after the first frame, begins
 * the first synchronisation, adds the privacy card and opens troubleshooting if the service
 * reports an error.
 */
#include "ui/screens/vpn_status_screen.h"

#include <algorithm>
#include <cmath>

#include <gtkmm/adjustment.h>

#include "app_services.h"
#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/services/leak/leak_detection_service.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/tunnel_details_service.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/text_utils.h"
#include "core/utils/ui_haptics.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/async/attempt.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"
#include "platform/ui/frame_callbacks.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/vpn_status/vpn_status_connection_section.h"
#include "ui/screens/vpn_status/vpn_status_leak_section.h"
#include "ui/screens/vpn_status/vpn_status_troubleshooting_section.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {

using platform::Task;
using S = VpnConnectionState;

namespace {

// Both names must match the ones the connect and disconnect operations lock under, or safeSync
// would not see them running.
constexpr const char* kConnectLock = "connect_vpn";
constexpr const char* kDisconnectLock = "disconnect_vpn";

// The service is a local of the coroutine, so it lives in the coroutine's frame until its answer
// has arrived.
Task<std::optional<nlohmann::json>> askNewTunnelDetailsService() {
  TunnelDetailsService details;
  std::optional<nlohmann::json> answer = co_await details.getTunnelDetails();
  co_return answer;
}

// The pointer is taken by value: the coroutine's own copy keeps the service alive until the
// teardown ends, even if the screen that started it has closed. A null service makes this a no-op.
Task<void> forceDisconnectOf(std::shared_ptr<UnifiedVpnService> vpn) {
  if (vpn) co_await vpn->forceDisconnect();
}

}  // namespace

// The bar's refresh icon: each press adds one full turn, reached along an
// ease-out-back curve.
class VpnStatusRefreshIcon : public KitIcon {
 public:
  // The controller's value counts whole turns instead of running from 0 to 1, hence the very high
  // upper bound: it has to hold however many presses add up.
  explicit VpnStatusRefreshIcon(Color color)
      : KitIcon("refresh", color, 24), turn_(*this, VpnStatusScreen::kRefreshTurnDuration, 0.0, 1e9) {
    listener_ = turn_.addListener([this] { queue_draw(); });
  }
  // The target is a running total, not a step: a second press during the first turn aims at 2. The
  // curve passes its target slightly before settling on it.
  void turnTo(int turns) {
    turn_.animateTo(turns, VpnStatusScreen::kRefreshTurnDuration, platform::Curve::kEaseOutBack);
  }
  double turns() const { return turn_.value(); }
  bool turning() const { return turn_.isAnimating(); }

 protected:
  // Cairo rotates about the origin, so the origin is moved to the icon's centre, turned, and moved
  // back before the base class draws. A value of 1.25 gives 2.5 pi, which looks like a quarter
  // turn; any whole number looks upright.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    cr->translate(w / 2, h / 2);
    cr->rotate(turns() * 2 * M_PI);
    cr->translate(-w / 2, -h / 2);
    return KitIcon::on_draw(cr);
  }

 private:
  platform::AnimationController turn_;
  platform::ListenerHandle listener_;
};

// The forced teardown and the tunnel details request stay empty here, so the page uses its
// defaults for them. The plain pointers are borrowed from AppServices and must outlive the screen.
VpnStatusScreenServices VpnStatusScreenServices::fromProcess() {
  AppServices& app = AppServices::current();
  VpnStatusScreenServices s;
  s.vpn = app.unifiedVpnService();
  s.locks = &app.locks();
  s.bus = &app.eventBus();
  s.selectionHaptic = [] { platform::spawn(UiHaptics::selection()); };
  s.leak = &app.leakDetection();
  s.connection = &app.connectionStateStore();
  return s;
}

// The page's coroutines. Each takes its Ctx by value, so the services stay alive while it is
// suspended. The screen may be destroyed during any wait: after a co_await, call live() again and
// stop on null before touching the screen.
struct VpnStatusScreen::Flows {
  struct Ctx {
    std::shared_ptr<VpnStatusScreenServices> services;
    platform::AliveToken alive;
    VpnStatusScreen* screen = nullptr;
    VpnStatusScreen* live() const { return alive.expired() ? nullptr : screen; }
  };

  // Skipped while one runs, shortly after a success, and while a connect or
  // a disconnect holds its lock (or the locks cannot say).
  static Task<void> safeSync(Ctx c) {
    // The checks run from the cheapest to the locks, and all of them come before the running flag
    // is set, so a skipped sync leaves no state behind.
    auto* s = c.live();
    if (!s || s->syncRunning_ || !c.services->vpn) co_return;
    const platform::Millis now = platform::Clock::current().monotonicNow();
    // Times are monotonic, so a change of the wall clock cannot stretch the pause. After a sync
    // that ended at 5000 ms, a press at 5900 is skipped and one at 6000 goes through.
    if (s->lastSyncAt_ && now - *s->lastSyncAt_ < kSyncPause) co_return;
    // Without a lock service there is nothing to ask and the sync goes ahead; only a service that
    // is present and throws counts as busy.
    if (c.services->locks) {
      bool held = true;
      try {
        held = c.services->locks->isOperationActive(kConnectLock) ||
               c.services->locks->isOperationActive(kDisconnectLock);
      } catch (...) {
        held = true;  // a lock service that cannot answer counts as busy: the sync waits for the next press
      }
      if (held) co_return;
    }
    // Set before the first suspension, so a second call made while this one waits returns early.
    // The rebuild after each change of the flag is what disables and re-enables the bar's button.
    s->syncRunning_ = true;
    s->rebuild();
    auto synced = co_await platform::attempt(c.services->vpn->synchronizeWithActualState());
    if (!(s = c.live())) co_return;
    // Only a success starts the pause; after a failure the next press may try again at once.
    if (synced) s->lastSyncAt_ = platform::Clock::current().monotonicNow();
    s->syncRunning_ = false;
    s->rebuild();
  }

  static Task<void> refreshMetrics(Ctx c) {
    auto* s = c.live();
    // An active session implies a VPN service, which is why the pointer is used below without a
    // check of its own.
    if (!s || !s->sessionActive()) co_return;
    auto refreshed = co_await platform::attempt(c.services->vpn->refreshConnectionMetrics());
    (void)refreshed;  // a failed refresh leaves the counters the engine last gave
    if (!(s = c.live())) co_return;
    s->copyCounters();
    s->rebuild();
  }

  // The metrics are refreshed even when the sync was skipped, so a press within the pause can
  // still bring new traffic counters.
  static Task<void> syncThenMetrics(Ctx c) {
    co_await safeSync(c);
    co_await refreshMetrics(c);
  }

  static Task<void> loadTunnelDetails(Ctx c) {
    auto* s = c.live();
    if (!s) co_return;
    ++s->tunnelDetailRequests_;
    std::optional<nlohmann::json> details;
    // The request is built in a local: this compiler mishandles a conditional inside an awaited expression.
    Task<std::optional<nlohmann::json>> request =
        c.services->tunnelDetails ? c.services->tunnelDetails() : askNewTunnelDetailsService();
    auto asked = co_await platform::attempt(std::move(request));
    if (asked) details = std::move(asked.value());
    if (!(s = c.live())) co_return;
    s->tunnelDetailsLoading_ = false;
    // Even an empty answer fills the outer optional. A failed request and one without details
    // therefore both count as ended, and ensureTunnelDetailsLoaded() does not ask again on every
    // service change.
    s->tunnelDetails_ = std::move(details);
    s->rebuild();
  }

  static Task<void> scrollAfterFrame(Ctx c) {
    auto* s = c.live();
    if (!s) co_return;
    // The end of the frame lets the rebuilt page get its layout before the section's position is
    // measured; the delay then holds the scroll back a little longer. The screen can vanish in
    // either wait, so both are followed by a check.
    co_await platform::endOfFrame(*s);
    if (!c.live()) co_return;
    co_await platform::delay(kScrollDelay);
    if (!(s = c.live())) co_return;
    s->animateScrollToTroubleshooting();
  }
};

VpnStatusScreen::VpnStatusScreen(Gtk::Widget& context, VpnStatusScreenServices services)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, 0),
      services_(std::make_shared<VpnStatusScreenServices>(std::move(services))) {
  // The default captures the service and not the screen, so a teardown under way does not depend
  // on the page staying open.
  if (!services_->forceDisconnect) {
    std::shared_ptr<UnifiedVpnService> vpn = services_->vpn;
    services_->forceDisconnect = [vpn] { return forceDisconnectOf(vpn); };
  }
  auto* column = Screen::column(platform::spacing::kLarge);
  column->set_margin_start(platform::spacing::kLarge);
  column->set_margin_end(platform::spacing::kLarge);
  column->set_margin_top(platform::spacing::kLarge);
  column->set_margin_bottom(platform::spacing::kExtraLarge);
  overviewSlot_ = Screen::column(0);
  column->pack_start(*overviewSlot_, Gtk::PACK_SHRINK);
  // Holds its place between the overview and troubleshooting, and stays empty until start() knows
  // whether there is a leak service to show.
  privacyCheckSlot_ = named(Screen::column(0), kPrivacyCheckSlotName);
  column->pack_start(*privacyCheckSlot_, Gtk::PACK_SHRINK);
  troubleshooting_ = Gtk::manage(new VpnStatusTroubleshootingSection());
  column->pack_start(*troubleshooting_, Gtk::PACK_SHRINK);
  scroller_ = named(Gtk::manage(new Gtk::ScrolledWindow()), kScrollerName);
  scroller_->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller_->add(*column);

  refreshIcon_ = Gtk::manage(new VpnStatusRefreshIcon(PremiumUiTokens::textPrimary(true)));
  auto* area = Gtk::manage(new Gtk::Box());
  area->set_size_request(PremiumSettingsScaffold::kBackSize, PremiumSettingsScaffold::kBackSize);
  area->set_center_widget(*refreshIcon_);
  barRefresh_ = named(Gtk::manage(new ClickableWidget(area, [this] {
                        if (services_->selectionHaptic) services_->selectionHaptic();
                        handleSync();
                      })),
                      kBarRefreshName);

  PremiumSettingsScaffoldFields page;
  page.title = l10n().vpnStatusAndControl();
  page.body = scroller_;
  page.actions = {barRefresh_};
  page.keepClearOfBottomInset = true;
  scaffold_ = Gtk::manage(new PremiumSettingsScaffold(std::move(page)));
  pack_start(*scaffold_, Gtk::PACK_EXPAND_WIDGET);

  if (services_->bus) {
    // Traffic events carry their own counters, so they are taken from the event without reading
    // the store. Events of other types fail the cast and are ignored.
    listen(services_->bus->events(), [this](const AppEventPtr& event) {
      if (const auto* metrics = dynamic_cast<const ConnectionMetricsEvent*>(event.get())) {
        bytesIn_ = metrics->bytesIn;
        bytesOut_ = metrics->bytesOut;
        rebuild();
      }
    });
  }
  // Changes that arrive before start() only redraw the page; tunnel details are loaded or dropped
  // from then on.
  if (services_->vpn) listen(*services_->vpn, [this] {
      rebuild();
      if (started_) onVpnServiceChanged();
    });
  followLanguage([this] {
    scaffold_->setTitle(l10n().vpnStatusAndControl());
    rebuild();
  });
  show_all();
  // The guard drops the call if the screen is destroyed before its first frame.
  platform::addPostFrameCallback(*this, platform::guard(aliveToken(), [this] { start(); }));
}

// The stored counters are shown first, so the card has figures while the refresh runs. Unlike in
// handleSync(), the metrics and the sync are started side by side, neither waiting for the other.
void VpnStatusScreen::start() {
  if (started_) return;
  started_ = true;
  copyCounters();
  rebuild();
  Flows::Ctx ctx{services_, aliveToken(), this};
  platform::spawn(Flows::refreshMetrics(ctx));
  platform::spawn(Flows::safeSync(ctx));
  if (services_->leak && services_->connection) {
    services_->leak->initialize();
    LeakDetectionService* leak = services_->leak;
    auto onLeakTest = [this, leak] {
      // The leak test gets a check it can call at any time to learn whether the page still exists.
      run(VpnStatusLeakSection::performLeakTest([alive = aliveToken()] { return !alive.expired(); }, leak));
    };
    privacyCheckSlot_->pack_start(
        *VpnStatusLeakSection::protectionCard(*this, *leak, std::move(onLeakTest), *services_->connection),
        Gtk::PACK_SHRINK);
  }
  maybeAutoOpenTroubleshooting();
}

// The icon turns on every call, also when safeSync() then decides to skip the work.
void VpnStatusScreen::handleSync() {
  ++refreshTurns_;
  if (refreshIcon_) refreshIcon_->turnTo(refreshTurns_);
  rebuild();
  platform::spawn(Flows::syncThenMetrics(Flows::Ctx{services_, aliveToken(), this}));
}

void VpnStatusScreen::confirmForceDisconnect() {
  run(VpnStatusConnectionSection::showForceDisconnectDialog(*this, services_->forceDisconnect, aliveToken()));
}

double VpnStatusScreen::refreshIconTurns() const { return refreshIcon_ ? refreshIcon_->turns() : 0; }
bool VpnStatusScreen::refreshIconTurning() const { return refreshIcon_ && refreshIcon_->turning(); }

// False without a VPN service, so a true result also means that services_->vpn may be used.
bool VpnStatusScreen::sessionActive() const {
  return services_->vpn && VpnStatusConnectionSection::isSessionActive(*services_->vpn);
}

const VpnConnectionSnapshot& VpnStatusScreen::connection() const {
  return (services_->connection ? *services_->connection : AppServices::current().connectionStateStore()).snapshot();
}

void VpnStatusScreen::copyCounters() {
  if (!services_->vpn) return;
  bytesIn_ = connection().bytesIn;
  bytesOut_ = connection().bytesOut;
}

// Replaces the overview card as a whole from the current fields. Code that changes a field shown
// here has to call this afterwards, as nothing watches the fields.
void VpnStatusScreen::rebuild() {
  if (!overviewSlot_) return;
  // Removing a child does not free it here, so each old card is deleted explicitly. The loop walks
  // a copied list of children, which removal does not disturb.
  for (Gtk::Widget* child : overviewSlot_->get_children()) overviewSlot_->remove(*child), delete child;
  VpnStatusOverviewFields fields;
  fields.vpn = services_->vpn;
  fields.connection = &connection();
  fields.bytesIn = bytesIn_;
  fields.bytesOut = bytesOut_;
  fields.syncRunning = syncRunning_;
  fields.onRefresh = [this] { handleSync(); };
  fields.onDisconnect = [this] { confirmForceDisconnect(); };
  overviewSlot_->pack_start(*VpnStatusConnectionSection::overviewCard(*this, l10n(), fields), Gtk::PACK_SHRINK);
  if (auto* bar = dynamic_cast<ClickableWidget*>(barRefresh_)) bar->setEnabled(!syncRunning_);
  VpnStatusTroubleshootingFields details;
  details.sessionActive = sessionActive();
  details.loading = tunnelDetailsLoading_;
  // Unwraps the outer optional only: the section receives the answer itself, which may still be
  // empty.
  if (tunnelDetails_) details.tunnelDetails = *tunnelDetails_;
  details.onRefreshTunnelDetails = [this] { refreshTunnelDetails(); };
  troubleshooting_->update(std::move(details));
}

// Dropping the details when a session ends keeps them from being shown for the next one. This runs
// on each service change, so the loading it leads to must tolerate being called repeatedly.
void VpnStatusScreen::onVpnServiceChanged() {
  if (!sessionActive()) {
    clearTunnelDetails();
    return;
  }
  ensureTunnelDetailsLoaded();
}

bool VpnStatusScreen::shouldAutoOpenTroubleshooting() const {
  if (!services_->vpn) return false;
  const VpnStateData state = services_->vpn->currentState();
  // An error text made of blanks alone does not count, but the error state opens the section even
  // without a text.
  return (state.lastError && !text::trim(*state.lastError).empty()) || state.state == S::error;
}

// Does nothing once troubleshooting is engaged, so the page is not scrolled a second time.
void VpnStatusScreen::maybeAutoOpenTroubleshooting() {
  if (!troubleshootingEngaged_ && shouldAutoOpenTroubleshooting()) engageTroubleshooting();
}

void VpnStatusScreen::engageTroubleshooting() {
  if (!troubleshootingEngaged_) {
    troubleshootingEngaged_ = true;
    troubleshootingExpanded_ = true;
    ++engagements_;
    rebuild();
    scrollToTroubleshooting();
    return;
  }
  if (!troubleshootingExpanded_) {
    troubleshootingExpanded_ = true;
    scrollToTroubleshooting();
    loadTunnelDetails();
  }
}

void VpnStatusScreen::scrollToTroubleshooting() {
  platform::spawn(Flows::scrollAfterFrame(Flows::Ctx{services_, aliveToken(), this}));
}

void VpnStatusScreen::animateScrollToTroubleshooting() {
  // An unmapped section has no position worth scrolling to.
  if (!troubleshooting_->get_mapped()) return;
  int x = 0, y = 0;
  auto* content = scroller_->get_child();
  if (!content || !troubleshooting_->translate_coordinates(*content, 0, 0, x, y)) return;
  auto adjustment = scroller_->get_vadjustment();
  const double viewport = adjustment->get_page_size();
  // Content shorter than the view would give a negative limit, and std::clamp needs its upper
  // bound not to be below its lower one.
  const double limit = std::max(0.0, adjustment->get_upper() - viewport);
  scrollFrom_ = adjustment->get_value();
  // Leaves a gap of 4% of the view above the section where there is room. With y at 900, a view of
  // 600 and an upper of 1300, the wish is 900 - 24 = 876, but the limit is 700, so it scrolls to
  // 700.
  scrollTo_ = std::clamp(y - kScrollAlignment * viewport, 0.0, limit);
  if (std::abs(scrollTo_ - scrollFrom_) < 0.5) return;
  // Made on the first scroll and reused. The listener reads both end points from the fields, so a
  // later scroll only sets them and restarts at 0. From 100 to 700, a value of 0.5 puts the view
  // at 400.
  if (!scrollAnimation_) {
    scrollAnimation_ = std::make_unique<platform::AnimationController>(*scroller_, kScrollDuration);
    scrollAnimation_->setCurve(platform::Curve::kEaseOutCubic);
    scrollListener_ = scrollAnimation_->addListener([this] {
      scroller_->get_vadjustment()->set_value(scrollFrom_ + (scrollTo_ - scrollFrom_) * scrollAnimation_->value());
    });
  }
  scrollAnimation_->forward(0.0);
}

// The flag is set before the request starts, so calls made while it is loading return here and
// requests do not pile up.
void VpnStatusScreen::loadTunnelDetails() {
  if (tunnelDetailsLoading_ || !sessionActive()) return;
  tunnelDetailsLoading_ = true;
  rebuild();
  platform::spawn(Flows::loadTunnelDetails(Flows::Ctx{services_, aliveToken(), this}));
}

// Asks only while the section is open, a session is active, and no request is running or has
// already ended.
void VpnStatusScreen::ensureTunnelDetailsLoaded() {
  if (troubleshootingEngaged_ && troubleshootingExpanded_ && sessionActive() && !tunnelDetailsLoading_ &&
      !tunnelDetails_)
    loadTunnelDetails();
}

// The old answer is dropped first, so the section does not show it while the new one loads.
// Without a session nothing is asked.
void VpnStatusScreen::refreshTunnelDetails() {
  tunnelDetails_.reset();
  if (sessionActive()) loadTunnelDetails();
}

void VpnStatusScreen::clearTunnelDetails() {
  tunnelDetailsLoading_ = false;
  if (tunnelDetails_) {
    tunnelDetails_.reset();
    rebuild();
  }
}

// Returns null when the root navigator has no context yet, so callers must check. The screen is
// managed: the container it is added to takes ownership.
Gtk::Widget* makeVpnStatusScreen() {
  Gtk::Widget* context = rootNavigatorKey().currentContext();
  if (!context) return nullptr;
  return Gtk::manage(new VpnStatusScreen(*context, VpnStatusScreenServices::fromProcess()));
}

}  // namespace nelvo
