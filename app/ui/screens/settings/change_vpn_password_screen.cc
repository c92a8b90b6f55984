/*
 * Lets the user replace the VPN password of one profile: three hidden-text fields are checked on
 * the spot, then handed to the changePassword function the screen was given. submit drives it all:
 * it locks the form through setBusy, runs the task, and either closes the screen with a result or
 * unlocks the form and shows the error. The error banner and the button live in two slot boxes
 * that are refilled in place, so the fields and their text outlast each attempt.
 */
#include "ui/screens/settings/change_vpn_password_screen.h"

#include <gtkmm/scrolledwindow.h>

#include "core/error_handling/user_facing_errors.h"
#include "core/themes/premium_ui_tokens.h"
#include "l10n/app_localizations.h"
#include "platform/ui/navigator.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/auth/auth_field_helpers.h"
#include "platform/ui/child_removal.h"

namespace nelvo {

namespace {

using ChangeTokens = PremiumUiTokens;

// Gives a task that ended in an exception the shape of an ordinary refusal, so submit needs one
// handler for both. The error code is what the error text is later chosen by.
PasswordOperationResult changeRaised() {
  PasswordOperationResult failed;
  failed.errorCode = "connection_failed";
  return failed;
}

}  // namespace

ChangeVpnPasswordScreen::ChangeVpnPasswordScreen(Gtk::Widget& context, VpnProfileListItem profile,
                                                 ChangePassword changePassword)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, 0),
      profile_(std::move(profile)),
      changePassword_(std::move(changePassword)) {
  const AppLocalizations& l = l10n();
  auto* body = column(platform::spacing::kLarge);
  body->set_margin_start(platform::spacing::kLarge);
  body->set_margin_end(platform::spacing::kLarge);
  body->set_margin_top(platform::spacing::kLarge);
  body->set_margin_bottom(platform::spacing::kExtraLarge);
  body->pack_start(*kitTextLabel(l.vpnPasswordProfileContext(profile_.name, profile_.username),
                                 kitTextStyle(16, 700, ChangeTokens::textPrimary(true))),
                   Gtk::PACK_SHRINK);
  body->pack_start(*kitTextLabel(l.changeVpnPasswordSubtitle(), kitTextStyle(14, 400, ChangeTokens::textSecondary(true))),
                   Gtk::PACK_SHRINK);
  body->pack_start(*Gtk::manage(new SettingsInfoBanner(
                       {l.vpnPasswordChangeForgotHint(), "warning", ChangeTokens::kAttentionAmber})),
                   Gtk::PACK_SHRINK);
  // Holds the place of the error banner. The box stays empty, and without height of its own, until
  // showError puts a banner in it.
  errorSlot_ = column(0);
  body->pack_start(*errorSlot_, Gtk::PACK_SHRINK);

  // Makes one password field and registers it with form_, so that form_.validate() in submit
  // covers it. The rule returns an error text, or nullopt when the input is fine.
  auto field = [this](const char* name, const std::string& label,
                      std::function<std::optional<std::string>(const std::string&)> rule, bool last) {
    platform::FormTextFieldFields f;
    f.decoration = authFieldDecoration(*this, "key", label);
    f.obscure = true;
    f.obscureToggle = true;
    f.obscureIcon = authObscureIcon();
    f.filters = {platform::input_filters::singleLine()};
    f.validator = std::move(rule);
    // Enter moves on from field to field; the confirmation's submits.
    if (last) f.inputAction = platform::InputAction::kDone;
    f.onSubmitted = [this] { submit(); };
    auto* w = Gtk::manage(new platform::FormTextField(std::move(f)));
    w->set_name(name);
    form_.add(*w);
    return w;
  };
  current_ = field(kCurrentName, l.currentVpnPassword(), [this](const std::string& t) -> std::optional<std::string> {
    if (t.empty()) return l10n().enterVpnPassword();
    return std::nullopt;
  }, false);
  next_ = field(kNewName, l.newVpnPassword(), [this](const std::string& t) -> std::optional<std::string> {
    // Counts characters, not bytes: seven two-byte letters take 14 bytes and are still refused,
    // while eight of them pass.
    if (g_utf8_strlen(t.c_str(), -1) < 8) return l10n().vpnPasswordMin8();
    return std::nullopt;
  }, false);
  confirm_ = field(kConfirmName, l.confirmVpnPassword(), [this](const std::string& t) -> std::optional<std::string> {
    // Reads next_ when the rule runs, not when the field is made, so the comparison uses the new
    // password as it stands at that moment.
    if (t != next_->text()) return l10n().passwordsDoNotMatch();
    return std::nullopt;
  }, true);
  auto* fields = column(platform::spacing::kMedium);
  fields->pack_start(*current_, Gtk::PACK_SHRINK);
  fields->pack_start(*next_, Gtk::PACK_SHRINK);
  fields->pack_start(*confirm_, Gtk::PACK_SHRINK);
  body->pack_start(*Gtk::manage(new SettingsPanel(fields, 16)), Gtk::PACK_SHRINK);
  submitSlot_ = column(0);
  body->pack_start(*submitSlot_, Gtk::PACK_SHRINK);

  auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->add(*body);
  PremiumSettingsScaffoldFields scaffold;
  scaffold.title = l.changeVpnPassword();
  scaffold.body = scroll;
  pack_start(*Gtk::manage(new PremiumSettingsScaffold(std::move(scaffold))), Gtk::PACK_EXPAND_WIDGET);
  // Makes the first submit button. It has to come after the three fields and submitSlot_ exist,
  // because setBusy uses them all.
  setBusy(false);
  show_all();
  current_->entry().grab_focus();
}

// Switches the form between open and locked. The button is replaced rather than changed: while
// busy the new one carries an empty callback and the busy flag, otherwise it calls submit.
void ChangeVpnPasswordScreen::setBusy(bool busy) {
  busy_ = busy;
  for (auto* f : {current_, next_, confirm_}) f->setEnabled(!busy);
  platform::removeAllChildren(*submitSlot_);
  auto* button = Gtk::manage(new SettingsPrimaryButton(
      {l10n().changeVpnPassword(), "check", busy ? std::function<void()>() : [this] { submit(); }, busy}));
  button->set_name(kSubmitName);
  submitSlot_->pack_start(*button, Gtk::PACK_SHRINK);
  submitSlot_->show_all();
}

void ChangeVpnPasswordScreen::showError(const std::optional<std::string>& text) {
  platform::removeAllChildren(*errorSlot_);
  if (text) {
    auto* banner = Gtk::manage(new SettingsInfoBanner({*text, "error", PremiumUiTokens::kDestructiveRed}));
    banner->set_name(kErrorName);
    errorSlot_->pack_start(*banner, Gtk::PACK_SHRINK);
  }
  errorSlot_->show_all();
}

// Does nothing while a change is running, when a field breaks its rule, or when no changePassword
// function was given. An old error is cleared before the new attempt starts.
void ChangeVpnPasswordScreen::submit() {
  if (busy_ || !form_.validate() || !changePassword_) return;
  setBusy(true);
  showError(std::nullopt);
  auto finished = [this](PasswordOperationResult result) {
    if (result.success) {
      // On success the form is not unlocked, so no second change can be sent while the screen
      // closes. The type of the popped value, bool or VpnPasswordChangedNotStored, tells the
      // caller which case it was.
      if (auto* navigator = platform::Navigator::maybeOf(*this)) {
        if (result.newPasswordNotStored)
          navigator->pop(VpnPasswordChangedNotStored{});
        else
          navigator->pop(true);
      }
      return;
    }
    setBusy(false);
    const AppLocalizations& l = l10n();
    showError(UserFacingErrors::auth(l, l.vpnPasswordChangeFailed(), result.message, result.errorCode,
                                     result.validationErrors, true));
  };
  // Both endings lead to finished: a returned result goes in directly, an exception by way of
  // changeRaised, so the form is unlocked after either kind of failure.
  run<PasswordOperationResult>(changePassword_(current_->text(), next_->text(), confirm_->text(), profile_.id),
                               finished, [finished](std::exception_ptr) { finished(changeRaised()); });
}

}  // namespace nelvo
