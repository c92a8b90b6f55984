/*
 * Fills one column with the support page and keeps it in step with loading_, errorText_ and
 * tickets_, which the coroutines in Flows change before calling rebuild(). The public methods are
 * thin entries: they bundle a Flows::Ctx and hand the coroutine to platform::spawn, so nothing
 * waits for the result. Creating a ticket chains the flows, from the sheet through a reload to the
 * ticket's page, and what that page pops with comes back through applyPopped(). rebuild() throws
 * the column's widgets away and draws them anew from the current state, so any code that changes
 * that state has to call it afterwards.
 */
#include "ui/screens/settings/support_tickets_screen.h"

#include <gtkmm/spinner.h>

#include "app_services.h"
#include "core/error_handling/user_facing_errors.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/support/support_tickets_api_service.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/async/spawn.h"
#include "platform/io/http_client.h"
#include "platform/ui/child_removal.h"
#include "platform/ui/images.h"
#include "platform/ui/navigator.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/settings/account_settings_page.h"
#include "ui/screens/settings/support_ticket_create_sheet.h"
#include "ui/screens/settings/support_ticket_detail_screen.h"
#include "ui/widgets/support_ticket_list_tile.h"
#include "platform/ui/spinner.h"

namespace nelvo {

using platform::Task;
using DeskTokens = PremiumUiTokens;

// The API service is built for this one bundle with its own HTTP client, while authState is only
// borrowed from the process's AppServices and is not owned here.
SupportTicketsScreenServices SupportTicketsScreenServices::fromProcess() {
  AppServices& app = AppServices::current();
  SupportTicketsScreenServices s;
  s.api = std::make_shared<SupportTicketsApiService>(app.accountAuthService(), std::nullopt,
                                                     std::make_shared<platform::HttpClient>());
  s.authState = &app.authState();
  s.ticketPage = [](const std::string& id) { return makeSupportTicketDetailScreen(id); };
  return s;
}

// The flows run detached; after every await the screen is touched only
// while it is still there.
struct SupportTicketsScreen::Flows {
  // Passed by value, so a suspended flow holds its own copy. The shared services pointer keeps the
  // API service in existence even if the screen is destroyed during a request; the raw screen
  // pointer owns nothing and should be reached through live() only.
  struct Ctx {
    std::shared_ptr<SupportTicketsScreenServices> services;
    platform::AliveToken alive;
    SupportTicketsScreen* screen = nullptr;
    SupportTicketsScreen* live() const { return alive.expired() ? nullptr : screen; }
  };

  static Task<void> load(Ctx c) {
    auto* s = c.live();
    if (!s) co_return;
    s->loading_ = true;
    s->errorText_.reset();
    s->rebuild();
    // The outcome is collected in locals because the screen may be gone when the request ends.
    // Members are written only after live() has been asked again.
    std::optional<std::vector<SupportTicketSummary>> rows;
    bool supportError = false;
    std::optional<std::string> code, message;
    try {
      std::vector<SupportTicketSummary> list = co_await c.services->api->listTickets();
      rows = std::move(list);
    } catch (const SupportApiException& e) {
      supportError = true;
      code = e.code();
      message = e.message();
    } catch (const std::exception&) {
      // Any other failure shows the generic load failure below.
    }
    if (!(s = c.live())) co_return;
    s->loading_ = false;
    const AppLocalizations& l = s->l10n();
    // A failed load leaves the earlier tickets_ in place, but rebuild() tests errorText_ before
    // the list. After a list of 5 rows a failed reload therefore shows the error alone, not the 5
    // rows.
    if (rows)
      s->tickets_ = std::move(*rows);
    else
      s->errorText_ = supportError ? UserFacingErrors::support(l, code, l.supportLoadFailed(), message)
                                   : l.supportLoadFailed();
    s->rebuild();
  }

  static Task<void> openTicket(Ctx c, std::string ticketId) {
    auto* s = c.live();
    if (!s || !c.services->ticketPage) co_return;
    auto* navigator = platform::Navigator::maybeOf(*s);
    if (!navigator) co_return;
    // The route's closure takes its own copies of the page builder and the number, so it depends
    // neither on this coroutine's frame nor on the services bundle.
    auto builder = c.services->ticketPage;
    platform::PageRoute route =
        platform::namedPageRoute([builder, ticketId] { return builder(ticketId); }, kTicketRouteName);
    std::any result = co_await navigator->push(std::move(route));
    // The await lasts until the ticket page is popped, which can be long after the tap, so the
    // screen is looked up afresh and the result is dropped if it has gone.
    if ((s = c.live())) s->applyPopped(result);
  }

  static Task<void> create(Ctx c, std::optional<std::string> prefill) {
    auto* s = c.live();
    if (!s) co_return;
    std::shared_ptr<SupportTicketsApiService> api = c.services->api;
    std::optional<SupportTicketDetail> created = co_await showSupportTicketCreateSheet(*s, api, prefill);
    // No created ticket means there is nothing new to show, so the flow ends without reloading the
    // list.
    if (!created || !c.live()) co_return;
    // Awaited rather than spawned: the reload finishes before the ticket page opens, so a summary
    // popped later can find the new ticket's row. A failed reload does not stop the ticket from
    // opening.
    co_await load(c);
    if (!c.live()) co_return;
    // A number that cannot be addressed is not opened; the reloaded list shows it.
    if (!SupportTicketNumber::usable(created->ticketNumber)) co_return;
    co_await openTicket(c, created->ticketNumber);
  }
};

SupportTicketsScreen::SupportTicketsScreen(Gtk::Widget& context, SupportTicketsScreenServices services,
                                           std::optional<std::string> prefillMessage)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, 0),
      services_(std::make_shared<SupportTicketsScreenServices>(std::move(services))) {
  content_ = column(platform::spacing::kLarge);
  // Hands over the load task itself instead of calling reload(), which would detach it.
  auto* page = accountSettingsPage(*content_, l10n().support(), [ctx = Flows::Ctx{services_, aliveToken(), this}] {
    return Flows::load(ctx);
  });
  pack_start(*page, Gtk::PACK_EXPAND_WIDGET);
  followLanguage([this, page] {
    page->setTitle(l10n().support());
    rebuild();
  });
  // Signing in or out changes which branch rebuild() takes, so the column is redrawn whenever the
  // store notifies.
  if (services_->authState) listen(*services_->authState, [this] { rebuild(); });
  show_all();
  reload();
  // Trimming serves only this test: a prefill of blanks opens no sheet, while other text is passed
  // on with its spaces intact.
  if (prefillMessage && !text::trim(*prefillMessage).empty()) {
    // After the first frame: the sheet needs the page on screen.
    auto once = std::make_shared<sigc::connection>();
    std::string prefill = *prefillMessage;
    *once = signal_map().connect([this, once, prefill] {
      once->disconnect();
      openCreateSheet(prefill);
    });
  }
}

SupportTicketsScreen::~SupportTicketsScreen() = default;

void SupportTicketsScreen::reload() { platform::spawn(Flows::load(Flows::Ctx{services_, aliveToken(), this})); }

void SupportTicketsScreen::openRow(std::size_t index) {
  // Rejects an index past the end, such as 3 with three tickets loaded, before the list is read.
  if (index >= tickets_.size()) return;
  auto id = SupportTicketNumber::usable(tickets_[index].ticketNumber);
  if (!id) return;
  platform::spawn(Flows::openTicket(Flows::Ctx{services_, aliveToken(), this}, *id));
}

void SupportTicketsScreen::openCreateSheet(std::optional<std::string> prefill) {
  platform::spawn(Flows::create(Flows::Ctx{services_, aliveToken(), this}, std::move(prefill)));
}

void SupportTicketsScreen::applyPopped(const std::any& result) {
  // The pointer form of any_cast gives null instead of throwing when the result is empty or holds
  // another type, so such a pop leaves the list alone.
  const auto* summary = std::any_cast<SupportTicketSummary>(&result);
  if (!summary) return;
  for (std::size_t i = 0; i < tickets_.size(); ++i)
    if (tickets_[i].ticketNumber == summary->ticketNumber) {
      // Stops at the first match: with numbers A, B, B a summary for B replaces index 1 and leaves
      // index 2. A number not in the list changes nothing and causes no redraw.
      std::vector<SupportTicketSummary> next = tickets_;
      next[i] = *summary;
      tickets_ = std::move(next);
      rebuild();
      return;
    }
}

void SupportTicketsScreen::rebuild() {
  if (!content_) return;
  platform::removeAllChildren(*content_);
  const AppLocalizations& l = l10n();
  const bool dark = DeskTokens::isDark(*this);
  auto add = [this](Gtk::Widget* w, const char* name = nullptr) {
    if (name) w->set_name(name);
    content_->pack_start(*w, Gtk::PACK_SHRINK);
  };
  // A missing auth store counts as signed out. This test comes before the loading and error
  // states, so neither is drawn without an account.
  if (!services_->authState || !services_->authState->accountSignedIn()) {
    add(Gtk::manage(new SettingsInfoBanner({l.supportSanctumRequired(), "info", DeskTokens::kAttentionAmber})),
        kSignInBannerName);
    content_->show_all();
    return;
  }

  // The new-ticket panel.
  auto* panel = column(platform::spacing::kMedium);
  auto* head = row(platform::spacing::kMedium);
  head->pack_start(*Gtk::manage(new SettingsIconBadge({"support_agent", std::nullopt, std::nullopt, 40, 22})),
                   Gtk::PACK_SHRINK);
  auto* texts = column(4);
  texts->pack_start(*kitTextLabel(l.contactSupportTitle(), kitTextStyle(16, 700, DeskTokens::textPrimary(dark))),
                    Gtk::PACK_SHRINK);
  texts->pack_start(*kitTextLabel(l.supportNewTicketHint(), kitTextStyle(13, 400, DeskTokens::textSecondary(dark))),
                    Gtk::PACK_SHRINK);
  head->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  panel->pack_start(*head, Gtk::PACK_SHRINK);
  auto* newTicket = Gtk::manage(new SettingsPrimaryButton({l.newSupportTicket(), "add", [this] { openCreateSheet(); }}));
  newTicket->set_name(kNewTicketName);
  panel->pack_start(*newTicket, Gtk::PACK_SHRINK);
  add(Gtk::manage(new SettingsPanel(panel, 16)), kNewTicketPanelName);

  // The order of these branches matters: loading hides an earlier list, and an error is tested
  // before emptiness, so a first load that fails is not shown as having no tickets.
  if (loading_) {
    auto* spinner = Gtk::manage(new platform::Spinner());
    spinner->set_size_request(32, 32);
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_margin_top(32);
    spinner->start();
    add(spinner, kSpinnerName);
  } else if (errorText_) {
    add(Gtk::manage(new SettingsInfoBanner({*errorText_, "error", DeskTokens::kDestructiveRed})), kErrorName);
    auto* retry = Gtk::manage(new SettingsOutlinedButton({l.retry(), "refresh", [this] { reload(); }}));
    add(retry, kRetryName);
  } else if (tickets_.empty()) {
    auto* empty = column(platform::spacing::kMedium);
    auto* mascot = Gtk::manage(new platform::ImageView(kMascotAsset));
    mascot->set_name(kEmptyMascotName);
    mascot->set_size_request(kMascotSize, kMascotSize);
    mascot->set_halign(Gtk::ALIGN_CENTER);
    empty->pack_start(*mascot, Gtk::PACK_SHRINK);
    auto* title = kitTextLabel(l.supportNoTickets(), kitTextStyle(16, 700, DeskTokens::textPrimary(dark)));
    // The horizontal alignment centres the label as a widget, while the justification centres
    // wrapped lines against each other; a hint that wraps needs both.
    title->set_halign(Gtk::ALIGN_CENTER);
    title->set_xalign(0.5f);
    title->set_justify(Gtk::JUSTIFY_CENTER);
    empty->pack_start(*title, Gtk::PACK_SHRINK);
    auto* hint = kitTextLabel(l.supportEmptyTicketsHint(), kitTextStyle(13, 400, DeskTokens::textSecondary(dark)));
    hint->set_halign(Gtk::ALIGN_CENTER);
    hint->set_xalign(0.5f);
    hint->set_justify(Gtk::JUSTIFY_CENTER);
    empty->pack_start(*hint, Gtk::PACK_SHRINK);
    auto* again = Gtk::manage(new SettingsOutlinedButton({l.newSupportTicket(), "add", [this] { openCreateSheet(); }}));
    again->set_name(kEmptyNewTicketName);
    empty->pack_start(*again, Gtk::PACK_SHRINK);
    add(Gtk::manage(new SettingsPanel(empty, 20)), kEmptyName);
  } else {
    auto* caption = row(platform::spacing::kSmall);
    caption->pack_start(*kitTextLabel(l.supportTicketsSection(), kitTextStyle(13, 700, DeskTokens::textSecondary(dark))),
                        Gtk::PACK_SHRINK);
    auto* count = kitTextLabel(std::to_string(tickets_.size()), kitTextStyle(13, 700, DeskTokens::textPrimary(dark)),
                               kCountName);
    caption->pack_start(*count, Gtk::PACK_SHRINK);
    add(caption);
    auto* rows = column(platform::spacing::kSmall);
    // Each tile captures its index by value. The index stays matched to its ticket because both
    // places that replace tickets_ redraw the rows straight after.
    for (std::size_t i = 0; i < tickets_.size(); ++i)
      rows->pack_start(*Gtk::manage(new SupportTicketListTile(tickets_[i], l, [this, i] { openRow(i); })),
                       Gtk::PACK_SHRINK);
    add(rows, kRowsName);
  }
  content_->show_all();
}

Gtk::Widget* makeSupportTicketsScreen(std::optional<std::string> prefillMessage) {
  Gtk::Widget* context = rootNavigatorKey().currentContext();
  // Without a current context on the root navigator no screen can be built, so callers must be
  // ready for null.
  if (!context) return nullptr;
  return Gtk::manage(
      new SupportTicketsScreen(*context, SupportTicketsScreenServices::fromProcess(), std::move(prefillMessage)));
}

}  // namespace nelvo
