/*
 * Draws and drives the page on which a signed-in user resets or changes the VPN password of the
 * primary profile. Work that waits on the service runs in the coroutines of Flows, which write
 * their results into the screen's fields and then call rebuild() to draw the page from those
 * fields. The screen can be destroyed while a coroutine is suspended, so a flow asks its Ctx for
 * the screen again after a wait before touching it. The constructor starts the first load; a reset
 * whose new password was shown ends in another load, while a password change only redraws.
 */
#include "ui/screens/settings/vpn_password_settings_screen.h"

#include <any>

#include "app_services.h"
#include "core/error_handling/user_facing_errors.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_state_store.h"
#include "core/themes/premium_ui_tokens.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/async/attempt.h"
#include "platform/async/spawn.h"
#include "platform/ui/navigator.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/settings/change_vpn_password_screen.h"
#include "ui/screens/settings/vpn_profile_form_sheet.h"
#include "ui/screens/settings/account_settings_page.h"

namespace nelvo {

using platform::Task;
using PasswordTokens = PremiumUiTokens;

// The auth state and the password service are held as raw pointers, so the result must not be used
// after the AppServices objects behind them are gone. The account service is shared instead and
// lives at least as long as the lambda that captured it.
VpnPasswordScreenServices VpnPasswordScreenServices::fromProcess() {
  AppServices& app = AppServices::current();
  VpnPasswordScreenServices s;
  s.api = VpnProfilesApiService::withAccountToken(AppServices::current().accountAuthService());
  s.authState = &app.authState();
  std::shared_ptr<AccountAuthService> account = app.accountAuthService();
  // The lambda is a plain function, not a coroutine. It passes the pointer by value to
  // fetchTunnelAuthOf(), whose frame then owns a copy, so the running task does not depend on the
  // closure staying alive.
  s.fetchTunnelAuth = [account]() -> Task<TunnelAuthFetch> { return fetchTunnelAuthOf(account); };
  VpnPasswordService* passwords = &app.vpnPasswordService();
  s.resetPrimaryPassword = [passwords] { return passwords->resetPrimaryPassword(); };
  s.changePassword = [passwords](std::string current, std::string next, std::string confirmation,
                                 std::optional<std::int64_t> id) {
    return passwords->changePassword(std::move(current), std::move(next), std::move(confirmation), id);
  };
  return s;
}

// Ends in one of two shapes: error set and tunnelAuth empty, or error empty and tunnelAuth copied
// as it came, which may itself be none. A null account counts as not authenticated and sends no
// request.
Task<TunnelAuthFetch> fetchTunnelAuthOf(std::shared_ptr<AccountAuthService> account) {
  TunnelAuthFetch out;
  if (!account) {
    out.error = ApiError::notAuthenticated();
    co_return out;
  }
  auto outcome = co_await platform::attempt(account->fetchMeResult());
  if (!outcome) {
    out.error = ApiError::connectionFailed();
    co_return out;
  }
  AccountMeResult result = std::move(outcome.value());
  if (!result.me) {
    // An answer without an account passes on its own error; if it has none, a malformed-answer
    // error takes its place, so the caller never sees both members empty because of a bad answer.
    out.error = result.error.value_or(ApiError::connectionFailed(ApiErrorKind::malformed));
    co_return out;
  }
  out.tunnelAuth = result.me->vpn.tunnelAuth;
  co_return out;
}

namespace {

// Of two reasons for a load that fell short, the one the page names: signing
// in first, then the service out of reach, then a failed answer.
ApiLoadFailure firstToFix(std::optional<ApiLoadFailure> a, ApiLoadFailure b) {
  if (!a) return b;
  auto rank = [](ApiLoadFailure f) {
    switch (f) {
      case ApiLoadFailure::notSignedIn: return 0;
      case ApiLoadFailure::unreachable: return 1;
      case ApiLoadFailure::failed: return 2;
    }
    // A value that matches no case ranks with failed, behind the other two.
    return 2;
  };
  // The lower rank wins. With a = failed (2) and b = notSignedIn (0), 0 < 2 picks b; on equal
  // ranks the test is false and a stays.
  return rank(b) < rank(*a) ? b : *a;
}

}  // namespace

// The flows are static and take Ctx by value, so a coroutine frame holds its own services pointer
// and alive token instead of a hidden this that could dangle.
struct VpnPasswordSettingsScreen::Flows {
  struct Ctx {
    // Shared with the screen, so the callbacks stay valid for a request still running after the
    // screen has closed.
    std::shared_ptr<VpnPasswordScreenServices> services;
    platform::AliveToken alive;
    VpnPasswordSettingsScreen* screen = nullptr;
    // The pointer it gives is good only until the next co_await; after that it must be asked for
    // again.
    VpnPasswordSettingsScreen* live() const { return alive.expired() ? nullptr : screen; }
  };

  // The two requests run one after the other, and the second is sent even when the first failed,
  // so that half a result can still be shown. Their answers reach the screen only after both have
  // ended.
  static Task<void> load(Ctx c) {
    auto* s = c.live();
    if (!s) co_return;
    s->loading_ = true;
    s->loadFailure_.reset();
    s->rebuild();
    // A request that raised (neither should) counts as one that found the
    // service out of reach, so the load always ends.
    TunnelAuthFetch me;
    // Stands when there is no fetch function. A finished fetch replaces the whole struct, this
    // error included.
    me.error = ApiError::notAuthenticated();
    if (c.services->fetchTunnelAuth) {
      auto fetched = co_await platform::attempt(c.services->fetchTunnelAuth());
      if (fetched) {
        me = std::move(fetched.value());
      } else {
        me.error = ApiError::connectionFailed();
      }
    }
    VpnProfilesListResult list;
    list.error = ApiError::notAuthenticated();
    if (c.services->api) {
      auto listed = co_await platform::attempt(c.services->api->listProfiles());
      if (listed) {
        list = std::move(listed.value());
      } else {
        list.error = ApiError::connectionFailed();
      }
    }
    if (!(s = c.live())) co_return;
    // A failed list empties the profiles instead of keeping those of an earlier load, so primary_
    // below depends on this answer alone.
    s->profiles_ = list.list ? list.list->profiles : std::vector<VpnProfileListItem>{};
    s->primary_.reset();
    for (const auto& p : s->profiles_)
      if (p.isPrimary) {
        s->primary_ = p;
        break;
      }
    // With no profile marked primary, the first one stands in. Two unmarked profiles with ids 7
    // and 9 give id 7, and rebuild() then leaves out the primary subtitle because isPrimary is
    // false.
    if (!s->primary_ && !s->profiles_.empty()) s->primary_ = s->profiles_.front();
    VpnPasswordManagementContext context;
    // The context starts out fresh, so a failed account answer leaves its tunnel-auth part at the
    // default rather than at an older value.
    if (!me.error && me.tunnelAuth) context.tunnelAuth = *me.tunnelAuth;
    if (s->primary_) context.primaryProfileId = s->primary_->id;
    s->context_ = context;
    s->loading_ = false;
    // What came is shown; what did not is named above it, with Retry where
    // trying again can help.
    std::optional<ApiLoadFailure> failure;
    // The account failure goes in first and the list failure is weighed against it. Account
    // unreachable and list not signed in ends as not signed in; with both answers present the
    // optional stays empty and clears the banner.
    if (me.error) failure = firstToFix(failure, apiLoadFailureOf(*me.error));
    if (!list.list) failure = firstToFix(failure, list.failure());
    s->loadFailure_ = failure;
    s->rebuild();
  }

  // Nothing reloads after a change; only a change the service made but this
  // device could not store is told, until the next change.
  static Task<void> change(Ctx c, platform::Navigator* navigator, platform::PageRoute route) {
    std::any closed = co_await navigator->push(std::move(route));
    auto* s = c.live();
    if (!s) co_return;
    // The closing value has three readings: changed but not stored, true for changed and stored,
    // and anything else for no change. The last returns early and leaves an earlier not-stored
    // notice standing.
    const bool notStored = std::any_cast<VpnPasswordChangedNotStored>(&closed) != nullptr;
    // The pointer form of any_cast gives null for another type, so the value form, which would
    // throw then, runs only when a bool is inside.
    const bool stored = std::any_cast<bool>(&closed) && std::any_cast<bool>(closed);
    if (!notStored && !stored) co_return;
    s->changedNotStored_ = notStored;
    s->rebuild();
  }

  // Two service steps, reset and then reveal, with busy_ held across both. Each way out that still
  // has a live screen clears busy_ before it redraws, or the button would stay disabled.
  static Task<void> reset(Ctx c) {
    auto* s = c.live();
    // Tested here as well as in startReset(). No co_await lies between this test and setting the
    // flag, so two flows cannot both get past it.
    if (!s || s->busy_) co_return;
    s->busy_ = true;
    s->operationError_.reset();
    s->rebuild();
    // Copied before the first wait, because a load that ends meanwhile replaces primary_; the
    // reveal and the sheet use the profile shown when the reset began.
    const std::optional<VpnProfileListItem> primary = s->primary_;
    PasswordOperationResult result;
    if (c.services->resetPrimaryPassword) {
      auto outcome = co_await platform::attempt(c.services->resetPrimaryPassword());
      if (outcome) result = std::move(outcome.value());
      else result.errorCode = "connection_failed";
    }
    if (!(s = c.live())) co_return;
    const AppLocalizations& l = s->l10n();
    if (!result.success) {
      s->busy_ = false;
      s->operationError_ = UserFacingErrors::vpnProfileUpdate(l, result.errorCode, l.vpnPasswordResetFailed(),
                                                              result.httpStatus, result.message);
      s->rebuild();
      co_return;
    }
    // The reset itself succeeded, but without a profile there is no id to reveal, so the user gets
    // the reveal failure text.
    if (!primary) {
      s->busy_ = false;
      s->operationError_ = l.vpnProfilesRevealFailed();
      s->rebuild();
      co_return;
    }
    auto revealed = co_await platform::attempt(c.services->api->revealPassword(primary->id));
    VpnProfileRevealResult reveal;
    if (revealed) reveal = std::move(revealed.value());
    else reveal.errorCode = "connection_failed";
    if (!(s = c.live())) co_return;
    s->busy_ = false;
    // An empty password counts as a failed reveal even when success is set, as the sheet would
    // have nothing to show.
    if (reveal.success && !reveal.password.empty()) {
      // Redraws first so the page behind the sheet is no longer busy.
      s->rebuild();
      const std::string username = reveal.username.empty() ? primary->username : reveal.username;
      co_await showVpnProfileCredentialsRevealSheet(*s, primary->name, reveal.password, username);
      // Reached once the sheet is closed. The screen may have gone in the meantime, so it is asked
      // for again before the reload.
      if ((s = c.live())) co_await load(c);
      co_return;
    }
    // Fetched anew after the wait instead of reusing l, which was taken before it.
    const AppLocalizations& l2 = s->l10n();
    s->operationError_ = UserFacingErrors::vpnProfileUpdate(l2, reveal.errorCode, l2.vpnProfilesRevealFailed(),
                                                            reveal.statusCode, reveal.message);
    s->rebuild();
  }
};

// The column has to exist before the listeners are attached, since rebuild() returns at once
// without it. loading_ starts as true, and the load at the end does the first drawing.
VpnPasswordSettingsScreen::VpnPasswordSettingsScreen(Gtk::Widget& context, VpnPasswordScreenServices services)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, 0),
      services_(std::make_shared<VpnPasswordScreenServices>(std::move(services))) {
  content_ = column(platform::spacing::kLarge);
  auto* page = accountSettingsPage(*content_, l10n().manageVpnPassword(),
                                   [ctx = Flows::Ctx{services_, aliveToken(), this}] { return Flows::load(ctx); });
  pack_start(*page, Gtk::PACK_EXPAND_WIDGET);
  followLanguage([this, page] {
    page->setTitle(l10n().manageVpnPassword());
    rebuild();
  });
  // A change of the sign-in state redraws the page but does not load it again.
  if (services_->authState) listen(*services_->authState, [this] { rebuild(); });
  show_all();
  load();
}

void VpnPasswordSettingsScreen::load() { platform::spawn(Flows::load(Flows::Ctx{services_, aliveToken(), this})); }

void VpnPasswordSettingsScreen::startReset() {
  if (busy_) return;
  platform::spawn(Flows::reset(Flows::Ctx{services_, aliveToken(), this}));
}

// Without a known profile or a navigator above this widget the tap does nothing. Profile and
// callback are copied because the route builder may run after the fields have changed.
void VpnPasswordSettingsScreen::openChangePassword() {
  if (!primary_) return;
  auto* navigator = platform::Navigator::maybeOf(*this);
  if (!navigator) return;
  VpnProfileListItem profile = *primary_;
  auto change = services_->changePassword;
  Gtk::Widget* context = this;
  platform::AliveToken alive = aliveToken();
  auto builder = [profile, change, context, alive]() -> Gtk::Widget* {
    // If this screen is gone when the route is built, the stored pointer must not be used; the
    // root navigator's context takes its place, and without that the builder gives null.
    Gtk::Widget* where = alive.expired() ? rootNavigatorKey().currentContext() : context;
    if (!where) return nullptr;
    return Gtk::manage(new ChangeVpnPasswordScreen(*where, profile, change));
  };
  platform::spawn(Flows::change(Flows::Ctx{services_, aliveToken(), this}, navigator,
                                platform::namedPageRoute(builder, ChangeVpnPasswordScreen::kRouteName)));
}

// Draws from the fields alone, so a change to one of them shows only after a call here.
void VpnPasswordSettingsScreen::rebuild() {
  if (!content_) return;
  const AppLocalizations& l = l10n();
  const bool signedIn = services_->authState && services_->authState->accountSignedIn();
  // When the prologue returns false, the page ends with what the prologue put into the column, and
  // none of the sections below are added.
  if (!accountSettingsPrologue(*content_, signedIn, loading_, l.changeVpnPasswordRequiresSanctum(),
                               PasswordTokens::kAttentionAmber, kSignInBannerName, kSpinnerName)) {
    content_->show_all();
    return;
  }
  auto add = [this](Gtk::Widget* w, const char* name = nullptr) {
    if (name) w->set_name(name);
    content_->pack_start(*w, Gtk::PACK_SHRINK);
  };
  if (changedNotStored_)
    add(Gtk::manage(new SettingsInfoBanner({l.vpnPasswordChangedNotStored(), "warning", PasswordTokens::kAttentionAmber})),
        kNotStoredName);
  // The failure banner does not end the drawing; whichever answer did come is still shown below
  // it.
  if (loadFailure_)
    addAccountLoadFailure(*content_, l, *loadFailure_, l.vpnProfilesSignInRequired(), l.vpnPasswordLoadFailed(),
                          [this] { reload(); }, kLoadErrorName, kRetryName);
  if (primary_) {
    auto* panel = column(platform::spacing::kSmall);
    panel->pack_start(*kitTextLabel(l.vpnPasswordProfileContext(primary_->name, primary_->username),
                                    kitTextStyle(16, 700, PasswordTokens::textPrimary(true))),
                      Gtk::PACK_SHRINK);
    if (primary_->isPrimary)
      panel->pack_start(*kitTextLabel(l.vpnProfilePrimarySubtitle(primary_->username),
                                      kitTextStyle(13, 400, PasswordTokens::textSecondary(true))),
                        Gtk::PACK_SHRINK);
    add(Gtk::manage(new SettingsPanel(panel, 16)), kProfileName);
  }
  if (profiles_.size() >= 2) add(Gtk::manage(new SettingsInfoBanner({l.vpnPasswordMultipleProfilesHint(), "info", std::nullopt})), kMultipleName);
  if (context_.prefersResetOverChange())
    add(Gtk::manage(new SettingsInfoBanner({l.vpnPasswordResetRecommended(), "lightbulb", PasswordTokens::kSuccessGreen})),
        kRecommendName);
  auto* resetBox = column(platform::spacing::kMedium);
  resetBox->pack_start(*kitTextLabel(l.vpnPasswordResetExplain(), kitTextStyle(14, 400, PasswordTokens::textSecondary(true))),
                       Gtk::PACK_SHRINK);
  // While busy the button gets an empty callback, so a tap cannot start a second reset.
  auto* resetButton = Gtk::manage(new SettingsPrimaryButton(
      {l.resetVpnPassword(), "refresh", busy_ ? std::function<void()>() : [this] { startReset(); }, busy_}));
  resetButton->set_name(kResetName);
  resetBox->pack_start(*resetButton, Gtk::PACK_SHRINK);
  // Stays through reloads and language changes until the next reset clears it.
  if (operationError_) {
    auto* error = Gtk::manage(new SettingsInfoBanner({*operationError_, "error", PasswordTokens::kDestructiveRed}));
    error->set_name(kOperationErrorName);
    resetBox->pack_start(*error, Gtk::PACK_SHRINK);
  }
  std::vector<Gtk::Widget*> resetRows{resetBox};
  resetBox->set_margin_start(16);
  resetBox->set_margin_end(16);
  resetBox->set_margin_top(12);
  resetBox->set_margin_bottom(12);
  add(Gtk::manage(new SettingsSection(l.resetVpnPassword(), resetRows)));

  // Changes only the wording and the explanation. The row is offered and opens the change screen
  // in both cases.
  const bool canChange = context_.canChangeWithCurrentPassword();
  std::vector<Gtk::Widget*> rows;
  if (canChange) {
    auto* explain = kitTextLabel(l.vpnPasswordChangeExplain(), kitTextStyle(14, 400, PasswordTokens::textSecondary(true)));
    explain->set_margin_start(16);
    explain->set_margin_end(16);
    explain->set_margin_top(12);
    explain->set_margin_bottom(12);
    rows.push_back(explain);
  }
  SettingsRowFields row;
  row.icon = "key";
  row.title = canChange ? l.changeVpnPassword() : l.vpnPasswordChangeKnowCurrent();
  row.subtitle = canChange && primary_ ? l.vpnPasswordProfileContext(primary_->name, primary_->username)
                                       : l.changeVpnPasswordRowSubtitle();
  row.onTap = [this] { openChangePassword(); };
  auto* changeRow = Gtk::manage(new SettingsRow(std::move(row)));
  changeRow->set_name(kChangeRowName);
  rows.push_back(changeRow);
  add(Gtk::manage(new SettingsSection(canChange ? l.changeVpnPassword() : l.vpnPasswordChangeKnowCurrent(), rows)),
      kChangeSectionName);
  content_->show_all();
}

// Gives null when the root navigator has no context, so the caller must check. Otherwise the
// widget is managed and belongs to the container it is put in.
Gtk::Widget* makeVpnPasswordSettingsScreen() {
  Gtk::Widget* context = rootNavigatorKey().currentContext();
  if (!context) return nullptr;
  return Gtk::manage(new VpnPasswordSettingsScreen(*context, VpnPasswordScreenServices::fromProcess()));
}

}  // namespace nelvo
