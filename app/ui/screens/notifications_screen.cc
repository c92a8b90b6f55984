/*
 * Shows the pending notices as cards and runs the one action each card offers. The state is
 * loading_, items_ and busy_, and rebuild() makes the whole body anew from it. runAction() marks a
 * kind as busy and starts the flow for it; that flow takes the mark away and ends in
 * Flows::load(), which also serves the first frame and the return to the foreground. The flows are
 * static coroutines that share ownership of the services and reach the screen only through
 * Ctx::live().
 */
#include "ui/screens/notifications_screen.h"

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include "app_services.h"
#include "core/error_handling/user_facing_errors.h"
#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/notifications/app_notification_coordinator.h"
#include "core/services/notifications/app_notifications_service.h"
#include "core/services/vpn/vpn_tunnel_session_coordinator.h"
#include "core/themes/premium_ui_tokens.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/ui/app_lifecycle.h"
#include "platform/ui/child_removal.h"
#include "platform/ui/css.h"
#include "platform/ui/frame_callbacks.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/components/screen_snack.h"
#include "ui/widgets/clickable_widget.h"
#include "platform/ui/spinner.h"

namespace nelvo {

using platform::Task;
using NoticeTokens = PremiumUiTokens;

namespace {

// Four kinds have something stored to clear; the others pass through without effect. The list has
// to match clearsOnGotIt(), which decides whether a kind gets here at all.
Task<void> clearStoredNotice(AppNotificationKind kind) {
  switch (kind) {
    case AppNotificationKind::vpnConnectionFailed:
      AppServices::current().noticeFlags().clearVpnConnectFailed();
      break;
    case AppNotificationKind::leakDetected:
      AppServices::current().noticeFlags().clearLeakDetected();
      break;
    case AppNotificationKind::emailVerified:
      AppServices::current().noticeFlags().clearEmailVerified();
      break;
    case AppNotificationKind::tunnelSessionExpired:
    {
      // The local shared pointer keeps the coordinator alive until the await is over.
      std::shared_ptr<VpnTunnelSessionCoordinator> watch = AppServices::current().tunnelSessionCoordinator();
      co_await watch->clearPendingNotice();
      break;
    }
    default:
      break;
  }
}

// Picks the gotIt flow in runAction(). A kind that clearStoredNotice() handles but that is missing
// here would run platformStep() instead, which clears nothing, and its stored notice would stay.
bool clearsOnGotIt(AppNotificationKind kind) {
  return kind == AppNotificationKind::vpnConnectionFailed || kind == AppNotificationKind::leakDetected ||
         kind == AppNotificationKind::emailVerified || kind == AppNotificationKind::tunnelSessionExpired;
}

// The three settings act on different things: the label within its parent, the text within the
// label, and the lines of a wrapped text against one another.
Gtk::Label* noticeCentred(Gtk::Label* label) {
  label->set_halign(Gtk::ALIGN_CENTER);
  label->set_xalign(0.5f);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  return label;
}

// The alpha is written as 1, so an opacity carried by the colour is dropped.
std::string spinnerCss(platform::Color c) {
  return "color: rgba(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) +
         ",1);";
}

}  // namespace

// loadPending is left unset here; Flows::load() then reads the process's stored notice flags
// itself.
NotificationsScreenServices NotificationsScreenServices::fromProcess() {
  NotificationsScreenServices s;
  s.lifecycle = &platform::AppLifecycle::instance();
  s.clearNotice = [](AppNotificationKind kind) { return clearStoredNotice(kind); };
  s.resendVerification = [] { return AppServices::current().accountAuthService()->resendVerification(); };
  return s;
}

// The flows run detached; after every await the screen is touched only
// while it is still there.
struct NotificationsScreen::Flows {
  struct Ctx {
    std::shared_ptr<NotificationsScreenServices> services;
    platform::AliveToken alive;
    NotificationsScreen* screen = nullptr;
    // A pointer from here is good only until the next co_await. The screen may go while a flow is
    // suspended, so each flow asks again after it resumes.
    NotificationsScreen* live() const { return alive.expired() ? nullptr : screen; }
  };

  static Task<void> load(Ctx c) {
    auto* s = c.live();
    if (!s) co_return;
    const AppLocalizations& l = s->l10n();
    auto pending = c.services->loadPending
                       ? c.services->loadPending(l)
                       : AppNotificationsService::loadPending(AppServices::current().noticeFlags(), l);
    std::vector<AppNotificationItem> items = co_await std::move(pending);
    // Fetched anew, since the earlier pointer may be stale. A load whose screen has gone ends here
    // and publishes no event.
    if (!(s = c.live())) co_return;
    s->items_ = std::move(items);
    s->loading_ = false;
    // A desktop session never denies the notification permission for good.
    s->permanentlyDenied_ = false;
    ++s->finishedLoads_;
    s->rebuild();
    AppServices::current().eventBus().publish(AppNotificationsChangedEvent());
  }

  static Task<void> gotIt(Ctx c, AppNotificationKind kind) {
    // Without a clear operation the flow still drops the busy mark and reloads, so the card does
    // not stay locked.
    if (c.services->clearNotice) {
      auto clear = c.services->clearNotice(kind);
      co_await std::move(clear);
    }
    auto* s = c.live();
    if (!s) co_return;
    // Dropped without a rebuild: the card keeps its spinner until load() rebuilds with the fresh
    // list, so the button does not flash up in between.
    s->busy_.erase(kind);
    co_await load(c);
  }

  static Task<void> resend(Ctx c) {
    AccountAuthResult result;
    if (c.services->resendVerification) {
      auto send = c.services->resendVerification();
      AccountAuthResult got = co_await std::move(send);
      result = std::move(got);
    }
    // The message needs the screen for its language and its place, so nothing is reported once the
    // screen has gone, although the request itself has run to its end.
    auto* s = c.live();
    if (!s) co_return;
    s->busy_.erase(AppNotificationKind::emailVerification);
    const AppLocalizations& l = s->l10n();
    const std::string text =
        result.success ? l.verificationEmailSentInbox()
                       : UserFacingErrors::auth(l, l.couldNotResendEmail(), result.message, result.errorCode,
                                                result.validationErrors);
    showScreenSnack(*s, text, !result.success);
    co_await load(c);
  }

  // The platform steps (permission, battery exemption, update) do nothing on
  // this desktop system; the notice reloads after them.
  static Task<void> platformStep(Ctx c, AppNotificationKind kind) {
    auto* s = c.live();
    if (!s) co_return;
    // Takes back the mark set by runAction(); while it stands, further taps on this kind are
    // ignored.
    s->busy_.erase(kind);
    co_await load(c);
  }
};

NotificationsScreen::NotificationsScreen(Gtk::Widget& context, NotificationsScreenServices services)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, 0),
      services_(std::make_shared<NotificationsScreenServices>(std::move(services))) {
  // Made before the scaffold, which takes it as its body. From then on rebuild() swaps only what
  // is inside content_, and the scaffold stays.
  content_ = column(0);
  content_->set_vexpand(true);
  scaffold_ = Gtk::manage(new PremiumSettingsScaffold({.title = l10n().notifications(), .body = content_}));
  pack_start(*scaffold_, Gtk::PACK_EXPAND_WIDGET);
  followLanguage([this] {
    // The title belongs to the scaffold, which rebuild() does not touch, so it is set separately.
    scaffold_->setTitle(l10n().notifications());
    rebuild();
  });
  if (services_->lifecycle)
    listen(services_->lifecycle->resumed(), [this] {
      // A screen that is not mapped skips the reload when the application returns.
      if (get_mapped()) reload();
    });
  platform::addPostFrameCallback(*this, platform::guard(aliveToken(), [this] { reload(); }));
  show_all();
}

// loading_ is not set back to true, so after the first load the present list stays on view until
// the new one arrives.
void NotificationsScreen::reload() { platform::spawn(Flows::load(Flows::Ctx{services_, aliveToken(), this})); }

void NotificationsScreen::runAction(AppNotificationKind kind) {
  // The lock is per kind. While the verification e-mail is being sent, a second tap on that card
  // does nothing, but a leak notice can still be cleared.
  if (busy_.count(kind)) return;
  busy_.insert(kind);
  // Puts the spinner on the card now; the flows themselves rebuild only when their load is over.
  rebuild();
  Flows::Ctx c{services_, aliveToken(), this};
  if (clearsOnGotIt(kind))
    platform::spawn(Flows::gotIt(c, kind));
  else if (kind == AppNotificationKind::emailVerification)
    platform::spawn(Flows::resend(c));
  else
    platform::spawn(Flows::platformStep(c, kind));
}

// The label has to agree with the flow runAction() picks. A new kind gets "Got it" from the
// default branch here, yet runs platformStep() until clearsOnGotIt() names it.
std::string NotificationsScreen::actionLabel(AppNotificationKind kind) {
  const AppLocalizations& l = l10n();
  switch (kind) {
    case AppNotificationKind::emailVerification:
      return l.resendEmail();
    case AppNotificationKind::systemNotifications:
      return permanentlyDenied_ ? l.openSettings() : l.enable();
    case AppNotificationKind::batteryOptimization:
      return l.allow();
    case AppNotificationKind::appUpdateAvailable:
    case AppNotificationKind::appUpdateReadyInstall:
      return l.updateNow();
    default:
      return l.gotIt();
  }
}

// Chooses one of three bodies: a spinner until the first load has finished, the empty message, or
// the list. Every widget under content_ is replaced, so no pointer to one may be kept across a
// call, and the list starts again at its top.
void NotificationsScreen::rebuild() {
  platform::removeAllChildren(*content_);
  const AppLocalizations& l = l10n();
  const bool dark = NoticeTokens::isDark(*this);
  if (loading_) {
    auto* spinner = Gtk::manage(new platform::Spinner());
    spinner->set_name(kLoadingName);
    spinner->set_size_request(32, 32);
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_valign(Gtk::ALIGN_CENTER);
    spinner->set_vexpand(true);
    spinner->start();
    content_->pack_start(*spinner, Gtk::PACK_EXPAND_WIDGET);
  } else if (items_.empty()) {
    auto* empty = column(platform::spacing::kSmall);
    empty->set_name(kEmptyName);
    empty->set_valign(Gtk::ALIGN_CENTER);
    empty->set_vexpand(true);
    empty->set_border_width(platform::spacing::kExtraLarge);
    auto* bell = Gtk::manage(new KitIcon("notifications", NoticeTokens::textSecondary(dark), 56));
    bell->set_halign(Gtk::ALIGN_CENTER);
    bell->set_margin_bottom(platform::spacing::kSmall);
    empty->pack_start(*bell, Gtk::PACK_SHRINK);
    empty->pack_start(*noticeCentred(kitTextLabel(l.allCaughtUp(), kitTextStyle(18, 700, NoticeTokens::textPrimary(dark)),
                                                  kEmptyTitleName)),
                      Gtk::PACK_SHRINK);
    empty->pack_start(*noticeCentred(kitTextLabel(l.noPendingNotices(), kitTextStyle(14, 400, NoticeTokens::textSecondary(dark)))),
                      Gtk::PACK_SHRINK);
    content_->pack_start(*empty, Gtk::PACK_EXPAND_WIDGET);
  } else {
    auto* list = column(kCardGap);
    list->set_name(kListName);
    list->set_border_width(platform::spacing::kLarge);
    for (const auto& item : items_) list->pack_start(*card(item), Gtk::PACK_SHRINK);
    auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
    // No sideways scrolling: the cards take the width there is, and only the height scrolls.
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroll->add(*list);
    scroll->set_vexpand(true);
    content_->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  }
  // New GTK 3 widgets start hidden, and the constructor's show_all() does not reach those made
  // later.
  content_->show_all();
}

// Builds one card: the icon tile and the texts side by side, the action below them. The busy state
// is read only here, so a change to busy_ shows after the next rebuild().
Gtk::Widget* NotificationsScreen::card(const AppNotificationItem& item) {
  const bool dark = NoticeTokens::isDark(*this);
  auto* inner = column(10);
  auto* top = row(14);
  auto* tile = Gtk::manage(new Gtk::Box());
  tile->set_name(kTileName);
  tile->set_size_request(kTileSize, kTileSize);
  tile->set_valign(Gtk::ALIGN_START);
  tile->set_hexpand(false);
  platform::setWidgetCss(*tile, BoxDecoration{item.accent.withOpacity(0.16), std::nullopt, 0, 12.0}.css());
  auto* icon = Gtk::manage(new KitIcon(item.icon, item.accent, 22));
  icon->set_halign(Gtk::ALIGN_CENTER);
  icon->set_valign(Gtk::ALIGN_CENTER);
  icon->set_hexpand(true);
  tile->pack_start(*icon, Gtk::PACK_EXPAND_WIDGET);
  top->pack_start(*tile, Gtk::PACK_SHRINK);
  auto* texts = column(4);
  texts->set_hexpand(true);
  texts->pack_start(*kitTextLabel(item.title, kitTextStyle(15, 700, NoticeTokens::textPrimary(dark)), kCardTitleName),
                    Gtk::PACK_SHRINK);
  texts->pack_start(*kitTextLabel(item.body, kitTextStyle(13, 400, NoticeTokens::textSecondary(dark)), kCardBodyName),
                    Gtk::PACK_SHRINK);
  top->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  inner->pack_start(*top, Gtk::PACK_SHRINK);

  // The action keeps its natural width at the card's end, whatever the
  // translation's length.
  Gtk::Widget* action = nullptr;
  if (isBusy(item.kind)) {
    auto* spinner = Gtk::manage(new platform::Spinner());
    spinner->set_name(kBusyName);
    spinner->set_size_request(18, 18);
    platform::setWidgetCss(*spinner, spinnerCss(item.accent));
    spinner->start();
    // The same margins as around the label in the other branch, which keeps the spinner about
    // where the text was.
    spinner->set_margin_top(6);
    spinner->set_margin_bottom(6);
    spinner->set_margin_start(12);
    spinner->set_margin_end(12);
    action = spinner;
  } else {
    auto* text = kitTextLabel(actionLabel(item.kind), kitTextStyle(14, 700, item.accent));
    text->set_line_wrap(false);
    // The padding sits around the label, so the label gets its whole text width.
    auto* pad = row(0);
    pad->set_margin_top(6);
    pad->set_margin_bottom(6);
    pad->set_margin_start(12);
    pad->set_margin_end(12);
    pad->pack_start(*text, Gtk::PACK_SHRINK);
    // Copied because item refers into items_, which the next load replaces, while the handler
    // lives as long as the button.
    const AppNotificationKind kind = item.kind;
    auto* button = Gtk::manage(new ClickableWidget(pad, [this, kind] { runAction(kind); }));
    button->set_name(kActionName);
    action = button;
  }
  action->set_hexpand(false);
  action->set_halign(Gtk::ALIGN_END);
  inner->pack_start(*action, Gtk::PACK_SHRINK);
  auto* panel = Gtk::manage(new SettingsPanel(inner, 16));
  panel->set_name(kCardName);
  return panel;
}

// Gives null while the root navigator has no context, so a caller has to be ready for no page.
Gtk::Widget* makeNotificationsScreen() {
  Gtk::Widget* context = rootNavigatorKey().currentContext();
  if (!context) return nullptr;
  return Gtk::manage(new NotificationsScreen(*context, NotificationsScreenServices::fromProcess()));
}

}  // namespace nelvo
