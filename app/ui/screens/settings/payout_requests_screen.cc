/*
 * Shows the payout balance, sends payout requests and lists earlier ones. Network work runs in the
 * coroutines of Flows, which write their results into the screen's fields and then call rebuild or
 * refreshForm to turn those into widgets. submit and openStripeConnect set a busy flag before
 * starting a flow, and the flow clears it. Loads are numbered: after a request whose outcome is
 * unclear, the form stays shut until a load started later has succeeded. The meter animates from
 * the share shown last to the new one.
 */
#include "ui/screens/settings/payout_requests_screen.h"

#include <gtkmm/spinner.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include <glib.h>

#include "app_services.h"
#include "core/ads/analytics_service.h"
#include "core/error_handling/user_facing_errors.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/account/referrals_payout_api_service.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "l10n/l10n_date_format.h"
#include "nelvo_vpn_app.h"
#include "platform/async/spawn.h"
#include "platform/io/http_client.h"
#include "platform/plugins/url_launcher.h"
#include "platform/ui/app_lifecycle.h"
#include "platform/ui/child_removal.h"
#include "platform/ui/css.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/components/screen_snack.h"
#include "ui/screens/auth/auth_field_helpers.h"
#include "ui/screens/settings/account_settings_page.h"
#include "ui/screens/settings/support_ticket_create_sheet.h"
#include "platform/ui/spinner.h"

namespace nelvo {

using platform::Task;
using PayoutTokens = PremiumUiTokens;

namespace {

// What the amount field lets through. Signs, spaces and exponent letters are left out; the comma
// is allowed because parseAmount reads it as a decimal point.
constexpr const char* kPayoutAmountCharacters = "0123456789.,";

// Green for paid, red for failed or rejected. The default takes in pending, approved, processing
// and unknown, and a status added later would turn amber too.
platform::Color payoutToneOf(PayoutRequestStatus status) {
  switch (status) {
    case PayoutRequestStatus::paid:
      return PayoutTokens::kSuccessGreen;
    case PayoutRequestStatus::failed:
    case PayoutRequestStatus::rejected:
      return PayoutTokens::kDestructiveRed;
    default:
      return PayoutTokens::kAttentionAmber;
  }
}

// A status the app does not know has no translation, so it leaves the switch and is shown by the
// name PayoutRequestStatuses gives it.
std::string payoutStatusLabel(const AppLocalizations& l, PayoutRequestStatus status) {
  switch (status) {
    case PayoutRequestStatus::pending:
      return l.payoutsStatusPending();
    case PayoutRequestStatus::approved:
      return l.payoutsStatusApproved();
    case PayoutRequestStatus::processing:
      return l.payoutsStatusProcessing();
    case PayoutRequestStatus::paid:
      return l.payoutsStatusPaid();
    case PayoutRequestStatus::failed:
      return l.payoutsStatusFailed();
    case PayoutRequestStatus::rejected:
      return l.payoutsStatusRejected();
    case PayoutRequestStatus::unknown:
      break;
  }
  return PayoutRequestStatuses::name(status);
}

// Only an https address with a host is handed to the browser.
bool payoutOpenableUrl(const std::string& url) {
  // Returns null for text that is not a valid URI. The scheme and host read below belong to the
  // GUri, so they have to be used before the unref.
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  // The scheme is compared without regard to case, as URI schemes are. The test of the first host
  // character also refuses a host that is present but empty.
  const bool ok = scheme && g_ascii_strcasecmp(scheme, "https") == 0 && host && *host;
  g_uri_unref(uri);
  return ok;
}

// A failure after which the payout may exist on the service: no answer, a
// 5xx, or a successful status whose body could not be read.
bool payoutMayHaveArrived(std::exception_ptr error) {
  // An exception_ptr can be examined only by throwing it again, so the two handlers below do the
  // sorting by type.
  try {
    std::rethrow_exception(error);
  } catch (const ReferralsPayoutApiException& e) {
    // With a status of 503 or 200 the answer is true, with 422 it is false: a 4xx means the
    // service turned the request down.
    return e.status() && (*e.status() >= 500 || *e.status() < 300);
  } catch (...) {
    return true;
  }
}

// All three settings are needed: halign places the label in its box, xalign places the text in the
// label, and justify centres the lines of a wrapped text. The same label is returned, so the call
// can wrap its creation.
Gtk::Label* payoutCentred(Gtk::Label* label) {
  label->set_halign(Gtk::ALIGN_CENTER);
  label->set_xalign(0.5f);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  return label;
}

}  // namespace

// Fills the services from the running app. The two report functions start analytics as detached
// tasks, so no flow waits for them.
PayoutRequestsScreenServices PayoutRequestsScreenServices::fromProcess() {
  AppServices& app = AppServices::current();
  PayoutRequestsScreenServices s;
  s.api = std::make_shared<ReferralsPayoutApiService>(app.accountAuthService(), std::nullopt,
                                                      std::make_shared<platform::HttpClient>());
  s.urlLauncher = app.urlLauncher();
  s.lifecycle = &platform::AppLifecycle::instance();
  s.reportRequestSubmit = [](bool eligible) { platform::spawn(AnalyticsService::payoutRequestSubmit(eligible)); };
  s.reportStripeConnectFailure = [](std::optional<std::string> code) {
    platform::spawn(AnalyticsService::payoutStripeConnectFailure(std::move(code)));
  };
  return s;
}

// --- the meter ---

PayoutThresholdMeter::PayoutThresholdMeter(double progress, double from, platform::Color tone, platform::Color track)
    : progress_(std::clamp(progress, 0.0, 1.0)),
      from_(std::clamp(from, 0.0, 1.0)),
      tone_(tone),
      track_(track),
      animation_(*this, platform::Millis(kAnimationMs)) {
  set_name(kName);
  set_size_request(-1, 16);
  // Begins at the share that was shown before, not at the new one; on_map then runs the animation
  // from here to progress_.
  animation_.setValue(from_);
  animation_.setCurve(platform::Curve::kEaseOut);
  // Each change of the animated value asks for a redraw, and on_draw reads that value again.
  repaint_ = animation_.addListener([this] { queue_draw(); });
  show();
}

// The available part of the threshold, held between 0 and 1: 2500 of 10000 gives 0.25, 15000 of
// 10000 gives 1, and a negative balance gives 0. A threshold below 1 returns 0 first, which also
// keeps a zero out of the division.
double PayoutThresholdMeter::progressOf(const PayoutBalance& balance) {
  if (balance.thresholdMinor < 1) return 0;
  const double p = static_cast<double>(balance.availableMinor) / static_cast<double>(balance.thresholdMinor);
  return std::clamp(p, 0.0, 1.0);
}

// Width of the filled part in pixels at this moment of the animation. With 0.25 of 300 pixels it
// is 75, provided kMinimumFill is not larger. A tiny share is raised to kMinimumFill so it can be
// seen, zero stays zero, and the result does not exceed the widget's width.
int PayoutThresholdMeter::fillWidth() const {
  const double p = animation_.value();
  const int width = get_allocated_width();
  if (p <= 0 || width <= 0) return 0;
  return std::min(width, std::max(kMinimumFill, static_cast<int>(std::lround(p * width))));
}

// The animation waits until the meter is on screen, where it can be seen. When the value already
// equals progress_, as after a rebuild with the same balance, nothing moves.
void PayoutThresholdMeter::on_map() {
  Gtk::DrawingArea::on_map();
  if (animation_.value() != progress_)
    animation_.animateTo(progress_, platform::Millis(kAnimationMs));
}

// Paints in layers, from back to front: the track, the filled part, the white dot, then the end
// marker. Everything is computed as if left to right.
bool PayoutThresholdMeter::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double width = get_allocated_width();
  const double height = get_allocated_height();
  // Half the width kept for the end marker. Its circle has radius 6, and the 2 pixel outline adds
  // 1 outside that, 7 in all. On a width of 300 the centre lies at 293 and the outline just
  // reaches the edge.
  const double marker = 7;
  const double barEnd = width - marker;  // the end marker sits over the bar's end
  const double y = (height - kBarHeight) / 2.0;
  const bool rtl = get_direction() == Gtk::TEXT_DIR_RTL;
  auto pill = [&](double x, double w) {
    // The radius is at most half the pill's width, so a very narrow pill becomes smaller rather
    // than having its two round ends cross.
    const double r = std::min<double>(kBarHeight / 2.0, w / 2.0);
    cr->begin_new_sub_path();
    cr->arc(x + w - r, y + r, r, -M_PI / 2, M_PI / 2);
    cr->arc(x + r, y + r, r, M_PI / 2, 3 * M_PI / 2);
    cr->close_path();
  };
  auto setColor = [&](platform::Color c) { cr->set_source_rgba(c.redF(), c.greenF(), c.blueF(), c.opacity()); };
  // Mirrors the drawing for right-to-left text: a point at x lands at width - x, so the bar fills
  // from the right and the code below needs no second case.
  if (rtl) {
    cr->translate(width, 0);
    cr->scale(-1, 1);
  }
  setColor(track_);
  pill(0, std::max(0.0, barEnd));
  cr->fill();
  const int fill = fillWidth();
  // Stops the fill at the end of the track. At a share of 1 and a width of 300, fill is 300 but
  // the bar is drawn 293 wide.
  const double shown = std::min<double>(fill, barEnd);
  if (fill > 0) {
    setColor(tone_);
    pill(0, std::max<double>(shown, kMinimumFill));
    cr->fill();
  }
  const double value = animation_.value();
  // The dot marks progress on the way; the end marker fills once it is reached.
  if (value > 0 && value < 1) {
    cr->set_source_rgba(1, 1, 1, 0.95);
    // The dot sits half a bar height inside the end of the fill, and no nearer to the start than
    // that, so it stays within the rounded end even when little is filled.
    cr->arc(std::max<double>(kBarHeight / 2.0, shown - kBarHeight / 2.0), height / 2.0, 3, 0, 2 * M_PI);
    cr->fill();
  }
  cr->arc(width - marker, height / 2.0, marker - 1, 0, 2 * M_PI);
  if (value >= 1) {
    setColor(tone_);
    cr->fill();
  } else {
    setColor(track_);
    // Keeps the circle's path after filling; a plain fill would drop it and the stroke below would
    // have nothing to draw.
    cr->fill_preserve();
    setColor(tone_);
    cr->set_line_width(2);
    cr->stroke();
  }
  return true;
}

// --- the flows ---

// The flows run detached; after every await the screen is touched only
// while it is still there.
struct PayoutRequestsScreen::Flows {
  // What a flow takes with it. The services are shared, so they outlive a screen that is destroyed
  // during a request; the screen is a bare pointer that may be used only through live().
  struct Ctx {
    std::shared_ptr<PayoutRequestsScreenServices> services;
    platform::AliveToken alive;
    PayoutRequestsScreen* screen = nullptr;
    // Returns null once the screen's token has expired. The answer holds until the next co_await,
    // so it has to be asked for again after each one.
    PayoutRequestsScreen* live() const { return alive.expired() ? nullptr : screen; }
  };

  // Reads the overview and shows it. A load that is not silent replaces the page with a spinner
  // first; a silent one leaves the page as it is until the answer comes. pollStripe decides
  // whether an amount being typed survives the new data.
  static Task<void> load(Ctx c, bool silent, bool pollStripe) {
    auto* s = c.live();
    if (!s) co_return;
    // The number of this load in order of starting. It stays in the coroutine, so later loads do
    // not change it, and it is compared with confirmingLoad_ below.
    const int number = ++s->loadsStarted_;
    if (!silent) {
      s->loading_ = true;
      s->errorText_.reset();
      s->rebuild();
    }
    std::optional<PayoutsOverview> fresh;
    bool payoutError = false;
    std::optional<std::string> code, message;
    std::optional<std::int64_t> retryAfter;
    try {
      // The error's details are copied into locals in the handler, because the exception is gone
      // once the handler ends and the text is built further down.
      PayoutsOverview read = co_await c.services->api->getPayouts();
      fresh = std::move(read);
    } catch (const ReferralsPayoutApiException& e) {
      payoutError = true;
      code = e.code();
      message = e.message();
      retryAfter = e.retryAfterSeconds();
    } catch (const std::exception&) {
      // Any other failure shows the generic load failure below.
    }
    // The screen may have been closed while the answer was on its way, so the pointer from before
    // the wait must not be used again.
    if (!(s = c.live())) co_return;
    ++s->finishedLoads_;
    const AppLocalizations& l = s->l10n();
    if (fresh) {
      s->loading_ = false;
      s->overview_ = std::move(fresh);
      // Reopens the form after a request with an unclear outcome, but only for a load that began
      // after it. If load 4 was running when the request failed, confirmingLoad_ is 5: the answer
      // to 4 may predate the payout and changes nothing, the answer to 5 opens the form.
      if (s->awaitingConfirmation_ && number >= s->confirmingLoad_) s->awaitingConfirmation_ = false;
      // A load started on return to the app must not overwrite a half-typed amount. The other
      // loads put the available balance in the field again.
      const bool keepTyped = pollStripe && !text::trim(s->amount_->text()).empty();
      if (!keepTyped) s->prefillAmount();
      s->rebuild();
      co_return;
    }
    const std::string text = payoutError
                                 ? UserFacingErrors::referralsPayout(l, code, l.payoutsLoadFailed(), message, retryAfter)
                                 : l.payoutsLoadFailed();
    // A failed silent load is reported in a snack, provided there is an overview to keep and no
    // spinner is showing. Otherwise it goes on to the error page below.
    if (silent && s->overview_ && !s->loading_) {
      // What is shown stays; a request that just went through must not vanish.
      s->snack(l.payoutsLoadFailed(), true);
      s->refreshForm();
      co_return;
    }
    s->loading_ = false;
    // Drops the old overview, so requestsPossible() is false while the error page shows.
    s->overview_.reset();
    s->errorText_ = text;
    s->rebuild();
  }

  // Sends one payout request. shown is the overview as it was at the time of sending; it is passed
  // by value because the screen's own copy may be replaced meanwhile.
  static Task<void> request(Ctx c, std::int64_t amountMinor, std::string notes, PayoutsOverview shown) {
    std::optional<PayoutRequest> created;
    std::exception_ptr failure;
    try {
      PayoutRequest made = co_await c.services->api->requestPayout(amountMinor, notes);
      created = std::move(made);
    } catch (...) {
      // The exception is kept instead of handled here, since co_await is not allowed in a handler
      // and the failure path below ends in a load.
      failure = std::current_exception();
    }
    auto* s = c.live();
    if (!s) co_return;
    // Cleared before any of the outcomes, so each refreshForm or rebuild below already sees the
    // request as finished.
    s->submitting_ = false;
    const AppLocalizations& l = s->l10n();
    if (created) {
      if (c.services->reportRequestSubmit) c.services->reportRequestSubmit(shown.balance.eligible);
      // Puts the new request into the history at once, without waiting for the service. The silent
      // load at the end then replaces this overview with the one the service gives.
      s->overview_ = shown.withPrependedRequest(*created);
      s->notes_->view().get_buffer()->set_text("");
      s->prefillAmount();
      s->rebuild();
      s->snack(l.payoutsRequestSuccess(), false);
      co_await load(c, true, false);
      co_return;
    }
    std::string text = l.payoutsRequestFailed();
    try {
      std::rethrow_exception(failure);
    } catch (const ReferralsPayoutApiException& e) {
      // A request the service refused by field is said in its words.
      if (auto fields = UserFacingErrors::serviceFieldText(e.validationErrors()))
        text = *fields;
      else
        text = UserFacingErrors::referralsPayout(l, e.code(), l.payoutsRequestFailed(), e.message(),
                                                 e.retryAfterSeconds());
    } catch (...) {
      // Any other failure keeps the generic text.
    }
    s->snack(text, true);
    // The service clearly refused, so nothing can be paid twice: the form opens again and what was
    // typed stays for another try.
    if (!payoutMayHaveArrived(failure)) {
      s->refreshForm();
      co_return;
    }
    // The service may hold the payout already: the form stays shut until a
    // load started now shows the history.
    s->awaitingConfirmation_ = true;
    // The load started below raises loadsStarted_ to exactly this number, so it is the first one
    // allowed to reopen the form. It has to be set before that load begins.
    s->confirmingLoad_ = s->loadsStarted_ + 1;
    // Shuts the form before the load starts, so no second request can be sent while the outcome of
    // the first is unclear.
    s->refreshForm();
    co_await load(c, true, false);
  }

  // Fetches the address of the Stripe page and opens it in the browser. Three things count as
  // failure and end in the same report: no address, an address payoutOpenableUrl refuses, and a
  // launcher that is missing or returns false.
  static Task<void> openStripe(Ctx c) {
    std::optional<std::string> failureCode;
    std::optional<std::string> failureText;
    std::optional<std::string> url;
    bool apiFailure = false;
    std::optional<std::string> code, message;
    std::optional<std::int64_t> retryAfter;
    try {
      std::string got = co_await c.services->api->createStripeConnectUrl();
      url = std::move(got);
    } catch (const ReferralsPayoutApiException& e) {
      apiFailure = true;
      code = e.code();
      message = e.message();
      retryAfter = e.retryAfterSeconds();
    } catch (const std::exception&) {
      // Reported below as an unknown failure.
    }
    auto* s = c.live();
    if (!s) co_return;
    bool opened = false;
    if (url && payoutOpenableUrl(*url) && c.services->urlLauncher) {
      bool launched = co_await c.services->urlLauncher->launch(*url);
      opened = launched;
      // Launching is a second wait during which the screen may go, so it is looked up again here.
      if (!(s = c.live())) co_return;
    }
    s->openingStripe_ = false;
    const AppLocalizations& l = s->l10n();
    if (!opened) {
      // A failure of the API is reported with its own code, which may be absent; every other kind
      // is reported as "unknown".
      if (c.services->reportStripeConnectFailure)
        c.services->reportStripeConnectFailure(apiFailure ? code : std::optional<std::string>("unknown"));
      s->snack(apiFailure ? UserFacingErrors::referralsPayout(l, code, l.payoutsStripeConnectFailed(), message,
                                                              retryAfter)
                          : l.payoutsStripeConnectFailed(),
               true);
    }
    // openingStripe_ is already false here, so the card gets its working button back and loses the
    // spinner, whether the page opened or not.
    s->rebuild();
  }
};

// --- the screen ---

PayoutRequestsScreen::PayoutRequestsScreen(Gtk::Widget& context, PayoutRequestsScreenServices services)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, 0),
      services_(std::make_shared<PayoutRequestsScreenServices>(std::move(services))) {
  const AppLocalizations& l = l10n();
  content_ = column(platform::spacing::kLarge);
  status_ = column(platform::spacing::kMedium);
  top_ = column(platform::spacing::kLarge);
  formPanel_ = column(platform::spacing::kMedium);
  bottom_ = column(platform::spacing::kMedium);
  // The order here is the order on the page. rebuild empties status_, top_ and bottom_, while
  // formPanel_ is just shown or hidden.
  for (auto* part : {status_, top_, formPanel_, bottom_}) content_->pack_start(*part, Gtk::PACK_SHRINK);

  // The form lives as long as the screen: a rebuild keeps what was typed.
  const bool dark = PayoutTokens::isDark(*this);
  platform::FormTextFieldFields amount;
  amount.decoration = authFieldDecoration(*this, "wallet", l.payoutsAmountLabel());
  amount.maxLength = kAmountMaxLength;
  amount.filters = {platform::input_filters::allowOnly(kPayoutAmountCharacters)};
  // A blank field and an unreadable one get different messages: "  " is reported as required,
  // "1.2.3" as invalid. The balance limits are checked later, in submit.
  amount.validator = [this](const std::string& t) -> std::optional<std::string> {
    if (text::trim(t).empty()) return l10n().requiredField();
    if (!parseAmount(t)) return l10n().payoutsInvalidAmount();
    return std::nullopt;
  };
  // Enter goes on to the notes, where Ctrl+Enter sends.
  amount.inputAction = platform::InputAction::kNext;
  amount.onSubmitted = [this] { submit(); };
  amount_ = Gtk::manage(new platform::FormTextField(std::move(amount)));
  amount_->set_name(kAmountName);
  form_.add(*amount_);
  notes_ = Gtk::manage(new SupportMessageField(l.payoutsNotesHint(), "", kNotesMaxLength, 1, kNotesMaxLines, "edit"));
  notes_->set_name(kNotesName);
  notes_->setOnSend([this] { submit(); });
  auto* fields = column(platform::spacing::kSmall);
  fields->pack_start(*amount_, Gtk::PACK_SHRINK);
  auto* notesLabel = kitTextLabel(l.payoutsNotesLabel(), kitTextStyle(13, 600, PayoutTokens::textSecondary(dark)));
  fields->pack_start(*notesLabel, Gtk::PACK_SHRINK);
  fields->pack_start(*notes_, Gtk::PACK_SHRINK);
  submitSlot_ = column(0);
  fields->pack_start(*submitSlot_, Gtk::PACK_SHRINK);
  formLine_ = kitTextLabel("", kitTextStyle(13, 600, PayoutTokens::kAttentionAmber), kFormLineName);
  // Keeps the show_all calls of rebuild from revealing this line; refreshForm alone decides
  // whether it is visible.
  formLine_->set_no_show_all(true);
  fields->pack_start(*formLine_, Gtk::PACK_SHRINK);
  auto* panel = Gtk::manage(new SettingsPanel(fields, 16));
  panel->set_name(kFormName);
  auto* formTitle = kitTextLabel(l.referralsPayoutCtaReady(), kitTextStyle(13, 700, PayoutTokens::textSecondary(dark)));
  formPanel_->pack_start(*formTitle, Gtk::PACK_SHRINK);
  formPanel_->pack_start(*panel, Gtk::PACK_SHRINK);

  // Captures a Ctx rather than the bare screen, so a pull that starts a load goes through the same
  // live() check as the other flows.
  auto* page = accountSettingsPage(*content_, l.payoutsScreenTitle(), [ctx = Flows::Ctx{services_, aliveToken(), this}] {
    return Flows::load(ctx, false, false);
  });
  pack_start(*page, Gtk::PACK_EXPAND_WIDGET);
  // Labels made once in this constructor are not touched by rebuild, so they are translated here
  // one by one; rebuild then takes care of the rest.
  followLanguage([this, page, notesLabel, formTitle] {
    const AppLocalizations& now = l10n();
    page->setTitle(now.payoutsScreenTitle());
    notesLabel->set_text(now.payoutsNotesLabel());
    formTitle->set_text(now.referralsPayoutCtaReady());
    // The decoration is copied, changed and set again, so its icon and the hint from refreshForm
    // are kept.
    auto decoration = amount_->decoration();
    decoration.label = now.payoutsAmountLabel();
    amount_->setDecoration(std::move(decoration));
    rebuild();
  });
  if (services_->lifecycle)
    listen(services_->lifecycle->resumed(), [this] {
      // A screen that is not on display skips the refresh. Otherwise coming back to the app, for
      // instance from the Stripe page, reads the state again silently and keeps a typed amount.
      if (!get_mapped()) return;
      platform::spawn(Flows::load(Flows::Ctx{services_, aliveToken(), this}, true, true));
    });
  show_all();
  reload();
}

PayoutRequestsScreen::~PayoutRequestsScreen() = default;

// Turns typed text into a positive number, or nullopt. " 12,50 " is trimmed, becomes "12.50" and
// gives 12.5. Commas become points, so "1.234,50" turns into "1.234.50", which has two points and
// is refused.
std::optional<double> PayoutRequestsScreen::parseAmount(const std::string& raw) {
  std::string t = text::trim(raw);
  std::replace(t.begin(), t.end(), ',', '.');
  if (t.empty()) return std::nullopt;
  double value = 0;
  const char* end = t.data() + t.size();
  // from_chars ignores the user's locale and expects a point, which is why commas are replaced
  // first. The fixed format takes no exponent.
  auto [ptr, ec] = std::from_chars(t.data(), end, value, std::chars_format::fixed);
  // ptr must have reached the end, so a number followed by anything else is refused rather than
  // cut short. Zero and negative values are refused as well.
  if (ec != std::errc() || ptr != end || !std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

// Whether the account may send a request: the balance is eligible, no request is pending, and
// Stripe is connected if payouts are automatic. Without an overview the answer is no. The states
// of a request in progress are checked separately by the callers.
bool PayoutRequestsScreen::requestsPossible() const {
  if (!overview_) return false;
  const auto& o = *overview_;
  return o.balance.eligible && (!o.automaticPayoutsEnabled || o.stripeConnectReady) && !o.hasPendingRequest();
}

void PayoutRequestsScreen::reload() {
  platform::spawn(Flows::load(Flows::Ctx{services_, aliveToken(), this}, false, false));
}

void PayoutRequestsScreen::snack(const std::string& text, bool error) { showScreenSnack(*this, text, error); }

// Offers the whole available balance as the amount. With nothing available the field is emptied,
// so an old figure cannot be sent by mistake.
void PayoutRequestsScreen::prefillAmount() {
  if (overview_ && overview_->balance.availableMinor > 0)
    amount_->setText(payoutMinorAsDecimal(overview_->balance.availableMinor));
  else
    amount_->setText("");
}

// Checks the form, then the balance, then the minimum, and starts the request once all pass. The
// state is tested first because Enter and Ctrl+Enter can lead here as well as the button.
void PayoutRequestsScreen::submit() {
  if (submitting_ || awaitingConfirmation_ || !requestsPossible()) return;
  if (!form_.validate()) return;
  const PayoutsOverview shown = *overview_;
  const AppLocalizations& l = l10n();
  // At most 15 characters reach here, so the value is finite and small; it is
  // still compared with the balance before it becomes minor units.
  const double value = *parseAmount(amount_->text());
  const double available = static_cast<double>(shown.balance.availableMinor);
  // Compares in minor units with half a unit to spare for rounding. With 1000 available, 10.00
  // gives 1000 and goes on, while 10.01 gives 1001, above 1000.5, and is refused.
  if (value * 100.0 >= available + 0.5) {
    snack(l.payoutsAmountExceedsBalance(), true);
    return;
  }
  const std::optional<std::int64_t> minor = payoutMajorToMinor(value);
  // Repeats the check on the exact whole number that will be sent, and also stops an amount that
  // could not be converted.
  if (!minor || *minor > shown.balance.availableMinor) {
    snack(l.payoutsAmountExceedsBalance(), true);
    return;
  }
  // An amount equal to the threshold is allowed: with a threshold of 1000, 1000 passes and 999 is
  // refused.
  if (*minor < shown.balance.thresholdMinor) {
    snack(l.payoutsAmountBelowThreshold(), true);
    return;
  }
  // Set before the flow starts, so a second press returns at the top of submit. Flows::request
  // clears it after its wait.
  submitting_ = true;
  refreshForm();
  platform::spawn(Flows::request(Flows::Ctx{services_, aliveToken(), this}, *minor, notes_->text(), shown));
}

// Ignores presses while an earlier one is still being handled. The rebuild comes before the flow,
// so the card shows its spinner at once.
void PayoutRequestsScreen::openStripeConnect() {
  if (openingStripe_) return;
  openingStripe_ = true;
  rebuild();
  platform::spawn(Flows::openStripe(Flows::Ctx{services_, aliveToken(), this}));
}

// Brings the form in line with the current state without making the fields again, so the typed
// text stays. It can run without an overview: the fields are then disabled and the hint is left as
// it was.
void PayoutRequestsScreen::refreshForm() {
  const AppLocalizations& l = l10n();
  const bool possible = requestsPossible() && !awaitingConfirmation_;
  amount_->setEnabled(possible && !submitting_);
  notes_->setEnabled(possible && !submitting_);
  if (overview_) {
    auto decoration = amount_->decoration();
    decoration.hint = overview_->balance.availableText();
    amount_->setDecoration(std::move(decoration));
  }
  platform::removeAllChildren(*submitSlot_);
  const bool active = possible && !submitting_;
  // The button is made anew each time, with an empty callback when sending is not possible at the
  // moment.
  auto* button = Gtk::manage(new SettingsPrimaryButton(
      {l.payoutsSubmitRequest(), "check", active ? std::function<void()>([this] { submit(); }) : nullptr, false}));
  button->set_name(kSubmitName);
  submitSlot_->pack_start(*button, Gtk::PACK_SHRINK);
  submitSlot_->show_all();

  std::optional<std::string> line;
  // One reason is shown at a time. If Stripe still has to be connected and a request is pending
  // too, the Stripe line wins.
  if (overview_ && overview_->automaticPayoutsEnabled && !overview_->stripeConnectReady)
    line = l.payoutsStripeConnectRequired();
  else if (overview_ && overview_->hasPendingRequest())
    line = l.payoutsPendingRequestHint();
  formLine_->set_text(line.value_or(""));
  formLine_->set_visible(line.has_value());
}

// Builds the card with the balance, the meter and its caption. overview_ must be set; rebuild
// calls this in the branch where it is. It also updates shownProgress_, so calling it affects
// where the next meter starts.
Gtk::Widget* PayoutRequestsScreen::balanceCard() {
  const AppLocalizations& l = l10n();
  const bool dark = PayoutTokens::isDark(*this);
  const PayoutBalance& b = overview_->balance;
  const platform::Color tone = b.eligible ? PayoutTokens::kSuccessGreen : PayoutTokens::kAttentionAmber;
  auto* card = column(platform::spacing::kMedium);
  auto* head = row(platform::spacing::kMedium);
  head->pack_start(*Gtk::manage(new SettingsIconBadge({"wallet", tone, std::nullopt, 40, 22})), Gtk::PACK_SHRINK);
  auto* texts = column(2);
  texts->pack_start(*kitTextLabel(l.payoutsBalanceAvailable(), kitTextStyle(13, 600, PayoutTokens::textSecondary(dark))),
                    Gtk::PACK_SHRINK);
  const TextAppearance large = kitTextStyle(26, 800, PayoutTokens::textPrimary(dark));
  auto* available = kitTextLabel(b.availableLabel.value_or("0.00"), large, kAvailableName);
  // Tabular figures: the amount does not jump when a digit changes.
  platform::setWidgetCss(*available, large.css() + " font-feature-settings: \"tnum\";");
  texts->pack_start(*available, Gtk::PACK_SHRINK);
  head->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  auto* badge = Gtk::manage(new StatusChip(b.eligible ? l.payoutsEligibleBadge() : l.payoutsNotEligibleBadge(), tone));
  badge->set_name(kBadgeName);
  badge->set_valign(Gtk::ALIGN_START);
  head->pack_end(*badge, Gtk::PACK_SHRINK);
  card->pack_start(*head, Gtk::PACK_SHRINK);

  // The threshold meter.
  card->pack_start(*kitTextLabel(l.payoutsBalanceThreshold(b.thresholdText()),
                                 kitTextStyle(13, 500, PayoutTokens::textSecondary(dark))),
                   Gtk::PACK_SHRINK);
  const double progress = PayoutThresholdMeter::progressOf(b);
  // Takes the old shownProgress_ as its starting point, so the line that overwrites it has to come
  // after. If the share goes from 0.25 to 0.4, the new meter starts at 0.25 and grows to 0.4.
  auto* meter = Gtk::manage(new PayoutThresholdMeter(progress, shownProgress_, tone,
                                                     PayoutTokens::textTertiary(dark).withOpacity(0.35)));
  shownProgress_ = progress;
  card->pack_start(*meter, Gtk::PACK_SHRINK);
  auto* under = row(platform::spacing::kSmall);
  under->pack_start(*kitTextLabel(b.availableText(), kitTextStyle(12, 700, tone)), Gtk::PACK_SHRINK);
  std::string caption;
  // What is lacking to the minimum, or 0 when it is reached: a threshold of 10000 with 7500
  // available leaves 2500.
  const std::int64_t missing = b.thresholdMinor > b.availableMinor ? b.thresholdMinor - b.availableMinor : 0;
  // Below the minimum the caption names the missing amount; an eligible balance gets the
  // confirming text. The last case is a balance that has reached the threshold but that the
  // service does not call eligible, so it shows both figures.
  if (!b.eligible && missing >= 1)
    caption = l.referralsPayoutMoreToMinimum(_formatPayoutFromMinor(missing, b.currency));
  else if (b.eligible)
    caption = l.referralsPayoutEligible(b.thresholdText());
  else
    caption = l.referralsPayoutProgress(b.availableText(), b.thresholdText());
  auto* captionLabel = kitTextLabel(caption, kitTextStyle(12, 500, PayoutTokens::textSecondary(dark)), kCaptionName);
  captionLabel->set_halign(Gtk::ALIGN_END);
  captionLabel->set_xalign(1);
  captionLabel->set_justify(Gtk::JUSTIFY_RIGHT);
  under->pack_end(*captionLabel, Gtk::PACK_EXPAND_WIDGET);
  card->pack_start(*under, Gtk::PACK_SHRINK);
  auto* panel = Gtk::manage(new SettingsPanel(card, 16));
  panel->set_name(kBalanceCardName);
  return panel;
}

// Offers to connect a Stripe account; rebuild adds it while automatic payouts are on and no
// account is ready. During openStripe the button has no callback and is disabled, and a small
// spinner stands under it.
Gtk::Widget* PayoutRequestsScreen::stripeCard() {
  const AppLocalizations& l = l10n();
  const bool dark = PayoutTokens::isDark(*this);
  auto* card = column(platform::spacing::kMedium);
  card->pack_start(*kitTextLabel(l.payoutsConnectAccountHint(), kitTextStyle(14, 500, PayoutTokens::textPrimary(dark))),
                   Gtk::PACK_SHRINK);
  auto* connect = Gtk::manage(new SettingsOutlinedButton(
      {l.payoutsConnectAccount(), "link",
       openingStripe_ ? std::function<void()>() : std::function<void()>([this] { openStripeConnect(); })}));
  connect->set_name(kConnectName);
  if (openingStripe_) connect->setEnabled(false);
  card->pack_start(*connect, Gtk::PACK_SHRINK);
  if (openingStripe_) {
    auto* spinner = Gtk::manage(new platform::Spinner());
    spinner->set_name(kConnectSpinnerName);
    spinner->set_size_request(18, 18);
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->start();
    card->pack_start(*spinner, Gtk::PACK_SHRINK);
  }
  auto* panel = Gtk::manage(new SettingsPanel(card, 16));
  panel->set_name(kStripeCardName);
  return panel;
}

// One line of the history: amount, notes and date on the left, status on the right. Notes and date
// are left out when the request has none.
Gtk::Widget* PayoutRequestsScreen::historyRow(const PayoutRequest& r) {
  const AppLocalizations& l = l10n();
  const bool dark = PayoutTokens::isDark(*this);
  auto* line = row(platform::spacing::kMedium);
  line->set_name(kHistoryRowName);
  auto* texts = column(2);
  texts->pack_start(*kitTextLabel(r.amountText(), kitTextStyle(15, 700, PayoutTokens::textPrimary(dark))),
                    Gtk::PACK_SHRINK);
  if (r.notes) {
    auto* notes = kitTextLabel(*r.notes, kitTextStyle(13, 400, PayoutTokens::textSecondary(dark)));
    // Long notes are cut after two lines with an ellipsis, so one request cannot fill the page.
    notes->set_lines(2);
    notes->set_ellipsize(Pango::ELLIPSIZE_END);
    texts->pack_start(*notes, Gtk::PACK_SHRINK);
  }
  if (r.createdAt)
    texts->pack_start(*kitTextLabel(L10nDateFormat::dateAndTime(WallTimes::toEpochMs(*r.createdAt), l.localeName()),
                                    kitTextStyle(12, 400, PayoutTokens::textSecondary(dark))),
                      Gtk::PACK_SHRINK);
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  auto* badge = Gtk::manage(new StatusChip(payoutStatusLabel(l, r.status), payoutToneOf(r.status)));
  badge->set_name(kStatusBadgeName);
  line->pack_end(*badge, Gtk::PACK_SHRINK);
  return line;
}

// Lists the requests in the order the overview holds them, with a divider between neighbours, or
// shows an icon and a text when there are none. Like balanceCard it needs overview_ to be set.
Gtk::Widget* PayoutRequestsScreen::historySection() {
  const AppLocalizations& l = l10n();
  const bool dark = PayoutTokens::isDark(*this);
  auto* body = column(platform::spacing::kMedium);
  if (overview_->requests.empty()) {
    auto* icon = Gtk::manage(new KitIcon("history", PayoutTokens::textSecondary(dark), 32));
    icon->set_halign(Gtk::ALIGN_CENTER);
    body->pack_start(*icon, Gtk::PACK_SHRINK);
    body->pack_start(*payoutCentred(kitTextLabel(l.payoutsHistoryEmpty(),
                                                 kitTextStyle(14, 500, PayoutTokens::textSecondary(dark)),
                                                 kHistoryEmptyName)),
                     Gtk::PACK_SHRINK);
  } else {
    bool first = true;
    for (const auto& r : overview_->requests) {
      if (!first) body->pack_start(*Gtk::manage(new SettingsDivider()), Gtk::PACK_SHRINK);
      first = false;
      body->pack_start(*historyRow(r), Gtk::PACK_SHRINK);
    }
  }
  auto* panel = Gtk::manage(new SettingsPanel(body, 16));
  panel->set_name(kHistoryName);
  return panel;
}

// Makes the page match the fields. Exactly one of three states is shown: the spinner while
// loading, the error with a Retry button, or the overview with the form. Change the fields first
// and call this afterwards, since it reads them all.
void PayoutRequestsScreen::rebuild() {
  if (!content_) return;
  platform::removeAllChildren(*status_);
  platform::removeAllChildren(*top_);
  platform::removeAllChildren(*bottom_);
  const AppLocalizations& l = l10n();
  const bool dark = PayoutTokens::isDark(*this);
  const bool showOverview = !loading_ && !errorText_ && overview_;
  // The form is hidden, not removed, outside the overview state, so the amount and notes typed are
  // still there when it returns.
  formPanel_->set_visible(showOverview);
  if (loading_) {
    auto* spinner = Gtk::manage(new platform::Spinner());
    spinner->set_name(kSpinnerName);
    spinner->set_size_request(32, 32);
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_margin_top(32);
    spinner->start();
    status_->pack_start(*spinner, Gtk::PACK_SHRINK);
  } else if (errorText_ || !overview_) {
    auto* banner = Gtk::manage(new SettingsInfoBanner(
        {errorText_.value_or(l.payoutsLoadFailed()), "error", PayoutTokens::kDestructiveRed}));
    banner->set_name(kErrorName);
    status_->pack_start(*banner, Gtk::PACK_SHRINK);
    auto* retry = Gtk::manage(new SettingsOutlinedButton({l.retry(), "refresh", [this] { reload(); }}));
    retry->set_name(kRetryName);
    status_->pack_start(*retry, Gtk::PACK_SHRINK);
  } else {
    top_->pack_start(*balanceCard(), Gtk::PACK_SHRINK);
    if (overview_->automaticPayoutsEnabled && !overview_->stripeConnectReady)
      top_->pack_start(*stripeCard(), Gtk::PACK_SHRINK);
    bottom_->pack_start(*kitTextLabel(l.payoutsHistoryTitle(), kitTextStyle(13, 700, PayoutTokens::textSecondary(dark))),
                        Gtk::PACK_SHRINK);
    bottom_->pack_start(*historySection(), Gtk::PACK_SHRINK);
  }
  // Runs in all three states, so the form is also disabled while it is hidden and submit has
  // nothing to act on.
  refreshForm();
  status_->show_all();
  top_->show_all();
  bottom_->show_all();
  if (showOverview) formPanel_->show_all();
}

// Returns null when the root navigator has no context yet; the caller has to expect that.
// Otherwise the screen is built with the services of the running app.
Gtk::Widget* makePayoutRequestsScreen() {
  Gtk::Widget* context = rootNavigatorKey().currentContext();
  if (!context) return nullptr;
  return Gtk::manage(new PayoutRequestsScreen(*context, PayoutRequestsScreenServices::fromProcess()));
}

}  // namespace nelvo
