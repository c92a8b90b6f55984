/*
 * Shows the owner's sign-in form, with e-mail and password beside a Google section, and leads on
 * to the next screen. Event handlers change a shared set of flags and messages and then call
 * refresh(), which redraws everything around the fields from that state. A form submit passes
 * through signInAsOwner(), applyLoginResult() and establishOwnerTunnel(), whose answer picks the
 * navigation. Google attempts arrive through the onSocial handlers and share busy_ with the form.
 * Answers that come back after the page has left its navigator are dropped by stillShown().
 */
#include "ui/screens/auth/unified_login_screen.h"

#include <gtkmm/label.h>

#include "app_services.h"
#include "ui/screens/dashboard_sign_in_navigation.h"
#include "core/navigation/entry_screens.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/user_mode_store.h"
#include "core/services/bootstrap/desktop_owner_tunnel_bootstrap.h"
#include "core/services/foundation/privacy_consent_gate.h"
#include "core/services/social_auth/social_auth_orchestrator.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/app_logger.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/ui/frame_callbacks.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "platform/ui/text_role.h"
#include "ui/screens/app_entry_gate_scope.h"
#include "ui/screens/auth/auth_field_helpers.h"
#include "ui/screens/auth/auth_screen_layout.h"
#include "ui/screens/auth/auth_social_sign_in_section.h"
#include "ui/screens/auth/forgot_account_password_screen.h"

namespace nelvo {

namespace {

using Colors = NelvoStoryColors;
using Tokens = PremiumUiTokens;

// Both strings are taken by value, so the coroutine keeps its own copies while it is suspended in
// setMode().
platform::Task<AccountAuthResult> signInAsOwner(std::string email, std::string password) {
  // The mode is stored before the login request and is not put back here if the login is refused.
  co_await AppServices::current().userModes().setMode(UserMode::owner);
  AccountAuthResult result = co_await (*AppServices::current().accountAuthService()).loginDashboard(std::move(email), std::move(password));
  co_return result;
}

// The block is held by value in the coroutine and moved on, so it does not depend on the login
// result that it was read from.
platform::Task<bool> establishOwnerTunnel(DesktopOwnerTunnelBootstrap::VpnBlock block) {
  bool ready = co_await DesktopOwnerTunnelBootstrap::establishTunnel(&ProviderLocator::authServiceOrNew(), std::move(block));
  co_return ready;
}

platform::Task<std::optional<std::string>> storedEmail() {
  std::optional<std::string> email = co_await AppServices::current().credentialStore().getUserEmail();
  co_return email;
}

platform::Task<AccountAuthResult> resendRequest() {
  AccountAuthResult result = co_await (*AppServices::current().accountAuthService()).resendVerification();
  co_return result;
}

platform::Task<void> storeOwnerMode() { co_await AppServices::current().userModes().setMode(UserMode::owner); }

TextAppearance styleOf(double size, int weight, Color color) {
  TextAppearance s;
  s.size = size;
  s.weight = weight;
  s.color = color;
  return s;
}

// A centred wrapping label (service texts stay plain text, never markup).
Gtk::Label* centredText(const std::string& text, Color color, int weight, const std::string& name) {
  auto* l = Gtk::manage(new Gtk::Label());
  l->set_text(text);
  l->set_use_markup(false);
  l->set_line_wrap(true);
  // Breaks inside a word when the word alone is wider than the line, so a long address in a
  // service text cannot force the screen wider.
  l->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  l->set_justify(Gtk::JUSTIFY_CENTER);
  l->set_xalign(0.5);
  l->set_max_width_chars(70);
  l->set_name(name);
  Tokens::applyTextStyle(*l, styleOf(13, weight, color));
  l->show();
  return l;
}

// A flat centred text action in ink (the yellow look).
Gtk::Widget* inkTextButton(const std::string& text, const std::string& name, std::function<void()> onTap) {
  auto* label = centredText(text, Colors::kInk, 600, name + "_label");
  label->set_margin_top(2);
  label->set_margin_bottom(2);
  auto* button = Gtk::manage(new ClickableWidget(label, std::move(onTap)));
  button->set_name(name);
  button->set_halign(Gtk::ALIGN_CENTER);
  button->show_all();
  return button;
}

}  // namespace

// Hands out a reference to one process-wide slot that is empty until a builder is assigned through
// it. openSignUp() checks for the empty case.
std::function<Gtk::Widget*()>& UnifiedLoginScreen::signUpPageBuilder() {
  static std::function<Gtk::Widget*()> builder;
  return builder;
}

// The widget is managed, so the container it is added to takes over its lifetime.
Gtk::Widget* makeUnifiedLoginScreen(SignInNotice notice) { return Gtk::manage(new UnifiedLoginScreen(notice)); }

// A loose test: "a@" already counts as an e-mail here, while emailProblem() would refuse it.
bool isEmailLoginIdentifier(const std::string& text) {
  return text::trim(text).find('@') != std::string::npos;
}

// Tries the gentlest way back first: pop to the page beneath, else let the entry gate open the
// main screen, else replace the whole stack. The last way needs a navigator, so without one the
// action only logs.
void authLaunchGoBack(Gtk::Widget& context) {
  auto* navigator = platform::Navigator::maybeOf(context);
  if (navigator && navigator->canPop()) {
    navigator->pop();
    return;
  }
  if (auto* gate = AppEntryGateScope::maybeOf(context)) {
    gate->openMain();
    return;
  }
  if (!navigator) {
    AppLogger::warning("No navigator for the sign-in back action", "auth");
    return;
  }
  // The replacement is a coroutine and this function is not, so it is spawned instead of awaited.
  platform::spawn(PrivacyConsentGate::replaceStackWithMainOrPrivacy(
      AppServices::current().privacyConsent(), [] { return EntryScreens::mainScreen(); }, navigator));
}

// Returns the text to show under the field, or nothing when the address is acceptable. Surrounding
// spaces are ignored, so an input of blanks counts as empty.
std::optional<std::string> UnifiedLoginScreen::emailProblem(const AppLocalizations& l, const std::string& text) {
  const std::string trimmed = text::trim(text);
  if (trimmed.empty()) return l.enterEmail();
  // Characters, not bytes: "é@x.y" is five characters long.
  const auto length = g_utf8_strlen(trimmed.c_str(), static_cast<gssize>(trimmed.size()));
  // A plausibility check, not a full parse: "a@b." has four characters and is refused, while
  // "a.b@c" has five with both signs and passes, although its dot stands before the @.
  if (trimmed.find('@') == std::string::npos || text.find('.') == std::string::npos || length < 5)
    return l.enterValidEmail();
  return std::nullopt;
}

UnifiedLoginScreen::UnifiedLoginScreen(SignInNotice notice) : Screen(kName), notice_(notice) {
  email_ = named(Gtk::manage(new platform::FormTextField({
                     .validator = [this](const std::string& t) { return emailProblem(l10n(), t); },
                     // Enter submits the form from either field.
                     .onSubmitted = [this] { submit(); },
                     .onChanged = [this](const std::string&) { onEdited(); },
                 })),
                 kEmailName);
  email_->entry().set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  // Enter is handled by onSubmitted above, so it must not also activate the window's default
  // widget.
  email_->entry().set_activates_default(false);
  password_ = named(Gtk::manage(new platform::FormTextField({
                        .obscure = true,
                        .obscureToggle = true,
                        .obscureIcon = authObscureIcon(),
                        .validator = [this](const std::string& t) -> std::optional<std::string> {
                          // Only a truly empty password is refused. Spaces are not trimmed,
                          // because they may belong to the password.
                          if (t.empty()) return l10n().pleaseEnterPassword();
                          return std::nullopt;
                        },
                        .onSubmitted = [this] { submit(); },
                        .onChanged = [this](const std::string&) { onEdited(); },
                    })),
                    kPasswordName);
  password_->entry().set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  form_.add(*email_);
  form_.add(*password_);
  // Runs before the entry's own handler, and the false it returns lets that handler run as well.
  // The connection is kept so that the destructor can cut it.
  focusOut_ = email_->entry().signal_focus_out_event().connect(
      [this](GdkEventFocus*) {
        onEmailFocusLost();
        return false;
      },
      false);

  hint_ = Gtk::manage(new Gtk::Label());
  hint_->set_name(kHintName);
  platform::markTextRole(*hint_, platform::TextRole::kHint);
  hint_->set_line_wrap(true);
  hint_->set_xalign(0);
  hint_->set_margin_start(4);
  // Keeps show_all() below from revealing the hint; refresh() alone decides its visibility.
  hint_->set_no_show_all(true);

  auto* fields = column(6);
  fields->pack_start(*email_, Gtk::PACK_SHRINK);
  fields->pack_start(*hint_, Gtk::PACK_SHRINK);
  fields->pack_start(*password_, Gtk::PACK_SHRINK);
  auto* panel = Gtk::manage(new AuthFormFieldsPanel(fields, 10, true));

  introSlot_ = column(0);
  // The blanks are placeholders: refresh() finds the two labels by name and writes the texts in
  // the current language.
  introSlot_->pack_start(*Gtk::manage(new AuthScreenFormIntro(" ", " ", true)), Gtk::PACK_SHRINK);
  errorSlot_ = column(6);
  auto* googleSlot = column(0);
  // The section reports back through these three handlers, which change the same state as the form
  // does.
  social_ = Gtk::manage(new AuthSocialSignInSection({
      .onBusyChanged = [this](bool busy) { onSocialBusyChanged(busy); },
      .onErrorMessage = [this](std::optional<std::string> message) { onSocialErrorMessage(std::move(message)); },
      .onErrorCode = [this](std::optional<std::string> code) { onSocialErrorCode(std::move(code)); },
      .entryContext = SocialAuthEntryContext::signIn,
      .onYellow = true,
  }));
  googleSlot->pack_start(*social_, Gtk::PACK_SHRINK);
  actionsSlot_ = column(4);
  auto* body = Gtk::manage(new AuthStoryYellowBody({introSlot_, errorSlot_, googleSlot, panel, actionsSlot_}));
  auto* back = Gtk::manage(new AuthStoryBackButton([this] { authLaunchGoBack(*this); }));
  auto* scaffold = Gtk::manage(new AuthStorySplitScaffold({.yellowBody = body, .backButton = back}));
  pack_start(*scaffold, true, true);
  show_all();

  // Labels, texts and action buttons get their content in refresh(), so running it again is enough
  // to change the language without touching what was typed.
  followLanguage([this] { refresh(); });
  // The stored e-mail arrives after the first frame; the password is never
  // prefilled.
  platform::addPostFrameCallback(*this, [this, alive = aliveToken()] {
    // The screen may be destroyed before the callback runs, and run() needs a living object.
    if (alive.expired()) return;
    run<std::optional<std::string>>(storedEmail(), [this](std::optional<std::string> stored) {
      if (!stored || stored->empty()) return;
      email_->setText(*stored);
    });
  });
}

// Members are destroyed before the base class tears down the child widgets. A focus-out emitted at
// that point would call into a partly destroyed screen.
UnifiedLoginScreen::~UnifiedLoginScreen() { focusOut_.disconnect(); }

// Tells a page still on its navigator from one that was popped but not yet destroyed. Without a
// navigator the screen counts as shown.
bool UnifiedLoginScreen::stillShown() {
  auto* navigator = platform::Navigator::maybeOf(*this);
  return !navigator || navigator->holds(*this);
}

// Redraws the screen from its state and must follow each change to that state. The two fields are
// only redecorated, never recreated, so their text survives.
void UnifiedLoginScreen::refresh() {
  const auto& l = l10n();
  // The e-mail field turns red for its own bad format or for a refused sign-in; the password field
  // turns red only for the latter.
  const bool emailRed = emailFlagged_ || errorBorder_;
  // A refusal reads in the language shown now.
  if (refusal_)
    errorMessage_ = UserFacingErrors::auth(l, l.signInFailed(), refusal_->message, refusal_->errorCode,
                                           refusal_->validationErrors, true);

  // The intro is relabelled in place, the rest around the fields rebuilt.
  if (auto* title = findNamed<Gtk::Label>(*introSlot_, AuthScreenFormIntro::kTitleName)) title->set_text(l.signIn());
  if (auto* subtitle = findNamed<Gtk::Label>(*introSlot_, AuthScreenFormIntro::kSubtitleName))
    subtitle->set_text(l.unifiedLoginSubtitle());

  clearBox(errorSlot_);
  // An error takes the notice's place. Once the error is cleared the notice returns, unless
  // submit() has dropped it by then.
  if (notice_ == SignInNotice::sessionEnded && !errorMessage_) {
    auto* line = centredText(l.sessionEndedSignInAgain(), Colors::kInk, 600, kNoticeName);
    errorSlot_->pack_start(*line, Gtk::PACK_SHRINK);
  }
  if (errorMessage_) {
    auto* message = centredText(*errorMessage_, Colors::kErrorTextOnYellow, 600, kErrorName);
    platform::markTextRole(*message, platform::TextRole::kError);
    errorSlot_->pack_start(*message, Gtk::PACK_SHRINK);
    // Nested under the message, so the button does not appear without a text that explains it.
    if (passwordCollision_) {
      auto* instead = Gtk::manage(new AuthSecondaryButton(
          {.label = l.signInWithEmailInstead(), .icon = "login", .onPressed = [this] { useEmailInstead(); }, .compact = true}));
      instead->set_name(kCollisionName);
      errorSlot_->pack_start(*instead, Gtk::PACK_SHRINK);
    }
  }
  showRefilledSlot(errorSlot_, errorMessage_.has_value() || notice_ != SignInNotice::none);

  email_->setDecoration(authFieldDecoration(*this, "mail", l.email(), std::nullopt, std::nullopt, true, emailRed));
  password_->setDecoration(
      authFieldDecoration(*this, "lock", l.password(), std::nullopt, std::nullopt, true, errorBorder_));
  // Form and Google section are locked together, so one cannot start while the other is running.
  social_->setBusy(busy_);
  email_->setEnabled(!busy_);
  password_->setEnabled(!busy_);

  hint_->set_text(l.unifiedLoginModeEmail());
  // In grey the hint only repeats the subtitle above; it shows when it
  // explains a field drawn in the error look.
  hint_->set_visible(emailRed);
  Tokens::applyTextStyle(*hint_,
                         styleOf(12, emailRed ? 600 : 400, emailRed ? Colors::kErrorTextOnYellow : Colors::inkSecondary()));

  // Rebuilt on each pass because the resend action comes and goes and the main button takes its
  // label and busy state when it is created.
  clearBox(actionsSlot_);
  actionsSlot_->pack_start(*Gtk::manage(new AuthPrimaryCtaButton(
                               {.label = l.signIn(), .icon = "login", .onPressed = [this] { submit(); }, .busy = busy_})),
                           Gtk::PACK_SHRINK);
  if (verificationNeeded_)
    actionsSlot_->pack_start(*inkTextButton(l.resendVerificationEmail(), kResendName, [this] { resend(); }),
                             Gtk::PACK_SHRINK);
  actionsSlot_->pack_start(*inkTextButton(l.forgotPassword(), kForgotName, [this] { openForgotPassword(); }),
                           Gtk::PACK_SHRINK);
  auto* signUp = Gtk::manage(
      new AuthSecondaryButton(
          {.label = l.signUpWithEmail(), .icon = "mail", .onPressed = [this] { openSignUp(); }, .compact = true}));
  signUp->set_name(kSignUpName);
  actionsSlot_->pack_start(*signUp, Gtk::PACK_SHRINK);
  actionsSlot_->show_all();
}

// The first edit after a failure wipes all its traces. Later keystrokes find nothing set and
// return early, which avoids a redraw for each character.
void UnifiedLoginScreen::onEdited() {
  if (writing_) return;
  if (!(emailFlagged_ || errorBorder_ || errorMessage_ || verificationNeeded_ || passwordCollision_)) return;
  emailFlagged_ = errorBorder_ = verificationNeeded_ = passwordCollision_ = false;
  errorMessage_.reset();
  // Must go together with errorMessage_, since refresh() would otherwise compose the message again
  // from the kept refusal.
  refusal_.reset();
  refresh();
}

// Judges the address when the user leaves the field, not while typing. "bob" is flagged, but an
// empty or blank field is not: that is left to the validation in submit().
void UnifiedLoginScreen::onEmailFocusLost() {
  const std::string text = email_->text();
  const bool flagged = !text::trim(text).empty() && emailProblem(l10n(), text).has_value();
  if (flagged == emailFlagged_) return;
  emailFlagged_ = flagged;
  refresh();
}

void UnifiedLoginScreen::submit() {
  // Enter in either field also ends up here, so the guard cannot be left to the button's busy
  // look.
  if (busy_) return;
  if (!form_.validate()) return;
  // The address is trimmed, as in its validator; the password is sent exactly as typed.
  const std::string email = text::trim(email_->text());
  const std::string password = password_->text();
  busy_ = true;
  notice_ = SignInNotice::none;
  errorMessage_.reset();
  refusal_.reset();
  verificationNeeded_ = emailFlagged_ = errorBorder_ = false;
  refresh();
  run<AccountAuthResult>(signInAsOwner(email, password),
                         [this](AccountAuthResult result) {
                           // If the user has left the page meanwhile, the answer is ignored and no
                           // tunnel is started from here.
                           if (stillShown()) applyLoginResult(std::move(result));
                         });
}

// A success goes on to the tunnel; a refusal unlocks the form and is kept for refresh() to show.
void UnifiedLoginScreen::applyLoginResult(AccountAuthResult result) {
  if (result.success) {
    // Busy stays on: the screen is replaced. A tunnel that cannot be
    // established still leads to the main screen.
    run<bool>(establishOwnerTunnel(DesktopOwnerTunnelBootstrap::vpnBlockOf(result.vpn)), [this](bool ready) {
      if (!stillShown()) return;
      if (ready)
        DashboardSignInNavigation::completeToMain(this);
      else
        DashboardSignInNavigation::completeToVpnLogin(this);
    });
    return;
  }
  busy_ = false;
  // The whole answer is kept, not a finished text, so that refresh() can word it again after a
  // language change.
  refusal_ = result;
  // The text of both codes asks the user to resend, so both offer it.
  const std::string code = text::lower(text::trim(result.errorCode.value_or("")));
  verificationNeeded_ = code == "dashboard_not_ready" || code == "email_not_verified";
  // Marks both fields, because the refusal concerns the pair. The flag for a badly formed address
  // is dropped, as the red look now comes from here.
  errorBorder_ = true;
  emailFlagged_ = false;
  refresh();
}

// Does not set busy_, so the form stays usable during the request. The outcome appears in a snack
// bar and leaves the refusal on screen untouched.
void UnifiedLoginScreen::resend() {
  if (busy_) return;
  run<AccountAuthResult>(resendRequest(), [this](AccountAuthResult result) {
    if (!stillShown()) return;
    const auto& l = l10n();
    const std::string message =
        result.success ? l.verificationEmailSent()
                       : UserFacingErrors::auth(l, l.couldNotResendEmail(), result.message, result.errorCode,
                                                result.validationErrors);
    if (auto* overlay = platform::Overlay::maybeOf(*this)) overlay->showSnackBar({.message = message});
  });
}

void UnifiedLoginScreen::openForgotPassword() {
  if (busy_) return;
  auto pending = showForgotPasswordSheet(*this);
  (void)pending;
}

// The owner mode is stored first and the page is opened only afterwards, so the sign-up page
// starts with the mode already set.
void UnifiedLoginScreen::openSignUp() {
  if (busy_) return;
  run(storeOwnerMode(), [this] {
    if (!stillShown()) return;
    auto* navigator = platform::Navigator::maybeOf(*this);
    // A copy, so the route keeps a usable builder even if the shared slot is assigned again.
    auto builder = signUpPageBuilder();
    if (!navigator || !builder) {
      AppLogger::warning("Sign-up screen unavailable", "auth");
      return;
    }
    // Pushed, not replaced, so this screen stays beneath and going back returns to it.
    auto pending = navigator->push(platform::namedPageRoute(builder, "auth_signup"));
    (void)pending;
  });
}

// Answers the button shown after a password collision: it drops the error and empties both fields
// for a fresh e-mail sign-in.
void UnifiedLoginScreen::useEmailInstead() {
  if (busy_) return;
  passwordCollision_ = emailFlagged_ = errorBorder_ = false;
  errorMessage_.reset();
  refusal_.reset();
  // Marks the two writes as the screen's own, so onEdited() ignores them and the single refresh()
  // below does the redraw.
  writing_ = true;
  email_->setText("");
  password_->setText("");
  writing_ = false;
  refresh();
}

void UnifiedLoginScreen::onSocialBusyChanged(bool busy) {
  busy_ = busy;
  // Old errors are cleared only at the start. At the end, busy false arrives after the message and
  // the code, so clearing then would erase the error just reported.
  if (busy) {
    errorMessage_.reset();
    refusal_.reset();
    verificationNeeded_ = passwordCollision_ = emailFlagged_ = errorBorder_ = false;
  }
  refresh();
}

void UnifiedLoginScreen::onSocialErrorMessage(std::optional<std::string> message) {
  errorMessage_ = std::move(message);
  // A refusal left from the form would overwrite the Google message in refresh().
  refusal_.reset();
  emailFlagged_ = errorBorder_ = false;
  refresh();
}

void UnifiedLoginScreen::onSocialErrorCode(std::optional<std::string> code) {
  // The code arrives after the message, and the redraw here adds the e-mail button beneath the
  // text already shown.
  passwordCollision_ = SocialAuthPathPolicy::isPasswordCollisionConflict(code);
  refresh();
}

}  // namespace nelvo
