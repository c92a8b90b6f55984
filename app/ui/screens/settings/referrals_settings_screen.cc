/*
 * Shows the user's referral programme and lets them create, copy, share, archive and restore
 * codes. Actions start detached coroutines in Flows, which call the service, write the outcome
 * into the screen's state and redraw it. rebuild() is the one place that turns that state into
 * widgets: it empties the hero, top and bottom slots and fills them for the signed-out, loading,
 * error, setup or started case. The create row sits between those slots and is refreshed in place.
 * The flags creating_, togglingId_ and shareOpen_ are set when an action begins and cleared when
 * its flow ends, so one action cannot overlap itself.
 */
#include "ui/screens/settings/referrals_settings_screen.h"

#include <gtkmm/clipboard.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include <algorithm>

#include <glib.h>

#include "app_services.h"
#include "core/ads/analytics_service.h"
#include "core/error_handling/user_facing_errors.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/account/referrals_api_service.h"
#include "core/services/auth/auth_state_store.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/async/spawn.h"
#include "platform/io/http_client.h"
#include "platform/io/json_read.h"
#include "platform/plugins/url_launcher.h"
#include "platform/ui/app_lifecycle.h"
#include "platform/ui/child_removal.h"
#include "platform/ui/css.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "platform/ui/pull_to_refresh.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/components/screen_snack.h"
#include "ui/screens/settings/referral_program_panels.h"
#include "ui/screens/settings/vpn_profile_sheet_chrome.h"
#include "ui/widgets/clickable_widget.h"
#include "platform/ui/spinner.h"

namespace nelvo {

using platform::Task;
using ReferralTokens = PremiumUiTokens;
using Rules = ReferralProgramRules;

namespace {

constexpr const char* kReferralMonospace = "monospace";

// The service's code is lowered before the comparison, so the expected text must be given in lower
// case: "RATE_LIMITED" matches "rate_limited". A missing code matches nothing.
bool referralCodeIs(const std::optional<std::string>& code, const char* expected) {
  return code && ModelJson::lower(*code) == expected;
}

// An icon button of the rows: a tooltip, a name, and faded while disabled.
ClickableWidget* referralIconButton(const std::string& icon, Color color, const std::string& tooltip,
                                    const std::string& name, std::function<void()> onTap, bool enabled = true) {
  auto* area = Gtk::manage(new Gtk::Box());
  // The 20 px icon is centred in a 40 px square, so the area that takes the press is larger than
  // the drawing.
  area->set_size_request(40, 40);
  area->set_center_widget(*Gtk::manage(new KitIcon(icon, color, 20)));
  // A disabled button also gets an empty callback, so the action is not even held by the widget.
  auto* button = Gtk::manage(new ClickableWidget(area, enabled ? std::move(onTap) : std::function<void()>(), enabled));
  button->set_name(name);
  button->set_tooltip_text(tooltip);
  button->set_valign(Gtk::ALIGN_CENTER);
  return button;
}

Gtk::Spinner* referralSpinner(const char* name, int size) {
  auto* spinner = Gtk::manage(new platform::Spinner());
  spinner->set_name(name);
  spinner->set_size_request(size, size);
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_valign(Gtk::ALIGN_CENTER);
  spinner->start();
  return spinner;
}

Gtk::Widget* referralBadge(const std::string& text, Color color) {
  auto* chip = Gtk::manage(new StatusChip(text, color));
  // Centring keeps the chip at its own height; the GTK default would stretch it to the height of
  // the row.
  chip->set_valign(Gtk::ALIGN_CENTER);
  return chip;
}

}  // namespace

// Wires the page to the running app's own services. The screen takes this struct as a parameter,
// so it can be built on other services without touching AppServices.
ReferralsSettingsScreenServices ReferralsSettingsScreenServices::fromProcess() {
  AppServices& app = AppServices::current();
  ReferralsSettingsScreenServices s;
  s.api = std::make_shared<ReferralsApiService>(app.accountAuthService(), std::nullopt,
                                                std::make_shared<platform::HttpClient>());
  s.authState = &app.authState();
  s.lifecycle = &platform::AppLifecycle::instance();
  s.urlLauncher = app.urlLauncher();
  // Both reports are spawned and not awaited, so the page never waits for analytics.
  s.reportShare = [](const std::string& channel) { platform::spawn(AnalyticsService::referralLinkShare(channel)); };
  s.reportEvent = [](const std::string& event) { platform::spawn(AnalyticsService::logEvent(event)); };
  return s;
}

// --- the flows ---

// The flows run detached; after every await the screen is touched only
// while it is still there.
struct ReferralsSettingsScreen::Flows {
  // What the page needs of a refusal the referrals service answered.
  struct Refusal {
    // Copied out of the exception because the refusal is handled after the catch block has ended:
    // C++ allows no co_await inside a handler, and some refusals need a reload. The flows
    // therefore only record the outcome in the catch and act on it below.
    std::optional<std::string> code, message;
    std::optional<std::int64_t> limit, retryAfter;
    int status = 0;
    explicit Refusal(const ReferralsApiException& e)
        : code(e.code()), message(e.serviceMessage()), limit(e.limit()), retryAfter(e.retryAfterSeconds()),
          status(e.statusCode()) {}
    // Each flow passes its own generic failure text as the fallback, so one refusal type serves
    // load, create and toggle.
    std::string text(const AppLocalizations& l, const std::string& fallback) const {
      return UserFacingErrors::referrals(l, limit, code, fallback, message, retryAfter);
    }
  };

  // What a detached flow carries with it. The services are shared, so they outlast the screen if a
  // call is still under way; the screen is a plain pointer and may be used only through live(),
  // asked again after each co_await.
  struct Ctx {
    std::shared_ptr<ReferralsSettingsScreenServices> services;
    platform::AliveToken alive;
    ReferralsSettingsScreen* screen = nullptr;
    ReferralsSettingsScreen* live() const { return alive.expired() ? nullptr : screen; }
  };

  // True when a fresh overview is shown afterwards.
  static Task<bool> load(Ctx c, bool silent) {
    auto* s = c.live();
    if (!s) co_return false;
    // Only a visible load switches to the spinner and drops the old error; a quiet one leaves the
    // page as it is until the answer is in.
    if (!silent) {
      s->loading_ = true;
      s->errorText_.reset();
      s->rebuild();
    }
    std::optional<ReferralsOverview> fresh;
    std::optional<Refusal> refusal;
    try {
      ReferralsOverview read = co_await c.services->api->getReferrals();
      fresh = std::move(read);
    } catch (const ReferralsApiException& e) {
      refusal.emplace(e);
    } catch (const std::exception&) {
      // Any other failure shows the generic load failure below.
    }
    if (!(s = c.live())) co_return false;
    // Failed loads are counted as well as successful ones, but not those that end after the screen
    // has gone.
    ++s->finishedLoads_;
    const AppLocalizations& l = s->l10n();
    if (fresh) {
      s->loading_ = false;
      s->overview_ = std::move(fresh);
      s->rebuild();
      co_return true;
    }
    const std::string text =
        refusal ? refusal->text(l, l.referralsLoadFailed()) : l.referralsLoadFailed();
    // The page is kept only when it really shows an overview. If there is none, or a spinner or an
    // error is on display, there is nothing worth keeping and the failure takes over the page
    // below.
    if (silent && s->overview_ && !s->loading_ && !s->errorText_) {
      // A quiet reload does not blank the page: what is shown stays.
      s->snack(text, true);
      co_return false;
    }
    s->loading_ = false;
    // A failed visible load gives up the earlier overview too, so the error is never shown over
    // old data.
    s->overview_.reset();
    s->errorText_ = text;
    s->rebuild();
    co_return false;
  }

  static Task<void> create(Ctx c, std::string code) {
    bool created = false;
    std::optional<Refusal> refusal;
    try {
      co_await c.services->api->createReferralCode(code);
      created = true;
    } catch (const ReferralsApiException& e) {
      refusal.emplace(e);
    } catch (const std::exception&) {
      // Any other failure shows the generic create failure below.
    }
    auto* s = c.live();
    if (!s) co_return;
    const AppLocalizations& l = s->l10n();
    if (created) {
      // The typed code is cleared only on success; after a failure it stays in the field to be
      // corrected.
      s->codeField_->set_text("");
      if (c.services->reportEvent) c.services->reportEvent("referral_code_created");
      s->snack(l.referralsCreateCodeSuccess(), false);
      // creating_ is still set during this reload, so the button keeps its spinner until the new
      // counts are in. Clearing it earlier would offer another create judged by the old limit.
      co_await load(c, true);
    } else if (refusal) {
      // Either sign is enough: the service's own code or the plain HTTP status 429 for too many
      // requests.
      if (referralCodeIs(refusal->code, "rate_limited") || refusal->status == 429)
        s->_applyRateLimit(refusal->retryAfter);
      s->snack(refusal->text(l, l.referralsCreateCodeFailed()), true);
      // The limit was reached although the page still offered a create, so its overview was out of
      // date. The quiet reload lets the rebuild replace the create row with the limit banner.
      if (referralCodeIs(refusal->code, "referral_code_limit_reached")) co_await load(c, true);
    } else {
      s->snack(l.referralsCreateCodeFailed(), true);
    }
    if (!(s = c.live())) co_return;
    // Reached after success, refusal and any other failure alike; a path that skipped it would
    // leave the create controls disabled for good.
    s->creating_ = false;
    s->refreshCreateRow();
  }

  static Task<void> toggle(Ctx c, std::int64_t id, bool isActive) {
    std::optional<ReferralCodeItem> returned;
    bool answered = false;
    std::optional<Refusal> refusal;
    try {
      std::optional<ReferralCodeItem> item = co_await c.services->api->toggleReferralCode(id, isActive);
      returned = std::move(item);
      answered = true;
    } catch (const ReferralsApiException& e) {
      refusal.emplace(e);
    } catch (const std::exception&) {
      // Any other failure shows the generic toggle failure below.
    }
    auto* s = c.live();
    if (!s) co_return;
    if (answered) {
      if (returned && s->overview_) {
        // The returned item is put into the shown overview at once, so the row does not wait for
        // the reload, and the change stays visible if that reload fails.
        s->overview_ = s->overview_->withUpdatedCodeItem(*returned);
        s->rebuild();
      }
      const bool reloaded = co_await load(c, true);
      if (!(s = c.live())) co_return;
      const AppLocalizations& l = s->l10n();
      // The toggle's own answer is not taken as proof. Success is reported only when the reload
      // worked and the fresh overview holds this id in the wanted state; archiving id 7, for
      // example, needs item 7 to come back with isActive false. A failed reload, a missing item or
      // the old state gives the failure message.
      std::optional<ReferralCodeItem> now = reloaded && s->overview_ ? s->overview_->codeItemById(id) : std::nullopt;
      if (now && now->isActive == isActive) {
        if (c.services->reportEvent)
          c.services->reportEvent(isActive ? "referral_code_restored" : "referral_code_archived");
        s->snack(isActive ? l.referralsRestoreCodeSuccess() : l.referralsArchiveCodeSuccess(), false);
      } else {
        s->snack(l.referralsToggleCodeFailed(), true);
      }
    } else if (refusal) {
      // A locked bootstrap code means the row offered something the service does not permit, so
      // the overview is refreshed before the message is shown. The screen can go away during that
      // reload, hence the second check.
      if (referralCodeIs(refusal->code, "referral_bootstrap_code_locked")) {
        co_await load(c, true);
        if (!(s = c.live())) co_return;
      }
      const AppLocalizations& l = s->l10n();
      s->snack(refusal->text(l, l.referralsToggleCodeFailed()), true);
    } else {
      s->snack(s->l10n().referralsToggleCodeFailed(), true);
    }
    // Unlocks toggling for all codes; the rebuild then puts the icon button back where the spinner
    // was.
    s->togglingId_.reset();
    s->rebuild();
  }

  static Task<void> share(Ctx c, std::string message) {
    auto* s = c.live();
    if (!s) co_return;
    auto launcher = c.services->urlLauncher;
    // Message and launcher are captured by value, so the sheet's callbacks depend on neither the
    // screen nor the overview, which a quiet reload may replace while the sheet is open.
    VpnProfileSheetBuilder build = [message, launcher](Gtk::Widget& at) -> Gtk::Widget* {
      const AppLocalizations& l = L10nX::l10n(at);
      const bool dark = ReferralTokens::isDark(at);
      auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, platform::spacing::kMedium));
      auto* text = kitTextLabel(message, kitTextStyle(15, 500, ReferralTokens::textPrimary(dark)),
                                ReferralsSettingsScreen::kShareMessageName);
      // Selectable text lets the user copy the message by hand, which also serves when no launcher
      // is available.
      text->set_selectable(true);
      body->pack_start(*text, Gtk::PACK_SHRINK);
      auto* email = Gtk::manage(new SettingsOutlinedButton({l.email(), "mail", [message, launcher, body] {
        if (launcher) {
          // Characters such as & and # would end the body part of the address, so the message is
          // percent-encoded: "A & B" becomes "A%20%26%20B" and the address
          // "mailto:?body=A%20%26%20B". Passing FALSE encodes non-ASCII bytes as well. GLib
          // allocates the result, so it is released with g_free once it has been copied into the
          // string.
          gchar* escaped = g_uri_escape_string(message.c_str(), nullptr, FALSE);
          std::string url = std::string("mailto:?body=") + escaped;
          g_free(escaped);
          platform::spawn(launcher->launch(url));
        }
        platform::Overlay::closeModalOf(*body, std::any(std::string("email")));
      }}));
      email->set_name(ReferralsSettingsScreen::kShareEmailName);
      body->pack_start(*email, Gtk::PACK_SHRINK);
      body->pack_start(*vpnProfileSheetTextButton(l.close(), ReferralsSettingsScreen::kShareCloseName,
                                                  [body] { platform::Overlay::closeModalOf(*body, std::any()); }),
                       Gtk::PACK_SHRINK);
      VpnProfileSheetShellFields fields;
      fields.title = l.shareReferralLink();
      fields.body = body;
      auto* shell = Gtk::manage(new VpnProfileSheetShell(std::move(fields)));
      shell->set_name(ReferralsSettingsScreen::kShareSheetName);
      return shell;
    };
    // Set before the wait and cleared after it, so _shareLink() opens no second sheet while this
    // one is up.
    s->shareOpen_ = true;
    co_await showVpnProfileModalSheet(*s, build);
    if (!(s = c.live())) co_return;
    s->shareOpen_ = false;
    // The report is sent when the sheet has closed, whichever way that happened, because the
    // sheet's result is not read here.
    if (c.services->reportShare) c.services->reportShare("share_sheet");
  }
};

// --- the screen ---

ReferralsSettingsScreen::ReferralsSettingsScreen(Gtk::Widget& context, ReferralsSettingsScreenServices services)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, 0),
      services_(std::make_shared<ReferralsSettingsScreenServices>(std::move(services))) {
  const AppLocalizations& l = l10n();
  const bool dark = ReferralTokens::isDark(*this);
  // The hero slot is packed outside the padded column, so the yellow band reaches both edges of
  // the page while everything else keeps its margins.
  auto* content = column(0);
  heroSlot_ = column(0);
  content->pack_start(*heroSlot_, Gtk::PACK_SHRINK);
  auto* padded = column(platform::spacing::kLarge);
  padded->set_margin_start(platform::spacing::kLarge);
  padded->set_margin_end(platform::spacing::kLarge);
  padded->set_margin_top(platform::spacing::kLarge);
  padded->set_margin_bottom(platform::spacing::kExtraLarge);
  top_ = column(platform::spacing::kLarge);
  createRow_ = row(platform::spacing::kSmall);
  createRow_->set_name(kCreateRowName);
  bottom_ = column(platform::spacing::kLarge);
  // The order here is the order on the page. Rebuilds empty top_ and bottom_ but not the row
  // between them, which is how the code field survives.
  for (auto* part : {top_, createRow_, bottom_}) padded->pack_start(*part, Gtk::PACK_SHRINK);
  content->pack_start(*padded, Gtk::PACK_SHRINK);

  // The field lives as long as the screen: a rebuild keeps what was typed.
  codeField_ = Gtk::manage(new Gtk::Entry());
  codeField_->set_name(kCodeFieldName);
  codeField_->set_placeholder_text(l.referralsNewCodeHint());
  codeField_->set_input_hints(Gtk::INPUT_HINT_UPPERCASE_CHARS);
  codeField_->set_activates_default(false);
  // Enter in the field takes the same path as the add button, so _createCode() has to check every
  // condition itself.
  codeField_->signal_activate().connect([this] { _createCode(); });
  platform::setWidgetCss(*codeField_, std::string("font-family: ") + kReferralMonospace + "; font-size: 15px; " +
                                          "min-height: 44px; padding: 0 12px; border-radius: 12px; color: " +
                                          ReferralTokens::textPrimary(dark).css() + ";");
  createRow_->pack_start(*codeField_, Gtk::PACK_EXPAND_WIDGET);
  createButtonSlot_ = column(0);
  createRow_->pack_start(*createButtonSlot_, Gtk::PACK_SHRINK);
  // Keeps the show_all() calls from revealing the row. rebuild() hides it, and only
  // buildStartedContent() shows it again when a code may be created.
  createRow_->set_no_show_all(true);

  auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
  // With no horizontal scrolling the content's minimum width becomes the page's, so long unbroken
  // texts such as links and codes have to wrap by character further down.
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->add(*content);
  PremiumSettingsScaffoldFields scaffold;
  scaffold.title = l.referrals();
  // The inner lambda takes the context as a parameter because a coroutine keeps copies of its
  // parameters, but not of a lambda's captures. With a capture, the running load would depend on
  // the callback object staying alive.
  scaffold.body = Gtk::manage(new platform::PullToRefresh(scroll, [ctx = Flows::Ctx{services_, aliveToken(), this}] {
    return [](Flows::Ctx c) -> Task<void> { co_await Flows::load(c, false); }(ctx);
  }));
  page_ = Gtk::manage(new PremiumSettingsScaffold(std::move(scaffold)));
  pack_start(*page_, Gtk::PACK_EXPAND_WIDGET);
  // The title and the placeholder are the texts that rebuild() does not recreate, so they are
  // translated here by hand; the rest follows from the rebuild.
  followLanguage([this] {
    const AppLocalizations& now = l10n();
    page_->setTitle(now.referrals());
    codeField_->set_placeholder_text(now.referralsNewCodeHint());
    rebuild();
  });
  if (services_->authState) listen(*services_->authState, [this] { rebuild(); });
  if (services_->lifecycle)
    listen(services_->lifecycle->resumed(), [this] {
      // A page that is not on display skips the refresh, so returning to the window does not make
      // hidden pages call the service.
      if (!get_mapped()) return;
      // A window activation is a return to the foreground; the page must not
      // blank each time, so this load runs quietly.
      platform::spawn(Flows::load(Flows::Ctx{services_, aliveToken(), this}, true));
    });
  if (services_->reportEvent) services_->reportEvent("referrals_screen_opened");
  show_all();
  // Must come last: the load redraws the page, and rebuild() uses the slots, page_ and the create
  // row set up above.
  reload();
}

ReferralsSettingsScreen::~ReferralsSettingsScreen() = default;

// The visible load, used for the first opening and the retry buttons: it shows the spinner, and a
// failure replaces the content.
void ReferralsSettingsScreen::reload() {
  platform::spawn(Flows::load(Flows::Ctx{services_, aliveToken(), this}, false));
}

void ReferralsSettingsScreen::snack(const std::string& text, bool error) { showScreenSnack(*this, text, error); }

bool ReferralsSettingsScreen::_isRateLimited() const {
  // The comparison is strict, so the limit is already over at the exact end time, when the timer
  // is due to refresh the controls. The monotonic clock keeps a change of the system time from
  // stretching or cutting the wait.
  return cooldownEnd_ && platform::Clock::current().monotonicNow() < *cooldownEnd_;
}

bool ReferralsSettingsScreen::createControlsEnabled() const {
  // Without an overview the limit is unknown and does not disable the controls; _createCode()
  // still refuses in that case.
  const bool allowed = !overview_ || overview_->creationAllowed();
  return !creating_ && !_isRateLimited() && allowed;
}

void ReferralsSettingsScreen::_applyRateLimit(std::optional<std::int64_t> retryAfterSeconds) {
  // A refusal without a usable waiting time starts no cooldown, and the controls come back as soon
  // as the flow ends.
  if (!retryAfterSeconds || *retryAfterSeconds <= 0) return;
  // The clamp keeps a tiny value from being pointless and a huge one from locking the controls for
  // too long, and it bounds the multiplication below. A wait of 30 seconds, if inside the limits,
  // becomes 30000 ms. A later refusal replaces both the end time and the timer.
  const std::int64_t seconds = std::clamp<std::int64_t>(*retryAfterSeconds, kMinCooldownSeconds, kMaxCooldownSeconds);
  const platform::Millis wait(seconds * 1000);
  cooldownEnd_ = platform::Clock::current().monotonicNow() + wait;
  // The controls come back by themselves when the wait is over.
  cooldownTimer_ = platform::Timer::oneShot(wait, [this] { refreshCreateRow(); });
  refreshCreateRow();
}

void ReferralsSettingsScreen::_createCode() {
  if (creating_ || _isRateLimited() || !overview_ || !overview_->creationAllowed()) return;
  const std::string code = ModelJson::trim(codeField_->get_text());
  // The text is trimmed first, so a field holding only spaces counts as empty and never reaches
  // the service.
  if (code.empty()) {
    snack(l10n().requiredField(), true);
    return;
  }
  // Set before the flow is spawned, so a second press or Enter is turned away by the check at the
  // top.
  creating_ = true;
  refreshCreateRow();
  platform::spawn(Flows::create(Flows::Ctx{services_, aliveToken(), this}, code));
}

void ReferralsSettingsScreen::_toggleCode(const ReferralCodeItem& item, bool isActive) {
  // One toggle at a time for the whole page, not one per code: while an id is held here, a press
  // on any other row is ignored.
  if (togglingId_) return;
  togglingId_ = item.id;
  rebuild();
  platform::spawn(Flows::toggle(Flows::Ctx{services_, aliveToken(), this}, item.id, isActive));
}

void ReferralsSettingsScreen::_copyValue(const std::string& value, const std::string& label,
                                         std::optional<std::string> channel) {
  if (value.empty()) return;
  Gtk::Clipboard::get()->set_text(value);
  // Only link copies carry a channel and count as a share. Copying a bare code passes none and
  // just shows the message.
  if (channel && services_->reportShare) services_->reportShare(*channel);
  snack(l10n().copiedLabel(label), false);
}

void ReferralsSettingsScreen::_shareLink() {
  if (!overview_ || shareOpen_) return;
  // What is sent is the share message, but without a link there would be nothing to follow, so a
  // missing or empty link stops here.
  const auto link = overview_->shareableLink();
  if (!link || link->empty()) return;
  platform::spawn(Flows::share(Flows::Ctx{services_, aliveToken(), this}, overview_->shareMessage()));
}

void ReferralsSettingsScreen::openPayouts() {
  auto* navigator = platform::Navigator::maybeOf(*this);
  if (!navigator) return;
  // The page shows what it had; a payout made there shows on the next load.
  platform::spawn([](platform::Navigator* n) -> Task<void> {
    // A local of the coroutine lives in its frame, so the name remains valid until the awaited
    // navigation ends. The navigator comes in as a parameter for the same reason: captures would
    // not be kept.
    std::string name = kPayoutsRouteName;
    co_await n->pushNamed(name);
  }(navigator));
}

// Brings the field and the button in line with creating_, the cooldown and the code limit. It
// touches only this row, so a starting create or an ending cooldown does not need a full rebuild.
void ReferralsSettingsScreen::refreshCreateRow() {
  if (!createButtonSlot_) return;
  const bool enabled = createControlsEnabled();
  codeField_->set_sensitive(enabled);
  // The button is made anew each time instead of being changed, since its icon or spinner, its
  // callback and its enabled state all depend on the current state.
  platform::removeAllChildren(*createButtonSlot_);
  Gtk::Widget* inner = nullptr;
  if (creating_) {
    inner = referralSpinner("referrals_create_progress", 20);
  } else {
    inner = Gtk::manage(new KitIcon("add", Rules::kInk, 22));
  }
  auto* square = Gtk::manage(new Gtk::Box());
  square->set_size_request(48, 48);
  square->set_center_widget(*inner);
  ReferralTokens::applyDecoration(*square, BoxDecoration{Rules::kHeroYellow, std::nullopt, 0, 12.0, false});
  auto* button = Gtk::manage(new ClickableWidget(square, enabled ? std::function<void()>([this] { _createCode(); })
                                                                 : std::function<void()>(),
                                                 enabled));
  button->set_name(kCreateButtonName);
  button->set_tooltip_text(l10n().referralsCreateCode());
  button->set_valign(Gtk::ALIGN_CENTER);
  createButtonSlot_->pack_start(*button, Gtk::PACK_SHRINK);
  createButtonSlot_->show_all();
}

Gtk::Widget* ReferralsSettingsScreen::sectionHeader(const std::string& caption, std::optional<std::string> trailing,
                                                    const std::string& name) {
  const bool dark = ReferralTokens::isDark(*this);
  auto* line = row(platform::spacing::kSmall);
  if (!name.empty()) line->set_name(name);
  auto* title = kitTextLabel(caption, kitTextStyle(13, 600, ReferralTokens::textSecondary(dark)));
  line->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  if (trailing) {
    auto* end = kitTextLabel(*trailing, kitTextStyle(12, 500, ReferralTokens::textTertiary(dark)));
    end->set_halign(Gtk::ALIGN_END);
    end->set_line_wrap(false);
    line->pack_end(*end, Gtk::PACK_SHRINK);
  }
  return line;
}

Gtk::Widget* ReferralsSettingsScreen::shareCopyRow(const std::string& link) {
  const AppLocalizations& l = l10n();
  const bool dark = ReferralTokens::isDark(*this);
  auto* line = row(platform::spacing::kSmall);
  auto* text = kitTextLabel(link, kitTextStyle(14, 600, ReferralTokens::textPrimary(dark)));
  // At most two lines, then an ellipsis. A link has no spaces to break at, so the wrapping is by
  // character; the full link is what gets copied.
  text->set_lines(2);
  text->set_ellipsize(Pango::ELLIPSIZE_END);
  text->set_line_wrap_mode(Pango::WRAP_CHAR);
  auto* tapText = Gtk::manage(new ClickableWidget(text, [this, link] {
    _copyValue(link, l10n().referralLinkLabel(), std::string("copy"));
  }));
  tapText->set_name(kLinkName);
  line->pack_start(*tapText, Gtk::PACK_EXPAND_WIDGET);
  // Widgets packed from the end line up from the right edge inwards, so share is outermost and
  // copy stands to its left.
  line->pack_end(*referralIconButton("share", ReferralTokens::textPrimary(dark), l.shareReferralLink(), kShareName,
                                     [this] { _shareLink(); }),
                 Gtk::PACK_SHRINK);
  line->pack_end(*referralIconButton("content_copy", ReferralTokens::textPrimary(dark), l.copyReferralLink(),
                                     kCopyLinkName,
                                     [this, link] { _copyValue(link, l10n().referralLinkLabel(), std::string("copy")); }),
                 Gtk::PACK_SHRINK);
  auto* panel = Gtk::manage(new SettingsPanel(line, 12));
  panel->set_name(kShareRowName);
  return panel;
}

Gtk::Widget* ReferralsSettingsScreen::codeRow(const ReferralCodeItem& item, bool active) {
  const AppLocalizations& l = l10n();
  const bool dark = ReferralTokens::isDark(*this);
  auto* block = column(4);
  block->set_name(kCodeRowName);
  auto* line = row(platform::spacing::kSmall);
  TextAppearance mono = kitTextStyle(16, 700, ReferralTokens::textPrimary(dark));
  auto* code = kitTextLabel(item.code, mono, kCodeTextName);
  platform::setWidgetCss(*code, mono.css() + std::string(" font-family: ") + kReferralMonospace + ";");
  code->set_line_wrap_mode(Pango::WRAP_CHAR);
  line->pack_start(*code, Gtk::PACK_SHRINK);
  if (item.isBootstrap) line->pack_start(*referralBadge(l.referralsBootstrapCodeBadge(), ReferralTokens::kSuccessGreen), Gtk::PACK_SHRINK);
  if (!active) line->pack_start(*referralBadge(l.referralsArchivedCodeBadge(), ReferralTokens::textTertiary(dark)), Gtk::PACK_SHRINK);
  // An empty expanding box takes up the free width, so the badges stay beside the code and the
  // buttons go to the right edge.
  auto* spacer = Gtk::manage(new Gtk::Box());
  line->pack_start(*spacer, Gtk::PACK_EXPAND_WIDGET);
  // The spinner replaces the archive or restore button in the row being toggled. Its holder has
  // the button's 40 px size, so nothing shifts when they swap.
  if (togglingId_ && *togglingId_ == item.id) {
    auto* holder = Gtk::manage(new Gtk::Box());
    holder->set_size_request(40, 40);
    holder->set_center_widget(*referralSpinner(kTogglingName, 18));
    line->pack_end(*holder, Gtk::PACK_SHRINK);
  } else if (active) {
    // An active code that may not be archived keeps its button, but disabled; the hint below gives
    // the reason. Restoring has no such condition.
    line->pack_end(*referralIconButton("archive", ReferralTokens::textPrimary(dark), l.referralsArchiveCode(),
                                       kArchiveName, [this, item] { _toggleCode(item, false); }, item.canArchive),
                   Gtk::PACK_SHRINK);
  } else {
    line->pack_end(*referralIconButton("unarchive", ReferralTokens::textPrimary(dark), l.referralsRestoreCode(),
                                       kRestoreName, [this, item] { _toggleCode(item, true); }),
                   Gtk::PACK_SHRINK);
  }
  line->pack_end(*referralIconButton("content_copy", ReferralTokens::textPrimary(dark), l.referralCodeLabel(),
                                     kCopyCodeName,
                                     [this, value = item.code] {
                                       _copyValue(value, l10n().referralCodeLabel(), std::nullopt);
                                     }),
                 Gtk::PACK_SHRINK);
  block->pack_start(*line, Gtk::PACK_SHRINK);
  // An archived code gets the archived hint and an active one that can be archived gets none. For
  // a locked active code the text depends on the limit: if another code may still be created the
  // hint says so, otherwise a bootstrap code gets its own explanation. overview_ must be set here,
  // which holds because rows are built only from buildStartedContent().
  std::optional<std::string> hint;
  Color hintColor = ReferralTokens::textTertiary(dark);
  if (!active) {
    hint = l.referralsArchivedCodeHint();
  } else if (!item.canArchive) {
    hintColor = ReferralTokens::kAttentionAmber;
    if (overview_->creationAllowed())
      hint = l.referralsArchiveLockedCreateHint();
    else
      hint = item.isBootstrap ? l.referralsBootstrapCodeLocked() : l.referralsToggleCodeFailed();
  }
  if (hint) block->pack_start(*kitTextLabel(*hint, kitTextStyle(12, 500, hintColor), kCodeHintName), Gtk::PACK_SHRINK);
  return block;
}

Gtk::Widget* ReferralsSettingsScreen::activityRow(const ReferralActivityItem& item) {
  const bool dark = ReferralTokens::isDark(*this);
  auto* line = row(platform::spacing::kMedium);
  line->set_name(kActivityRowName);
  auto* dot = Gtk::manage(new Gtk::Box());
  dot->set_size_request(8, 8);
  // Aligned to the top with a 6 px margin, the 8 px dot is centred 10 px down, beside the label,
  // and stays there when detail lines make the row taller.
  dot->set_valign(Gtk::ALIGN_START);
  dot->set_margin_top(6);
  ReferralTokens::applyDecoration(*dot, BoxDecoration{ReferralTokens::kSuccessGreen, std::nullopt, 0, std::nullopt, true});
  line->pack_start(*dot, Gtk::PACK_SHRINK);
  auto* texts = column(2);
  texts->pack_start(*kitTextLabel(item.label, kitTextStyle(14, 600, ReferralTokens::textPrimary(dark))), Gtk::PACK_SHRINK);
  // The detail and the time are both optional; a missing or empty one adds no line, so the row has
  // one to three lines.
  for (const auto& extra : {item.detail, item.at})
    if (extra && !extra->empty())
      texts->pack_start(*kitTextLabel(*extra, kitTextStyle(12, 400, ReferralTokens::textSecondary(dark))), Gtk::PACK_SHRINK);
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  return line;
}

// Drawn when an overview is there but the programme has not started. It needs overview_ to be set
// and leaves the create row hidden; the retry button runs a visible load to see whether the setup
// is done.
void ReferralsSettingsScreen::buildSetupContent() {
  const AppLocalizations& l = l10n();
  const bool dark = ReferralTokens::isDark(*this);
  top_->pack_start(*Gtk::manage(new ReferralsStatsRow(l, overview_->stats, dark)), Gtk::PACK_SHRINK);
  auto* texts = column(platform::spacing::kSmall);
  texts->pack_start(*kitTextLabel(l.referralsOnboardingTitle(), kitTextStyle(17, 700, ReferralTokens::textPrimary(dark))),
                    Gtk::PACK_SHRINK);
  texts->pack_start(*kitTextLabel(l.referralsOnboardingBody(), kitTextStyle(14, 400, ReferralTokens::textSecondary(dark))),
                    Gtk::PACK_SHRINK);
  auto* panel = Gtk::manage(new SettingsPanel(texts, 16));
  panel->set_name(kSetupName);
  top_->pack_start(*panel, Gtk::PACK_SHRINK);
  auto* hint = Gtk::manage(new SettingsInfoBanner({l.referralsSetupPendingHint(), "autorenew", ReferralTokens::kAttentionAmber}));
  hint->set_name(kSetupHintName);
  top_->pack_start(*hint, Gtk::PACK_SHRINK);
  auto* retry = Gtk::manage(new SettingsOutlinedButton({l.retry(), "refresh", [this] { reload(); }}));
  retry->set_name(kRetryName);
  top_->pack_start(*retry, Gtk::PACK_SHRINK);
}

void ReferralsSettingsScreen::buildStartedContent() {
  const AppLocalizations& l = l10n();
  const bool dark = ReferralTokens::isDark(*this);
  // The reference holds for the whole build, as nothing in here replaces overview_. Callbacks that
  // run later must not keep it, so they capture this or copies.
  const ReferralsOverview& o = *overview_;
  top_->pack_start(*Gtk::manage(new ReferralsStatsRow(l, o.stats, dark)), Gtk::PACK_SHRINK);
  if (auto link = o.shareableLink(); link && !link->empty()) {
    top_->pack_start(*sectionHeader(l.shareReferralLink()), Gtk::PACK_SHRINK);
    top_->pack_start(*shareCopyRow(*link), Gtk::PACK_SHRINK);
  }
  if (o.hasArchivedCodesOnly()) {
    auto* hint = Gtk::manage(new SettingsInfoBanner({l.referralsNoActiveCodeHint(), "info", ReferralTokens::kAttentionAmber}));
    hint->set_name(kNoActiveHintName);
    top_->pack_start(*hint, Gtk::PACK_SHRINK);
  }
  if (o.payout.eligible || o.payout.availableMinor)
    top_->pack_start(*Gtk::manage(new ReferralsPayoutBanner(l, o.payout, o.currency, dark, [this] { openPayouts(); })),
                     Gtk::PACK_SHRINK);
  // Without a codes summary the page ends here: no create row, no code lists and no recent
  // activity.
  if (!o.codes) return;
  const ReferralCodesSummary& codes = *o.codes;
  // The service's counts are 64-bit and are brought into the int range before the cast: 3000000000
  // becomes 2147483647 instead of wrapping to a negative number.
  auto clampInt = [](std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, -2147483647, 2147483647)); };
  top_->pack_start(*sectionHeader(l.referralsCreateCodeTitle(), l.referralsCodesUsage(clampInt(codes.total), clampInt(codes.max)),
                                  kCodesHeaderName),
                   Gtk::PACK_SHRINK);
  // The create row and the limit banner exclude each other. The row is exempt from show_all(), so
  // it is shown itself first and its children in a second call.
  if (o.creationAllowed()) {
    createRow_->show();
    createRow_->show_all_children();
  } else {
    auto* cap = Gtk::manage(new SettingsInfoBanner({l.referralsAtCapBanner(clampInt(codes.max)), "info", ReferralTokens::kAttentionAmber}));
    cap->set_name(kAtCapName);
    bottom_->pack_start(*cap, Gtk::PACK_SHRINK);
  }
  auto list = [&](const std::vector<ReferralCodeItem>& items, bool active, const std::string& title, const char* name) {
    // An empty list leaves no header and no panel. The divider goes before each item except the
    // first, so three codes get two dividers.
    if (items.empty()) return;
    bottom_->pack_start(*sectionHeader(title), Gtk::PACK_SHRINK);
    auto* body = column(platform::spacing::kSmall);
    bool first = true;
    for (const auto& item : items) {
      if (!first) body->pack_start(*Gtk::manage(new SettingsDivider()), Gtk::PACK_SHRINK);
      first = false;
      body->pack_start(*codeRow(item, active), Gtk::PACK_SHRINK);
    }
    auto* panel = Gtk::manage(new SettingsPanel(body, 14));
    panel->set_name(name);
    bottom_->pack_start(*panel, Gtk::PACK_SHRINK);
  };
  list(codes.activeItems(), true, l.referralsActiveCodesTitle(), kActiveCodesName);
  list(codes.archivedItems(), false, l.referralsArchivedCodesTitle(), kArchivedCodesName);
  if (!o.recentActivity.empty()) {
    bottom_->pack_start(*sectionHeader(l.referralsRecentActivity()), Gtk::PACK_SHRINK);
    auto* body = column(platform::spacing::kMedium);
    // The smaller of the two counts, so a short list is not read past its end and a long one is
    // cut to the first kMaxActivityRows entries.
    const std::size_t shown = std::min<std::size_t>(o.recentActivity.size(), kMaxActivityRows);
    for (std::size_t i = 0; i < shown; ++i) body->pack_start(*activityRow(o.recentActivity[i]), Gtk::PACK_SHRINK);
    auto* panel = Gtk::manage(new SettingsPanel(body, 14));
    panel->set_name(kActivityName);
    bottom_->pack_start(*panel, Gtk::PACK_SHRINK);
  }
}

void ReferralsSettingsScreen::rebuild() {
  // Listeners can ask for a redraw, so a call before the slots exist is simply dropped.
  if (!top_) return;
  platform::removeAllChildren(*heroSlot_);
  platform::removeAllChildren(*top_);
  platform::removeAllChildren(*bottom_);
  // Hidden on each pass and shown again only by the started page, so it cannot linger under a
  // spinner, an error or the sign-in banner.
  createRow_->hide();
  const AppLocalizations& l = l10n();
  // A missing auth store counts as signed out. Being signed out is tested first below, so an
  // overview that is still held is not shown then.
  const bool signedIn = services_->authState && services_->authState->accountSignedIn();
  const bool showOverview = signedIn && !loading_ && !errorText_ && overview_;
  // overview_ is read only after showOverview has confirmed that it is there, that the user is
  // signed in and that neither a spinner nor an error is due.
  heroShown_ = showOverview && Rules::_shouldShowProgramHero(overview_->program);
  if (heroShown_) {
    heroSlot_->pack_start(*Gtk::manage(new ReferralsProgramHero(l, overview_->program)), Gtk::PACK_SHRINK);
    // The title bar takes the hero's yellow, so the two join into one area. The other branch has
    // to reset it, or the colour would stay when the hero goes.
    page_->setBarColors(Rules::kHeroYellow, Rules::kInk);
  } else {
    page_->setBarColors(std::nullopt, std::nullopt);
  }
  if (!signedIn) {
    auto* banner = Gtk::manage(new SettingsInfoBanner({l.referralsSanctumRequired(), "info", ReferralTokens::kAttentionAmber}));
    banner->set_name(kSignInName);
    top_->pack_start(*banner, Gtk::PACK_SHRINK);
  } else if (loading_) {
    // The first matching state wins: signed out, loading, error, started, not yet started. With
    // none of them, as before the first load, the slots stay empty.
    auto* spinner = referralSpinner(kSpinnerName, 32);
    spinner->set_margin_top(48);
    top_->pack_start(*spinner, Gtk::PACK_SHRINK);
  } else if (errorText_) {
    auto* banner = Gtk::manage(new SettingsInfoBanner({*errorText_, "error", ReferralTokens::kDestructiveRed}));
    banner->set_name(kErrorName);
    top_->pack_start(*banner, Gtk::PACK_SHRINK);
    auto* retry = Gtk::manage(new SettingsOutlinedButton({l.retry(), "refresh", [this] { reload(); }}));
    retry->set_name(kRetryName);
    top_->pack_start(*retry, Gtk::PACK_SHRINK);
  } else if (overview_ && overview_->hasStarted) {
    buildStartedContent();
  } else if (overview_) {
    buildSetupContent();
  }
  // Done on every pass, since the limit in a new overview and the language of the tooltip both
  // affect the button.
  refreshCreateRow();
  // GTK widgets start hidden, so the ones just packed have to be shown. The create row is not in
  // these slots and keeps the visibility chosen above.
  heroSlot_->show_all();
  top_->show_all();
  bottom_->show_all();
}

Gtk::Widget* makeReferralsSettingsScreen() {
  // Without a root navigator on screen there is no context to build in, so the caller gets null
  // and must be ready for it. Otherwise the screen is managed: the container it is added to owns
  // it.
  Gtk::Widget* context = rootNavigatorKey().currentContext();
  if (!context) return nullptr;
  return Gtk::manage(new ReferralsSettingsScreen(*context, ReferralsSettingsScreenServices::fromProcess()));
}

}  // namespace nelvo
