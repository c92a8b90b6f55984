/*
 * Lets the user change the stored VPN password or ask for a reset link. The constructor builds the
 * fixed parts and starts a coroutine that reads the stored username; until that ends only the
 * spinner shows. submit and forgot check the input, set a busy flag and start a coroutine in
 * Flows, which makes the request and writes the outcome back into the screen's fields. Those
 * fields are the only source for what is shown: after changing them, call rebuild, which refills
 * the variable parts. Coroutines may outlive the screen, so they reach it only through Ctx::live.
 */
#include "ui/screens/settings/shared_vpn_credentials_password_screen.h"

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include "app_services.h"
#include "core/error_handling/user_facing_errors.h"
#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/vpn/vpn_auth_coordinator.h"
#include "core/services/vpn/vpn_credentials_api_service.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/async/attempt.h"
#include "platform/async/spawn.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/auth/auth_field_helpers.h"
#include "platform/ui/child_removal.h"
#include "platform/ui/spinner.h"

namespace nelvo {

using platform::Task;
using SharedTokens = PremiumUiTokens;

namespace {

// The starting result of change and forgot. It remains when the service function is unset or its
// request raised, so both cases reach the user as a connection failure.
PasswordOperationResult sharedRequestRaised() {
  PasswordOperationResult failed;
  failed.errorCode = "connection_failed";
  return failed;
}

}  // namespace

// `store` is held by reference across the awaits, so it must outlive the task. Mind the argument
// order of saveVpnCredentials: e-mail, password, then username.
Task<void> storeSharedVpnLogin(SecureCredentialStore& store, std::string username, std::string password) {
  std::optional<std::string> email = co_await store.getUserEmail();
  if (email && !email->empty()) {
    co_await store.saveVpnCredentials(*email, std::move(password), std::move(username));
    co_return;
  }
  // Without a stored e-mail only the login is written: an empty "user_email"
  // would replace nothing with something wrong.
  CredentialChanges changes;
  // The username is trimmed before it is written, so " vpn7 " is stored as "vpn7"; the password is
  // kept exactly as typed, since spaces may belong to it. Both changes go to the backend in a
  // single apply, so they travel as a pair.
  changes.emplace_back("vpn_username", text::trim(username));
  changes.emplace_back("vpn_password", std::move(password));
  co_await store.backend().apply(std::move(changes));
}

// The store and the coordinator are captured as plain pointers, so the objects behind them must
// live as long as these functions. The API object has no other owner: the two lambdas that use it
// share it and keep it alive.
SharedVpnCredentialsServices SharedVpnCredentialsServices::fromProcess() {
  AppServices& app = AppServices::current();
  SharedVpnCredentialsServices s;
  SecureCredentialStore* store = &app.credentialStore();
  auto api = std::make_shared<VpnCredentialsApiService>();
  s.storedVpnUsername = [store] { return store->getVpnUsername(); };
  s.changePassword = [api](std::string username, std::string current, std::string next, std::string confirmation) {
    return api->changePassword(std::move(username), std::move(current), std::move(next), std::move(confirmation));
  };
  s.forgotPassword = [api](std::string username) { return api->forgotPassword(std::move(username)); };
  s.storeCredentials = [store](std::string username, std::string password) {
    return storeSharedVpnLogin(*store, std::move(username), std::move(password));
  };
  VpnAuthCoordinator* coordinator = &app.vpnAuthCoordinator();
  s.invalidateTunnel = [coordinator] { return coordinator->invalidateLocalTunnelAfterCredentialChange(std::nullopt, true); };
  return s;
}

// Static coroutines instead of member functions, so that none of them holds a hidden `this` across
// an await. Being nested and a friend, they may still write the screen's private fields.
struct SharedVpnCredentialsPasswordScreen::Flows {
  // Passed by value, so each coroutine has its own copy. The shared pointer keeps the service
  // functions alive after the screen is destroyed. Call live() again after every co_await and use
  // its result, never `screen` directly: a pointer obtained before a wait may be stale after it.
  struct Ctx {
    std::shared_ptr<SharedVpnCredentialsServices> services;
    platform::AliveToken alive;
    SharedVpnCredentialsPasswordScreen* screen = nullptr;
    SharedVpnCredentialsPasswordScreen* live() const { return alive.expired() ? nullptr : screen; }
  };

  // A failed read, a missing name and a blank one all end the same way: storedUsername_ stays
  // unset and the form still appears. For example "  " trims to "" and is ignored, while " vpn7 "
  // becomes "vpn7". submit and forgot then report the missing username.
  static Task<void> start(Ctx c) {
    std::optional<std::string> stored;
    if (c.services->storedVpnUsername) {
      auto outcome = co_await platform::attempt(c.services->storedVpnUsername());
      if (outcome) stored = std::move(outcome.value());
    }
    auto* s = c.live();
    if (!s) co_return;
    const std::string trimmed = text::trim(stored.value_or(""));
    if (!trimmed.empty()) s->storedUsername_ = trimmed;
    s->loading_ = false;
    s->rebuild();
  }

  // Works on copies of the texts taken at submit time, so edits made during the request change
  // neither what is sent nor what is stored.
  static Task<void> change(Ctx c, std::string username, std::string current, std::string next,
                           std::string confirmation) {
    PasswordOperationResult result = sharedRequestRaised();
    if (c.services->changePassword) {
      // Username and new password are copied into the call, not moved, because they are needed
      // again below to store the accepted login.
      auto outcome = co_await platform::attempt(c.services->changePassword(username, current, next, confirmation));
      if (outcome) result = std::move(outcome.value());
    }
    if (result.success) {
      // This device follows the change whether or not the screen is still there.
      if (c.services->storeCredentials) co_await c.services->storeCredentials(username, next);
      // Comes after the store has been written, so that a session set up from here on finds the
      // new password.
      if (c.services->invalidateTunnel) co_await c.services->invalidateTunnel();
    }
    // From here on only the display is concerned, so a closed screen can end the coroutine.
    auto* s = c.live();
    if (!s) co_return;
    s->busy_ = false;
    const AppLocalizations& l = s->l10n();
    if (result.success) {
      s->successText_ = l.vpnCredentialsChangeSuccess();
      // Emptied so the passwords do not stay in the form. The validators refuse an empty field, so
      // the validation state is cleared as well; otherwise a successful change could sit beside a
      // "required" message. After a failure the fields keep their text for another try.
      for (auto* f : {s->current_, s->next_, s->confirm_}) {
        f->setText("");
        f->clearValidation();
      }
    } else {
      s->errorText_ = UserFacingErrors::auth(l, l.vpnCredentialsChangeFailed(), result.message, result.errorCode);
    }
    s->rebuild();
  }

  // Same shape as change, but with its own busy flag and without touching the stored login: asking
  // for a reset link does not alter the password on this device.
  static Task<void> forgot(Ctx c, std::string username) {
    PasswordOperationResult result = sharedRequestRaised();
    if (c.services->forgotPassword) {
      auto outcome = co_await platform::attempt(c.services->forgotPassword(username));
      if (outcome) result = std::move(outcome.value());
    }
    auto* s = c.live();
    if (!s) co_return;
    s->forgotBusy_ = false;
    const AppLocalizations& l = s->l10n();
    if (result.success)
      s->successText_ = l.vpnCredentialsForgotSent();
    else
      s->errorText_ = UserFacingErrors::auth(l, l.vpnCredentialsForgotFailed(), result.message, result.errorCode);
    s->rebuild();
  }
};

// Builds the permanent widgets once. The text fields belong to these, so a rebuild does not lose
// what was typed; what depends on state goes into the four slots, which start empty.
SharedVpnCredentialsPasswordScreen::SharedVpnCredentialsPasswordScreen(Gtk::Widget& context,
                                                                       SharedVpnCredentialsServices services)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, 0),
      services_(std::make_shared<SharedVpnCredentialsServices>(std::move(services))) {
  const AppLocalizations& l = l10n();
  auto* spinner = Gtk::manage(new platform::Spinner());
  spinner->set_name(kSpinnerName);
  spinner->set_size_request(32, 32);
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_valign(Gtk::ALIGN_CENTER);
  spinner->start();
  spinner_ = spinner;

  auto* body = column(platform::spacing::kLarge);
  body->set_margin_start(platform::spacing::kLarge);
  body->set_margin_end(platform::spacing::kLarge);
  body->set_margin_top(platform::spacing::kLarge);
  body->set_margin_bottom(platform::spacing::kExtraLarge);
  body->pack_start(*Gtk::manage(new SettingsInfoBanner({l.vpnCredentialsPasswordHint(), "info", SharedTokens::kAttentionAmber})),
                   Gtk::PACK_SHRINK);
  usernameSlot_ = column(0);
  bannerSlot_ = column(platform::spacing::kMedium);
  body->pack_start(*usernameSlot_, Gtk::PACK_SHRINK);
  body->pack_start(*bannerSlot_, Gtk::PACK_SHRINK);

  // Makes one password field and adds it to form_, which is what makes submit check it. A field
  // created without this helper would be skipped by validate.
  auto field = [this](const char* name, const std::string& label, bool toggle,
                      std::function<std::optional<std::string>(const std::string&)> rule) {
    platform::FormTextFieldFields f;
    f.decoration = authFieldDecoration(*this, "key", label);
    f.obscure = true;
    f.obscureToggle = toggle;
    f.obscureIcon = authObscureIcon();
    f.filters = {platform::input_filters::singleLine()};
    f.validator = std::move(rule);
    // Enter moves on from field to field and submits from the last.
    f.onSubmitted = [this] { submit(); };
    auto* w = Gtk::manage(new platform::FormTextField(std::move(f)));
    w->set_name(name);
    form_.add(*w);
    return w;
  };
  current_ = field(kCurrentName, l.currentPassword(), true, [this](const std::string& t) -> std::optional<std::string> {
    if (t.empty()) return l10n().requiredField();
    return std::nullopt;
  });
  next_ = field(kNewName, l.newVpnPassword(), true, [this](const std::string& t) -> std::optional<std::string> {
    if (t.empty()) return l10n().requiredField();
    // Counts characters, not bytes: "pässwor" has 7 characters but 8 bytes in UTF-8, and is
    // rightly refused as too short. The -1 means the text is read up to its terminating zero.
    if (g_utf8_strlen(t.c_str(), -1) < 8) return l10n().vpnProfilesPasswordMinLength();
    return std::nullopt;
  });
  // Reads next_ at validation time, so it compares with the current text of that field. Two empty
  // fields match here, but the rule on next_ already refuses an empty password.
  confirm_ = field(kConfirmName, l.confirmPassword(), false, [this](const std::string& t) -> std::optional<std::string> {
    if (t != next_->text()) return l10n().passwordsDoNotMatch();
    return std::nullopt;
  });
  auto* form = column(platform::spacing::kMedium);
  form->pack_start(*current_, Gtk::PACK_SHRINK);
  form->pack_start(*next_, Gtk::PACK_SHRINK);
  form->pack_start(*confirm_, Gtk::PACK_SHRINK);
  changeSlot_ = column(0);
  form->pack_start(*changeSlot_, Gtk::PACK_SHRINK);
  body->pack_start(*Gtk::manage(new SettingsPanel(form, 16)), Gtk::PACK_SHRINK);
  forgotSlot_ = column(platform::spacing::kSmall);
  body->pack_start(*forgotSlot_, Gtk::PACK_SHRINK);
  auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
  // No horizontal scrolling: the content has to fit the width, and only the height may overflow.
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->add(*body);
  main_ = scroll;

  // Spinner and form share one box, both set to expand; rebuild shows exactly one of them, which
  // then fills the space.
  auto* stack = column(0);
  stack->pack_start(*spinner_, Gtk::PACK_EXPAND_WIDGET);
  stack->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  PremiumSettingsScaffoldFields scaffold;
  scaffold.title = l.vpnCredentialsPasswordTitle();
  scaffold.body = stack;
  pack_start(*Gtk::manage(new PremiumSettingsScaffold(std::move(scaffold))), Gtk::PACK_EXPAND_WIDGET);
  // show_all makes the spinner and the form visible together, so rebuild has to follow it to hide
  // the form while loading. The load starts last, when every pointer that rebuild uses has been
  // set.
  show_all();
  rebuild();
  platform::spawn(Flows::start(Flows::Ctx{services_, aliveToken(), this}));
}

// Reached from the button and from Enter in a field, so the busy check must be here too; disabling
// the button alone would let Enter send a second request.
void SharedVpnCredentialsPasswordScreen::submit() {
  if (busy_ || !form_.validate()) return;
  if (!storedUsername_) {
    errorText_ = l10n().vpnCredentialsUsernameMissing();
    rebuild();
    return;
  }
  // Set before the spawn because the coroutine clears it at its end. Old messages go at the same
  // time, so a banner from an earlier attempt does not stand beside the running one.
  busy_ = true;
  errorText_.reset();
  successText_.reset();
  rebuild();
  platform::spawn(Flows::change(Flows::Ctx{services_, aliveToken(), this}, *storedUsername_, current_->text(),
                                next_->text(), confirm_->text()));
}

// Needs only the stored username, so the form is not validated and the password fields may be
// empty. It checks forgotBusy_ and not busy_, which means a reset request can run alongside a
// password change.
void SharedVpnCredentialsPasswordScreen::forgot() {
  if (forgotBusy_) return;
  if (!storedUsername_) {
    errorText_ = l10n().vpnCredentialsUsernameMissing();
    rebuild();
    return;
  }
  forgotBusy_ = true;
  errorText_.reset();
  successText_.reset();
  rebuild();
  platform::spawn(Flows::forgot(Flows::Ctx{services_, aliveToken(), this}, *storedUsername_));
}

// Derives the whole variable display from the fields, so it can be called at any time after
// construction and gives the same picture for the same state. Slots are emptied before they are
// filled; without that each call would add another copy.
void SharedVpnCredentialsPasswordScreen::rebuild() {
  const AppLocalizations& l = l10n();
  spinner_->set_visible(loading_);
  main_->set_visible(!loading_);
  auto clear = [](Gtk::Box* slot) {
    platform::removeAllChildren(*slot);
  };
  clear(usernameSlot_);
  if (storedUsername_) {
    auto* panel = column(platform::spacing::kSmall);
    panel->pack_start(*kitTextLabel(l.vpnUsername(), kitTextStyle(13, 600, SharedTokens::textSecondary(true))),
                      Gtk::PACK_SHRINK);
    panel->pack_start(*kitTextLabel(*storedUsername_, kitTextStyle(16, 700, SharedTokens::textPrimary(true))),
                      Gtk::PACK_SHRINK);
    auto* wrap = Gtk::manage(new SettingsPanel(panel, 16));
    wrap->set_name(kUsernamePanelName);
    usernameSlot_->pack_start(*wrap, Gtk::PACK_SHRINK);
  }
  // Both banners can be present: if a change succeeds while a reset request running beside it
  // fails, successText_ and errorText_ are both set.
  clear(bannerSlot_);
  if (errorText_) {
    auto* banner = Gtk::manage(new SettingsInfoBanner({*errorText_, "error", SharedTokens::kDestructiveRed}));
    banner->set_name(kErrorName);
    bannerSlot_->pack_start(*banner, Gtk::PACK_SHRINK);
  }
  if (successText_) {
    auto* banner = Gtk::manage(new SettingsInfoBanner({*successText_, "check_circle", SharedTokens::kSuccessGreen}));
    banner->set_name(kSuccessName);
    bannerSlot_->pack_start(*banner, Gtk::PACK_SHRINK);
  }
  clear(changeSlot_);
  // The button is made anew each time, so its state follows busy_. While busy it gets an empty
  // function instead of the submit handler.
  auto* change = Gtk::manage(new SettingsPrimaryButton(
      {l.vpnCredentialsChangePassword(), "check", busy_ ? std::function<void()>() : [this] { submit(); }, busy_}));
  change->set_name(kChangeName);
  change->set_margin_top(platform::spacing::kSmall);
  changeSlot_->pack_start(*change, Gtk::PACK_SHRINK);
  clear(forgotSlot_);
  auto* forgotButton = Gtk::manage(new SettingsOutlinedButton(
      {l.vpnCredentialsForgotPassword(), "mail", forgotBusy_ ? std::function<void()>() : [this] { forgot(); },
       std::nullopt, false, std::nullopt}));
  forgotButton->set_name(kForgotName);
  forgotSlot_->pack_start(*forgotButton, Gtk::PACK_SHRINK);
  // This spinner exists only while the reset request runs; the next rebuild after it drops the
  // widget with the rest of the slot.
  if (forgotBusy_) {
    auto* small = Gtk::manage(new platform::Spinner());
    small->set_name(kForgotSpinnerName);
    small->set_size_request(18, 18);
    small->set_halign(Gtk::ALIGN_CENTER);
    small->start();
    forgotSlot_->pack_start(*small, Gtk::PACK_SHRINK);
  }
  // Newly created GTK 3 widgets are hidden until shown. Only the slots are shown here: show_all on
  // the whole screen would bring back whichever of spinner and form was just hidden.
  usernameSlot_->show_all();
  bannerSlot_->show_all();
  changeSlot_->show_all();
  forgotSlot_->show_all();
}

// Returns null when the root navigator has no context yet, so callers must check. Otherwise the
// widget is managed: the container it is added to takes ownership.
Gtk::Widget* makeSharedVpnCredentialsPasswordScreen() {
  Gtk::Widget* context = rootNavigatorKey().currentContext();
  if (!context) return nullptr;
  return Gtk::manage(new SharedVpnCredentialsPasswordScreen(*context, SharedVpnCredentialsServices::fromProcess()));
}

}  // namespace nelvo
