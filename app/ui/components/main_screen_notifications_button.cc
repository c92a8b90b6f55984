/*
 * Puts a header button under a small dot that shows while the pending count is above zero.
 * Entering a window subscribes to the event bus, app resume and catalogue changes, and leaving it
 * drops all three. Each signal starts an asynchronous count, whose result reaches the dot only if
 * the button still exists and is attached.
 */
#include "ui/components/main_screen_notifications_button.h"

#include <cmath>

#include "app_services.h"
#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/services/notifications/app_notifications_service.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "platform/async/spawn.h"
#include "platform/ui/app_lifecycle.h"
#include "platform/ui/painting.h"
#include "ui/components/premium_layout.h"

namespace nelvo {

namespace {

// Filters the bus by an event's dynamic type, so unrelated events do not start a new count.
bool changesTheCount(const AppEvent& event) {
  return dynamic_cast<const AppNotificationsChangedEvent*>(&event) ||
         dynamic_cast<const VpnLeakDetectedEvent*>(&event) ||
         dynamic_cast<const VpnTunnelSessionExpiredEvent*>(&event) ||
         dynamic_cast<const VpnConnectionCompletedEvent*>(&event);
}

}  // namespace

MainScreenNotificationsButton::MainScreenNotificationsButton(platform::Color iconColor, PendingCount pendingCount)
    : pendingCount_(std::move(pendingCount)) {
  set_name(kName);
  // A source passed by the caller takes the place of the service, and the default looks up the
  // services at each count, not at construction.
  if (!pendingCount_)
    pendingCount_ = [](const AppLocalizations& l) {
      return AppNotificationsService::pendingCount(AppServices::current().noticeFlags(), l);
    };
  auto publish = [] {
    AppServices::current().eventBus().publish(
        NavigationRequestEvent("notifications", EventMap{{"source", "main_screen_header"}}));
  };
  add(*MockupPremiumComponents::headerAction(*this, "notifications", iconColor, publish));

  dot_ = Gtk::make_managed<Gtk::DrawingArea>();
  dot_->set_name(kDotName);
  // The ring reaches past the 9 px dot; the area is the ring's outer size.
  const int outer = kDotSize + static_cast<int>(std::ceil(2 * kDotRing));
  dot_->set_size_request(outer, outer);
  dot_->set_halign(Gtk::ALIGN_END);
  dot_->set_valign(Gtk::ALIGN_START);
  dot_->set_margin_top(kDotInset - 1);
  dot_->set_margin_end(kDotInset - 1);
  // Keeps the show_all() below from revealing the dot before a count has arrived.
  dot_->set_no_show_all(true);
  dot_->signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = dot_->get_allocated_width();
    const double h = dot_->get_allocated_height();
    const platform::Color ring = PremiumUiTokens::isDark(*this) ? platform::Color(0xFF101012u) : platform::kWhite;
    const platform::Color amber = PremiumUiTokens::kAttentionAmber;
    // The larger disc is painted first and the amber one over its middle, so only the rim remains
    // as the ring.
    cr->arc(w / 2, h / 2, kDotSize / 2.0 + kDotRing, 0, 2 * M_PI);
    platform::setSourceColor(cr, ring);
    cr->fill();
    cr->arc(w / 2, h / 2, kDotSize / 2.0, 0, 2 * M_PI);
    platform::setSourceColor(cr, amber);
    cr->fill();
    return true;
  });
  add_overlay(*dot_);
  // Lets pointer events over the dot reach the button beneath it.
  set_overlay_pass_through(*dot_, true);
  show_all();
}

MainScreenNotificationsButton::~MainScreenNotificationsButton() { detach(); }

bool MainScreenNotificationsButton::dotShown() const { return dot_->get_visible(); }

void MainScreenNotificationsButton::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
  Gtk::Overlay::on_hierarchy_changed(previousToplevel);
  // This handler also runs on removal, when the topmost ancestor is no longer a window.
  if (get_toplevel() && get_toplevel()->get_is_toplevel()) attach();
  else detach();
}

void MainScreenNotificationsButton::attach() {
  if (attached_) {
    // Moved into another tree: its catalogue may differ.
    _updateBadge();
    // The subscriptions do not depend on the tree, so they stay as they are.
    return;
  }
  attached_ = true;
  auto alive = alive_.token();
  events_ = AppServices::current().eventBus().subscribe(platform::guard(alive, [this](const AppEvent& event) {
    if (changesTheCount(event)) _updateBadge();
  }));
  resumed_ = platform::AppLifecycle::instance().resumed().addListener(platform::guard(alive, [this] { _updateBadge(); }));
  language_ = L10nX::catalogueChanges().addListener(platform::guard(alive, [this] { _updateBadge(); }));
  // Changes made while detached were not heard, so every attachment starts with a fresh count.
  _updateBadge();
}

void MainScreenNotificationsButton::detach() {
  if (!attached_) return;
  attached_ = false;
  // Overwriting the handles releases the old subscriptions.
  events_ = {};
  resumed_ = {};
  language_ = {};
}

void MainScreenNotificationsButton::_updateBadge() {
  platform::spawn(refresh(this, alive_.token(), pendingCount_, L10nX::maybeL10n(*this)));
}

// Static, with the token and the count source taken by value, so the coroutine holds its own
// copies and can find out that the button is gone without touching it.
platform::Task<void> MainScreenNotificationsButton::refresh(MainScreenNotificationsButton* self,
                                                            platform::AliveToken alive, PendingCount source,
                                                            const AppLocalizations* l) {
  const AppLocalizations& catalogue = l ? *l : AppLocalizations::forLocale("en");
  const int count = co_await source(catalogue);
  // The token must be tested first: self may be dangling once the wait is over, and reading
  // attached_ is valid only while the token lives.
  if (alive.expired() || !self->attached_) co_return;
  // An unchanged count causes no redraw.
  if (count != self->shownCount_) self->show(count);
}

void MainScreenNotificationsButton::show(int count) {
  shownCount_ = count;
  dot_->set_visible(count > 0);
  queue_draw();
}

}  // namespace nelvo
