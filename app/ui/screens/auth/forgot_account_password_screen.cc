/*
 * Shows the page that requests a password reset link by e-mail. submit() validates the address and
 * sends the request, applyResult() turns the answer into sent_ or refusal_, and refresh() redraws
 * the page from those fields. The slots are boxes made once in the constructor and refilled by
 * refresh(), while the e-mail field itself is kept, so typed text survives a redraw or a change of
 * language. showForgotPasswordSheet() is the way in for other screens and puts the page on their
 * navigator.
 */
#include "ui/screens/auth/forgot_account_password_screen.h"

#include "app_services.h"
#include "core/services/account/account_auth_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "platform/ui/navigator.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/auth/auth_field_helpers.h"
#include "ui/screens/auth/auth_screen_layout.h"

namespace nelvo {

namespace {

// The address is taken by value so that the coroutine owns it while the request is under way.
platform::Task<AccountAuthResult> requestResetLink(std::string email) {
  AccountAuthResult result = co_await (*AppServices::current().accountAuthService()).forgotPassword(std::move(email));
  co_return result;
}

// A task that ends at once with an empty value, for the caller that has no navigator to push on.
platform::Task<std::any> nothingPushed() { co_return std::any{}; }

}  // namespace

ForgotAccountPasswordScreen::ForgotAccountPasswordScreen() : Screen(kName) {
  email_ = named(Gtk::manage(new platform::FormTextField({
                     .validator = [this](const std::string& t) -> std::optional<std::string> {
                       // Only a blank text or one without "@" is refused here: "anna" fails,
                       // "anna@host" passes, and the service judges the rest. The texts are looked
                       // up when the validator runs, so they are in the language shown then.
                       if (text::trim(t).empty()) return l10n().enterEmail();
                       if (t.find('@') == std::string::npos) return l10n().enterValidEmail();
                       return std::nullopt;
                     },
                     .onSubmitted = [this] { submit(); },
                 })),
                 kEmailName);
  email_->entry().set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  form_.add(*email_);

  headerSlot_ = column(0);
  formSlot_ = column(16);
  errorSlot_ = column(0);
  buttonSlot_ = column(0);
  // The error, the field and the button share formSlot_, so hiding that one box takes the whole
  // form away once the link is sent.
  formSlot_->pack_start(*errorSlot_, Gtk::PACK_SHRINK);
  formSlot_->pack_start(*Gtk::manage(new SettingsPanel(email_, 14)), Gtk::PACK_SHRINK);
  formSlot_->pack_start(*buttonSlot_, Gtk::PACK_SHRINK);
  sentSlot_ = column(16);
  footerSlot_ = column(0);
  auto* body = Gtk::manage(new AuthScreenBody({headerSlot_, formSlot_, sentSlot_}, footerSlot_));
  auto* scaffold = Gtk::manage(new PremiumSettingsScaffold(
      {.title = "", .body = body, .onBack = [this] { authScreenGoBack(*this); }}));
  pack_start(*scaffold, true, true);
  show_all();
  // Set up last because refresh() uses the field and all the slots without testing them for null.
  followLanguage([this] { refresh(); });
}

void ForgotAccountPasswordScreen::refresh() {
  const auto& l = l10n();
  // A refusal reads in the language shown now.
  if (refusal_) errorText_ = UserFacingErrors::auth(l, l.couldNotSendResetEmail(), refusal_->message, refusal_->errorCode);
  // The scaffold's title follows the language with the rest of the page.
  if (auto* title = findNamed<Gtk::Label>(*this, PremiumSettingsScaffold::kTitleName))
    title->set_text(l.forgotAccountPassword());

  clearBox(headerSlot_);
  headerSlot_->pack_start(*Gtk::manage(new AuthScreenHeader(l.forgotAccountPassword(), l.forgotAccountPasswordSubtitle())),
                          Gtk::PACK_SHRINK);
  headerSlot_->show_all();

  clearBox(errorSlot_);
  if (errorText_) {
    auto* banner = Gtk::manage(
        new SettingsInfoBanner({.message = *errorText_, .icon = "error", .accentColor = NelvoStoryColors::kErrorRed}));
    banner->set_name(kErrorBannerName);
    errorSlot_->pack_start(*banner, Gtk::PACK_SHRINK);
  }
  showRefilledSlot(errorSlot_, errorText_.has_value());
  email_->setDecoration(authFieldDecoration(*this, "mail", l.email()));
  // Locked while the request runs, so the address on screen stays the one that was sent.
  email_->setEnabled(!sending_);
  clearBox(buttonSlot_);
  auto* button = Gtk::manage(new SettingsPrimaryButton(
      {.label = l.sendResetLink(), .icon = "arrow_forward", .onPressed = [this] { submit(); }, .loading = sending_}));
  button->set_name(kSubmitName);
  buttonSlot_->pack_start(*button, Gtk::PACK_SHRINK);
  buttonSlot_->show_all();
  // Nothing sets sent_ back to false, so the form does not return on this page after a success.
  formSlot_->set_visible(!sent_);

  clearBox(sentSlot_);
  if (sent_) {
    auto* banner = Gtk::manage(new SettingsInfoBanner(
        {.message = l.forgotAccountPasswordSent(), .icon = "mail", .accentColor = NelvoStoryColors::kAccentAmber}));
    banner->set_name(kSentBannerName);
    sentSlot_->pack_start(*banner, Gtk::PACK_SHRINK);
    // Pops back to the sign-in screen below, or reaches it through the
    // entry gate when this page is the first route: it is the footer's way
    // back too, which the confirmation therefore does not repeat.
    auto* signIn = Gtk::manage(new SettingsPrimaryButton(
        {.label = l.signIn(), .icon = "login", .onPressed = [this] { authScreenGoBack(*this); }}));
    signIn->set_name(kSignInName);
    sentSlot_->pack_start(*signIn, Gtk::PACK_SHRINK);
  }
  showRefilledSlot(sentSlot_, sent_);

  clearBox(footerSlot_);
  // Once the link is sent the main button leads back to sign-in.
  if (!sent_) footerSlot_->pack_start(*authScreenBackFooter(l.signIn()), Gtk::PACK_SHRINK);
  showRefilledSlot(footerSlot_, !sent_);
}

void ForgotAccountPasswordScreen::submit() {
  // Enter in the field and the button both come here, so the guard stands here and not with either
  // of them: one request at a time, and none after a success.
  if (sending_ || sent_) return;
  if (!form_.validate()) return;
  sending_ = true;
  errorText_.reset();
  // errorText_ and refusal_ go together; with refusal_ left in place, refresh() would build the
  // old error text again.
  refusal_.reset();
  refresh();
  run<AccountAuthResult>(requestResetLink(email_->text()),
                         [this](AccountAuthResult result) {
                           // A page popped while the request ran drops the answer.
                           auto* navigator = platform::Navigator::maybeOf(*this);
                           // Without a navigator the page counts as still shown and the answer is
                           // applied.
                           if (navigator && !navigator->holds(*this)) return;
                           applyResult(std::move(result));
                         });
}

// The refusal is kept whole rather than as finished text, because refresh() words it anew for each
// language. sending_ is cleared on both paths, which unlocks the field and lets the user try again
// after a refusal.
void ForgotAccountPasswordScreen::applyResult(AccountAuthResult result) {
  sending_ = false;
  if (result.success)
    sent_ = true;
  else
    refusal_ = std::move(result);
  refresh();
}

// A plain function, not a coroutine, so the page is pushed during the call itself and not when the
// returned task is first awaited.
platform::Task<std::any> showForgotPasswordSheet(Gtk::Widget& context) {
  auto* navigator = platform::Navigator::maybeOf(context);
  if (!navigator) {
    AppLogger::warning("No navigator for the password reset page", "auth");
    return nothingPushed();
  }
  return navigator->push(platform::namedPageRoute(
      [] { return static_cast<Gtk::Widget*>(Gtk::manage(new ForgotAccountPasswordScreen())); },
      "auth_forgot_password"));
}

}  // namespace nelvo
