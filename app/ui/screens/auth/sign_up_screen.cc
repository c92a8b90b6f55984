/*
 * Runs account registration by e-mail, with a VPN username that is proposed from the full name or
 * chosen by the user. Edits go through a debounce timer to checkAvailability(), and its answer
 * sets availability_, which submit() needs to be available before it registers. checkNumber_ marks
 * the latest check, so late answers to older ones are ignored. The event handlers change the state
 * fields and then call refresh(), which redraws the slots and decorations but keeps the input
 * fields and their text. The Google section shares busy_ and the error line with the form.
 */
#include "ui/screens/auth/sign_up_screen.h"

#include <glib.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <nlohmann/json.hpp>

#include "app_services.h"
#include "core/ads/analytics_service.h"
#include "ui/screens/dashboard_sign_in_navigation.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/owner_login_completion.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "platform/async/spawn.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "platform/ui/text_role.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/auth/auth_field_helpers.h"
#include "ui/screens/auth/auth_screen_layout.h"
#include "ui/screens/auth/auth_social_sign_in_section.h"
#include "ui/widgets/clickable_widget.h"
#include "platform/ui/spinner.h"

namespace nelvo {

namespace {

using Colors = NelvoStoryColors;
using Tokens = PremiumUiTokens;

// The upper limit for both the proposals and the check of typed names; the lower limit in both is
// 3.
constexpr std::size_t kMaxUsernameLength = 32;

// Compares plain ranges, so the result does not depend on the locale and a byte of a multi-byte
// character never matches.
bool isAsciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// An empty text is not "all digits", so callers test for emptiness on their own.
bool isAllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The characters of `text` kept by `keep`, ASCII letters in lower case; every
// byte of a multi-byte character is dropped ("É" is not transliterated).
template <typename Keep>
std::string keptLower(const std::string& text, Keep keep) {
  std::string out;
  for (char c : text::lower(text))
    if (keep(c)) out += c;
  return out;
}

// Name text without leading and trailing white space, Unicode spaces included.
std::string trimUnicode(const std::string& text) {
  // The GLib functions below may only walk valid UTF-8; other bytes get the plain trim.
  if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) return text::trim(text);
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  // Steps back one whole character at a time, never into the middle of one. For a text of nothing
  // but spaces, begin has already reached the end, so the loop does not run and the result is
  // empty.
  const char* last = end;
  while (last > begin) {
    const char* prev = g_utf8_prev_char(last);
    if (!g_unichar_isspace(g_utf8_get_char(prev))) break;
    last = prev;
  }
  return std::string(begin, last);
}

// The first word of a trimmed name (up to the first white space).
std::string firstWord(const std::string& trimmed) {
  if (!g_utf8_validate(trimmed.c_str(), static_cast<gssize>(trimmed.size()), nullptr))
    return trimmed.substr(0, trimmed.find_first_of(text::kAsciiWhitespace));
  const char* p = trimmed.c_str();
  const char* end = p + trimmed.size();
  while (p < end && !g_unichar_isspace(g_utf8_get_char(p))) p = g_utf8_next_char(p);
  return std::string(trimmed.c_str(), p);
}

// The default checker_. The name is taken by value so that it lives in the coroutine until the
// answer comes.
platform::Task<VpnUsernameCheckResult> askService(std::string username) {
  VpnUsernameCheckResult result = co_await (*AppServices::current().accountAuthService()).checkVpnUsername(std::move(username));
  co_return result;
}

platform::Task<RegisterResult> registerWith(std::string email, std::string name, std::string password,
                                            std::string confirmation, std::string username) {
  RegisterResult result = co_await (*AppServices::current().accountAuthService()).registerAccount(
      std::move(email), std::move(name), std::move(password), std::move(confirmation), std::move(username));
  co_return result;
}

// The event and method texts are locals of the coroutine, so they outlive both awaits even though
// the screen does not wait for this task.
platform::Task<void> reportSignUp() {
  std::string event = "sign_up";
  std::string method = "email";
  nlohmann::json parameters = nlohmann::json::object();
  parameters["method"] = method;
  co_await AnalyticsService::logEvent(event, parameters);
  co_await AnalyticsService::saveConnectSuccess(method);
}

platform::Task<void> completeOwnerSignIn() { co_await OwnerLoginCompletion::afterDashboardSignIn(); }

// Keeps the service's order and returns trimmed names, so a chip shows exactly the text that is
// later written into the field.
std::vector<std::string> wellFormedOnly(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names)
    if (SignUpScreen::isWellFormedVpnUsername(n)) out.push_back(text::trim(n));
  return out;
}

Gtk::Widget* suffixIcon(const std::string& icon, Color color, const std::string& name) {
  auto* i = Gtk::manage(new KitIcon(icon, color, 20));
  i->set_name(name);
  i->set_valign(Gtk::ALIGN_CENTER);
  return i;
}

}  // namespace

// Proposes a username from the first word of a name, or nothing if that word has no usable
// character. "Anna Maria" gives "anna". "Al Bo" gives "al", which is too short, so the whole name
// is used: "albo". "Al" alone has nothing to add and becomes "alvpn".
std::optional<std::string> deriveVpnUsernameFromName(const std::string& name) {
  const std::string trimmed = trimUnicode(name);
  if (trimmed.empty()) return std::nullopt;
  std::string proposal = keptLower(firstWord(trimmed), [](char c) { return isAsciiLetterOrDigit(c) || c == '_' || c == '-'; });
  // Later words are not tried: a first word written wholly in non-ASCII letters means no proposal,
  // even when a Latin word follows.
  if (proposal.empty()) return std::nullopt;
  if (proposal.size() < 3) {
    std::string whole = keptLower(trimmed, isAsciiLetterOrDigit);
    proposal = whole.size() >= 3 ? whole : proposal + "vpn";
  }
  if (proposal.size() > kMaxUsernameLength) proposal.resize(kMaxUsernameLength);
  // Digits alone are not a username. The "x" stays even at full length
  // (the last digit gives way), so the proposal is always well-formed.
  if (isAllDigits(proposal)) {
    // "2024" becomes "2024x"; 32 digits lose the last one first, so 31 digits and the "x" make 32
    // again.
    if (proposal.size() == kMaxUsernameLength) proposal.pop_back();
    proposal += "x";
  }
  return proposal;
}

Gtk::Widget* makeSignUpScreen() { return Gtk::manage(new SignUpScreen()); }

// Judges the trimmed text, so " anna " passes; callers that send or store the name trim it
// themselves. "12a" passes, while "123" (digits only) and "ab" (two characters) do not.
bool SignUpScreen::isWellFormedVpnUsername(const std::string& text) {
  const std::string t = text::trim(text);
  if (t.size() < 3 || t.size() > kMaxUsernameLength || isAllDigits(t)) return false;
  for (char c : t)
    if (!isAsciiLetterOrDigit(c) && c != '_' && c != '-') return false;
  return true;
}

SignUpScreen::SignUpScreen(UsernameChecker checker, SignInCompletion completeSignIn)
    : Screen(kName), checker_(std::move(checker)), completeSignIn_(std::move(completeSignIn)) {
  // The caller may pass its own checker and completion step; an empty function selects the account
  // service and the normal dashboard completion.
  if (!checker_) checker_ = askService;
  if (!completeSignIn_) completeSignIn_ = completeOwnerSignIn;
  // Joining form_ here is what makes form_.validate() cover the field, so a new input should be
  // made through this helper too.
  auto field = [this](const char* name, platform::FormTextFieldFields fields) {
    // Enter submits the form from any of its fields.
    fields.onSubmitted = [this] { submit(); };
    auto* f = named(Gtk::manage(new platform::FormTextField(std::move(fields))), name);
    form_.add(*f);
    return f;
  };
  name_ = field(kFullNameName, {
                                   .validator = [this](const std::string& t) -> std::optional<std::string> {
                                     if (text::trim(t).empty()) return l10n().enterName();
                                     return std::nullopt;
                                   },
                                   .onChanged = [this](const std::string&) { onNameChanged(); },
                               });
  email_ = field(kEmailName, {.validator = [this](const std::string& t) -> std::optional<std::string> {
                   if (text::trim(t).empty()) return l10n().enterEmail();
                   if (t.find('@') == std::string::npos) return l10n().enterValidEmail();
                   return std::nullopt;
                 }});
  email_->entry().set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
  // The rule lives in usernameProblem() because it depends on the state of the availability check
  // as well as on the text.
  username_ = field(kUsernameName, {
                                       .validator = [this](const std::string& t) { return usernameProblem(t); },
                                       .onChanged = [this](const std::string&) { onUsernameEdited(); },
                                   });
  password_ = field(kPasswordName, {
                                       .obscure = true,
                                       .obscureToggle = true,
                                       .obscureIcon = authObscureIcon(),
                                       .validator = [this](const std::string& t) -> std::optional<std::string> {
                                         // Characters, not bytes; spaces count.
                                         if (g_utf8_strlen(t.c_str(), static_cast<gssize>(t.size())) < 8)
                                           return l10n().useAtLeast8Characters();
                                         return std::nullopt;
                                       },
                                   });
  password_->entry().set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  confirm_ = field(kConfirmName, {
                                     .obscure = true,
                                     .obscureToggle = true,
                                     .obscureIcon = authObscureIcon(),
                                     .validator = [this](const std::string& t) -> std::optional<std::string> {
                                       if (t.empty()) return l10n().confirmPasswordRequired();
                                       // Compared with the password as it stands when the form is
                                       // validated, character for character and without trimming.
                                       if (t != password_->text()) return l10n().passwordsDoNotMatch();
                                       return std::nullopt;
                                     },
                                 });
  confirm_->entry().set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
  // The screen starts by proposing the name; the pencil or a suggestion chip later opens the field
  // for typing.
  username_->setReadOnly(true);
  // A moved cursor counts as a change of the username, as typing does.
  cursorMoved_ = username_->entry().property_cursor_position().signal_changed().connect([this] { onUsernameEdited(); });

  headerSlot_ = column(0);
  errorSlot_ = column(0);
  // Close rows: the taken name's message and proposals add three rows to a
  // form that otherwise just fits the window.
  suggestionsSlot_ = column(6);
  auto* fields = column(10);
  fields->pack_start(*name_, Gtk::PACK_SHRINK);
  fields->pack_start(*email_, Gtk::PACK_SHRINK);
  // The suggestions share a box with the username field, so they appear right under it and not at
  // the end of the form.
  auto* usernameSection = column(6);
  usernameSection->pack_start(*username_, Gtk::PACK_SHRINK);
  usernameSection->pack_start(*suggestionsSlot_, Gtk::PACK_SHRINK);
  fields->pack_start(*usernameSection, Gtk::PACK_SHRINK);
  fields->pack_start(*password_, Gtk::PACK_SHRINK);
  fields->pack_start(*confirm_, Gtk::PACK_SHRINK);
  auto* panel = Gtk::manage(new AuthFormFieldsPanel(fields, 12));
  // The Google section sits in this slot, above the fields.
  auto* googleSlot = column(0);
  // The section is given handlers only: its busy state and error text come back to this screen,
  // and the screen's busy_ is passed down to it in refresh().
  social_ = Gtk::manage(new AuthSocialSignInSection({
      .onBusyChanged = [this](bool busy) { onSocialBusyChanged(busy); },
      .onErrorMessage = [this](std::optional<std::string> message) { onSocialErrorMessage(std::move(message)); },
      .vpnUsername = [this] { return vpnUsernameForGoogle(); },
      .entryContext = SocialAuthEntryContext::signUp,
  }));
  googleSlot->pack_start(*social_, Gtk::PACK_SHRINK);
  buttonSlot_ = column(0);
  footerSlot_ = column(0);
  auto* body = Gtk::manage(new AuthScreenBody({headerSlot_, errorSlot_, googleSlot, panel, buttonSlot_}, footerSlot_));
  auto* scaffold = Gtk::manage(
      new PremiumSettingsScaffold({.title = "", .body = body, .onBack = [this] { authScreenGoBack(*this); }}));
  pack_start(*scaffold, true, true);
  show_all();
  // Comes last because refresh() uses every field and slot made above without testing for null.
  followLanguage([this] { refresh(); });
}

// These callbacks hold a bare pointer to the screen, so they are cut off before its members go
// away.
SignUpScreen::~SignUpScreen() {
  cursorMoved_.disconnect();
  nameTimer_.cancel();
  usernameTimer_.cancel();
}

// A screen without a navigator counts as shown, so its answers are still applied.
bool SignUpScreen::stillShown() {
  auto* navigator = platform::Navigator::maybeOf(*this);
  return !navigator || navigator->holds(*this);
}

// The flag and the text are separate on purpose: flag set with no text means "taken, but the
// service gave no reason", and the localised text is then looked up afresh in the current
// language.
std::optional<std::string> SignUpScreen::usernameMessage() {
  if (!hasUsernameMessage_) return std::nullopt;
  return usernameMessage_ ? *usernameMessage_ : l10n().errVpnUsernameTaken();
}

// Hands over only a name the service has confirmed. A name that is unchecked, still being checked
// or taken is left out, and the Google sign-in goes on without one.
std::optional<std::string> SignUpScreen::vpnUsernameForGoogle() const {
  if (availability_ != VpnUsernameAvailability::available) return std::nullopt;
  std::string name = text::trim(username_->text());
  if (name.empty()) return std::nullopt;
  return name;
}

// The order matters: the shape of the name comes first, then a known refusal, then the pending
// check.
std::optional<std::string> SignUpScreen::usernameProblem(const std::string& text) {
  const auto& l = l10n();
  if (text::trim(text).empty()) return l.chooseVpnUsername();
  if (!isWellFormedVpnUsername(text)) return l.vpnUsernameValidation();
  // A name known to be taken says so in either mode: "Checking
  // availability…" would tell the user something the screen knows is untrue.
  if (availability_ == VpnUsernameAvailability::notAvailable)
    return usernameMessage().value_or(l.errVpnUsernameTaken());
  // A running check is no error of the user's, so the field stays unmarked. This lets nothing
  // through, because finishSubmit() itself stops while checking_ is set.
  if (checking_ || availability_ == VpnUsernameAvailability::available) return std::nullopt;
  // Reached when the name is well-formed but has no answer yet, for example after a check that
  // failed.
  return l.vpnUsernameChecking();
}

// Safe to call after any change of state, as it works only from the fields. Slots are emptied and
// filled again, while the input fields just get new decorations, so text, cursor and focus are not
// rebuilt.
void SignUpScreen::refresh() {
  const auto& l = l10n();
  // The message is made again from the stored refusal on each call so that it follows the
  // language. Code that clears errorMessage_ must therefore clear refusal_ too, or the old error
  // comes back here.
  if (refusal_)
    errorMessage_ = UserFacingErrors::registration(l, refusal_->errorCode, refusal_->message, refusal_->validationErrors);
  if (auto* title = findNamed<Gtk::Label>(*this, PremiumSettingsScaffold::kTitleName)) title->set_text(l.createAccount());

  clearBox(headerSlot_);
  headerSlot_->pack_start(*Gtk::manage(new AuthScreenHeader(l.createYourAccount(), l.createYourAccountSubtitle())),
                          Gtk::PACK_SHRINK);
  headerSlot_->show_all();

  clearBox(errorSlot_);
  if (errorMessage_) {
    auto* message = storyCentredText(*errorMessage_, TextAppearance::of(13, 600, Colors::kErrorTextOnBlue), kErrorName);
    platform::markTextRole(*message, platform::TextRole::kError);
    message->set_max_width_chars(60);
    errorSlot_->pack_start(*message, Gtk::PACK_SHRINK);
  }
  showRefilledSlot(errorSlot_, errorMessage_.has_value());

  name_->setDecoration(authFieldDecoration(*this, "badge", l.fullName()));
  email_->setDecoration(authFieldDecoration(*this, "mail", l.email()));
  password_->setDecoration(authFieldDecoration(*this, "lock", l.password()));
  confirm_->setDecoration(authFieldDecoration(*this, "lock", l.confirmPassword()));
  // One busy_ flag locks both ways of signing up, so a Google attempt and a registration cannot be
  // started side by side.
  social_->setBusy(busy_);
  for (auto* f : {name_, email_, username_, password_, confirm_}) f->setEnabled(!busy_);
  refreshUsernameField();
  rebuildSuggestions();

  clearBox(buttonSlot_);
  buttonSlot_->pack_start(*Gtk::manage(new AuthPrimaryCtaButton(
                              {.label = l.createAccount(), .icon = "arrow_forward", .onPressed = [this] { submit(); }, .busy = busy_})),
                          Gtk::PACK_SHRINK);
  buttonSlot_->show_all();

  clearBox(footerSlot_);
  footerSlot_->pack_start(*authScreenBackFooter(l.signIn()), Gtk::PACK_SHRINK);
  footerSlot_->show_all();
}

// Picks one state for the end of the username field, in this order: checking, available, taken
// while the user types, and a proposed name that can be edited. An empty proposal gets nothing.
void SignUpScreen::refreshUsernameField() {
  const auto& l = l10n();
  const bool available = availability_ == VpnUsernameAvailability::available;
  const bool empty = username_->text().empty();

  Gtk::Widget* suffix = nullptr;
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  auto addPencil = [&] {
    auto* pencil = Gtk::manage(new ClickableWidget(Gtk::manage(new KitIcon("edit", platform::kWhite.withOpacity(0.85), 20)),
                                                   [this] { customizeUsername(); }));
    pencil->set_name(kPencilName);
    pencil->set_tooltip_text(l.customizeVpnUsername());
    pencil->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*pencil, Gtk::PACK_SHRINK);
  };
  if (checking_) {
    auto* spinner = Gtk::manage(new platform::Spinner());
    spinner->set_name(kCheckingName);
    spinner->set_size_request(16, 16);
    spinner->set_valign(Gtk::ALIGN_CENTER);
    spinner->override_color(Gdk::RGBA(Colors::kAccentAmber.css()));
    spinner->start();
    row->pack_start(*spinner, Gtk::PACK_SHRINK);
  } else if (available) {
    row->pack_start(*suffixIcon("check_circle", Colors::kAccentAmber, kAvailableName), Gtk::PACK_SHRINK);
    // Only a proposed name needs the pencil; a custom one is open for typing already.
    if (!customUsername_) addPencil();
  } else if (availability_ == VpnUsernameAvailability::notAvailable && customUsername_) {
    row->pack_start(*suffixIcon("error", Colors::kErrorRed, kTakenName), Gtk::PACK_SHRINK);
  } else if (!customUsername_ && !empty) {
    addPencil();
  }
  if (!row->get_children().empty()) {
    row->set_margin_end(4);
    row->show_all();
    suffix = row;
  } else {
    // No container has taken the row over, so nothing else would free it.
    delete row;
  }

  std::optional<std::string> errorText;
  // While the screen proposes the name, a refusal is not shown here, since the user did not type
  // that name; the pencil is offered instead. During a new check the old refusal is held back as
  // well.
  if (customUsername_ && !checking_) errorText = usernameMessage();
  auto d = authFieldDecoration(*this, "alternate_email", l.vpnUsername(), errorText, l.vpnUsernameHint(), false, false,
                               suffix);
  if (available) {
    d.idleOutline = {Colors::kAccentAmber.withOpacity(0.8), 1.5};
    d.focusedOutline = {Colors::kAccentAmber, 2};
  } else if (checking_) {
    d.focusedOutline = {Colors::kAccentAmber, 2};
  } else if (!customUsername_) {
    // Read-only while the screen proposes the name.
    d.fill = d.fill.withOpacity(0.55);
    d.textColor = d.textColor.withOpacity(0.8);
  }
  username_->setDecoration(std::move(d));
  // The single place that follows customUsername_ after construction, so whoever changes that flag
  // must call refresh() for it to show.
  username_->setReadOnly(!customUsername_);
}

void SignUpScreen::rebuildSuggestions() {
  const auto& l = l10n();
  clearBox(suggestionsSlot_);
  if (!suggestions_.empty()) {
    auto* caption = Gtk::manage(new Gtk::Label());
    caption->set_text(l.vpnUsernameSuggestions());
    caption->set_xalign(0);
    caption->set_line_wrap(true);
    caption->set_margin_start(4);
    Tokens::applyTextStyle(*caption, TextAppearance::of(12, 600, platform::kWhite.withOpacity(0.85)));
    suggestionsSlot_->pack_start(*caption, Gtk::PACK_SHRINK);
    auto* chips = Gtk::manage(new Gtk::FlowBox());
    chips->set_name(kSuggestionsName);
    chips->set_selection_mode(Gtk::SELECTION_NONE);
    // Small enough for the usual three proposals to share one line: the
    // flow box lays its children out in columns as wide as the widest chip,
    // and a second line pushes the main button under the window's edge.
    chips->set_column_spacing(6);
    chips->set_row_spacing(6);
    chips->set_homogeneous(false);
    chips->set_max_children_per_line(8);
    for (const auto& s : suggestions_) {
      auto* text = Gtk::manage(new Gtk::Label());
      text->set_text(s);
      Tokens::applyTextStyle(*text, TextAppearance::of(12, 600, platform::kWhite));
      auto* face = Gtk::manage(new Gtk::Box());
      face->set_size_request(-1, 28);
      face->pack_start(*text, Gtk::PACK_SHRINK, 9);
      Tokens::applyDecoration(*face, BoxDecoration{platform::kWhite.withOpacity(0.14), Colors::kAccentAmber.withOpacity(0.8),
                                                    1, 16, false});
      // The chip keeps its own copy of the name, because suggestions_ is emptied or replaced while
      // chips made from it may still be handling a tap.
      auto* chip = Gtk::manage(new ClickableWidget(face, [this, s] { applySuggestion(s); }));
      chip->set_name(std::string(kChipName) + s);
      chip->set_halign(Gtk::ALIGN_START);
      chips->add(*chip);
    }
    suggestionsSlot_->pack_start(*chips, Gtk::PACK_SHRINK);
  }
  showRefilledSlot(suggestionsSlot_, !suggestions_.empty());
}

// Writes the field on the screen's behalf. Both the new text and the moved cursor can reach
// onUsernameEdited(), so the flag covers both calls; without it each proposal would count as
// typing and start a second check. Callers start a check themselves where one is needed.
void SignUpScreen::writeUsername(const std::string& text) {
  writingUsername_ = true;
  username_->setText(text);
  username_->entry().set_position(-1);
  writingUsername_ = false;
}

// Puts the check back to "nothing known". A caller that has an outcome sets it after this call,
// since the reset would wipe it.
void SignUpScreen::resetCheckState() {
  hasUsernameMessage_ = false;
  usernameMessage_.reset();
  suggestions_.clear();
  availability_ = VpnUsernameAvailability::unknown;
  checking_ = false;
}

void SignUpScreen::onNameChanged() {
  // Once the user has taken the username over, the full name no longer changes it.
  if (customUsername_) return;
  nameTimer_ = platform::Timer::oneShot(kNameDebounce, [this] { proposeFromName(); });
}

void SignUpScreen::proposeFromName() {
  // Tested again because the timer fires later, when the user may have opened the field or left
  // the page.
  if (customUsername_ || !stillShown()) return;
  const auto proposal = deriveVpnUsernameFromName(name_->text());
  if (!proposal) {
    // The name no longer yields a proposal, so the one made from the earlier text is removed along
    // with its check result.
    if (!username_->text().empty()) {
      writeUsername("");
      resetCheckState();
      refresh();
    }
    return;
  }
  // A new proposal is written and checked. An unchanged one is asked about again only if it is not
  // known to be available, which gives a failed check another chance.
  if (*proposal != username_->text()) {
    writeUsername(*proposal);
    checkAvailability();
  } else if (availability_ != VpnUsernameAvailability::available) {
    checkAvailability();
  }
}

void SignUpScreen::onUsernameEdited() {
  // Ignores the changes writeUsername() makes.
  if (writingUsername_) return;
  if (errorMessage_) {
    errorMessage_.reset();
    refusal_.reset();
    // The error line belonged to the last attempt, so the first edit takes it away at once,
    // without waiting for the next refresh().
    errorSlot_->set_visible(false);
    clearBox(errorSlot_);
  }
  usernameTimer_ = platform::Timer::oneShot(kUsernameDebounce, [this] { checkAvailability(); });
}

void SignUpScreen::customizeUsername() {
  if (busy_ || customUsername_) return;
  // This switch is one-way: nothing sets customUsername_ back to false.
  customUsername_ = true;
  // A proposal still waiting on the timer must not overwrite what the user is about to type.
  nameTimer_.cancel();
  // Before the focus, because refresh() lifts the field's read-only state.
  refresh();
  username_->entry().grab_focus();
}

void SignUpScreen::applySuggestion(const std::string& suggestion) {
  if (busy_) return;
  customUsername_ = true;
  nameTimer_.cancel();
  // The text is used before the check starts: it lives in the tapped chip's handler, and the
  // check's refresh() rebuilds the chips.
  writeUsername(suggestion);
  checkAvailability();
}

// Asks whether the name in the field is free. `done` runs after the state is up to date, whatever
// the outcome, so it must read availability_ itself; it is dropped if the screen has gone when the
// answer comes.
void SignUpScreen::checkAvailability(std::function<void()> done) {
  const std::string name = text::trim(username_->text());
  // A malformed name is not sent to the service. Its state becomes unknown, and the validator
  // names the problem when the form is submitted.
  if (name.empty() || !isWellFormedVpnUsername(name)) {
    if (stillShown()) {
      resetCheckState();
      refresh();
    }
    if (done) done();
    return;
  }
  // If check 1 for "ann" answers after check 2 for "anna" has started, its number 1 no longer
  // equals checkNumber_ 2 and applyCheck() leaves the state alone.
  const int number = ++checkNumber_;
  checking_ = true;
  refresh();
  run<VpnUsernameCheckResult>(checker_(name), [this, number, done](VpnUsernameCheckResult result) {
    if (!stillShown()) return;
    applyCheck(number, std::move(result), done);
  });
}

void SignUpScreen::applyCheck(int number, VpnUsernameCheckResult result, std::function<void()> done) {
  // An older check's answer is dropped; the newer check decides.
  if (number != checkNumber_) {
    if (done) done();
    return;
  }
  if (!result.success) {
    // A failed request says nothing about the name, so it is neither free nor taken and no message
    // is set.
    resetCheckState();
  } else if (result.available) {
    resetCheckState();
    availability_ = VpnUsernameAvailability::available;
  } else if (!customUsername_ && !wellFormedOnly(result.suggestions).empty()) {
    resetCheckState();
    // The reset has just cleared the flag, but the search through the suggestions is still part of
    // this check, so the spinner stays and submit() keeps waiting.
    checking_ = true;
    refresh();
    trySuggestions(number, std::move(result), 0, std::move(done));
    return;
  } else {
    // A name the user typed is not replaced: it is marked as taken and the alternatives are
    // offered as chips. A proposed name without usable alternatives ends here too.
    markTaken(result);
  }
  refresh();
  if (done) done();
}

void SignUpScreen::markTaken(const VpnUsernameCheckResult& answer) {
  checking_ = false;
  availability_ = VpnUsernameAvailability::notAvailable;
  hasUsernameMessage_ = true;
  // The first non-blank reason from the service is used; with none, usernameMessage() falls back
  // to the localised text.
  usernameMessage_.reset();
  for (const auto& e : answer.errors)
    if (!text::trim(e).empty()) {
      usernameMessage_ = e;
      break;
    }
  suggestions_ = wellFormedOnly(answer.suggestions);
}

// Asks about the suggestions one after another and puts the first free one into the field. Each
// step starts the next from its answer, carrying the same check number, so any newer check ends
// the whole chain. With "ab", "anna1" and "anna2", the first is skipped as too short and "anna1"
// is asked first.
void SignUpScreen::trySuggestions(int number, VpnUsernameCheckResult answer, std::size_t index,
                                  std::function<void()> done) {
  while (index < answer.suggestions.size() && !isWellFormedVpnUsername(answer.suggestions[index])) ++index;
  if (index >= answer.suggestions.size()) {
    // No suggestion was free. The field still holds the first proposal, so the original answer,
    // not the last candidate's, describes it.
    markTaken(answer);
    refresh();
    if (done) done();
    return;
  }
  const std::string candidate = text::trim(answer.suggestions[index]);
  run<VpnUsernameCheckResult>(
      checker_(candidate), [this, number, answer, index, candidate, done](VpnUsernameCheckResult result) {
        // A newer check, or a screen that went, ends the search quietly.
        if (!stillShown()) return;
        if (number != checkNumber_) {
          // The waiting caller is still told, and finds checking_ set if the newer check is
          // running.
          if (done) done();
          return;
        }
        // A request that failed counts like a taken name here: the search simply moves on to the
        // next suggestion.
        if (result.success && result.available) {
          // Written only now that the name is confirmed, so the user does not see the candidates
          // tried along the way.
          writeUsername(candidate);
          resetCheckState();
          availability_ = VpnUsernameAvailability::available;
          refresh();
          if (done) done();
          return;
        }
        trySuggestions(number, answer, index + 1, done);
      });
}

void SignUpScreen::submit() {
  // Enter in any field and the main button both arrive here. During a check the press is ignored,
  // not queued, so the user presses again once the answer is in.
  if (busy_ || checking_) return;
  if (availability_ != VpnUsernameAvailability::available) {
    // The name has no good answer yet, so it is checked first and the registration goes on from
    // the answer.
    checkAvailability([this] { finishSubmit(); });
    return;
  }
  finishSubmit();
}

void SignUpScreen::finishSubmit() {
  // Tested again because this may run from the answer to a check, after other work has begun.
  if (busy_ || checking_) return;
  // Validation comes first so that the user sees the problems of all the fields, even when the
  // username alone would stop the registration.
  if (!form_.validate() || availability_ != VpnUsernameAvailability::available) return;
  busy_ = true;
  errorMessage_.reset();
  refusal_.reset();
  refresh();
  run<RegisterResult>(registerWith(email_->text(), name_->text(), password_->text(), confirm_->text(), username_->text()),
                      [this](RegisterResult result) {
                        if (stillShown()) applyRegisterResult(std::move(result));
                      });
}

// Sorts the answer into three cases: success, which completes the sign-in; a refusal about the
// username, which belongs at that field; and any other refusal, which goes to the error line.
void SignUpScreen::applyRegisterResult(RegisterResult result) {
  if (result.success) {
    // Runs on its own, so the sign-in does not wait for the analytics calls.
    platform::spawn(reportSignUp());
    busy_ = false;
    refresh();
    if (auto* overlay = platform::Overlay::maybeOf(*this)) {
      platform::SnackBarOptions notice;
      notice.message = l10n().checkEmailDashboard();
      notice.floating = true;
      overlay->showSnackBar(std::move(notice));
    }
    // No tunnel session is set up here: the main screen does that on connect.
    run(completeSignIn_(), [this] {
      // The user may have left while the sign-in was being completed; the page then does not
      // navigate on their behalf.
      if (stillShown()) DashboardSignInNavigation::completeToMain(this);
    });
    return;
  }

  std::vector<std::string> usernameErrors;
  if (result.validationErrors)
    for (const auto& [field, texts] : *result.validationErrors)
      if (field == "vpn_username") usernameErrors = texts;
  const std::string code = text::lower(text::trim(result.errorCode.value_or("")));
  const std::string message = text::lower(result.message.value_or(""));
  // Any one of three signs is enough: the error code, a validation error on the field, or a
  // message with both phrases. "The VPN username is already taken" matches, while "This email is
  // taken" does not.
  const bool usernameFailure = code == "vpn_username_taken" || !usernameErrors.empty() ||
                               (message.find("vpn username") != std::string::npos &&
                                message.find("taken") != std::string::npos);
  if (!usernameFailure) {
    platform::spawn(AnalyticsService::authRegisterFailure(result.message, result.errorCode));
    busy_ = false;
    // Stored whole so that refresh() can word it in the current language. The result is moved from
    // here, so it must have been read for the analytics call before.
    refusal_ = std::move(result);
    refresh();
    return;
  }

  std::optional<std::string> reason;
  // Only the first validation text is shown.
  if (!usernameErrors.empty()) reason = usernameErrors.front();
  std::vector<std::string> suggestions = wellFormedOnly(result.usernameSuggestions);
  // With both a reason and alternatives at hand, the second request is saved. Otherwise busy_
  // stays set until applyUsernameFailure(), which keeps the form locked during the extra check.
  if (reason && !suggestions.empty()) {
    applyUsernameFailure(std::move(reason), std::move(suggestions));
    return;
  }
  // The registration answer lacks the reason or the alternatives: the check
  // answer gives them.
  run<VpnUsernameCheckResult>(checker_(text::trim(username_->text())),
                              [this, reason, suggestions](VpnUsernameCheckResult check) mutable {
                                if (!stillShown()) return;
                                // Only an answer that also calls the name taken may fill the gaps.
                                // If the check fails or disagrees, the registration's refusal
                                // still stands with whatever it brought.
                                if (check.success && !check.available) {
                                  if (!reason)
                                    for (const auto& e : check.errors)
                                      if (!text::trim(e).empty()) {
                                        reason = e;
                                        break;
                                      }
                                  // Alternatives that came with the registration answer take
                                  // precedence over those of the check.
                                  if (suggestions.empty()) suggestions = wellFormedOnly(check.suggestions);
                                }
                                applyUsernameFailure(std::move(reason), std::move(suggestions));
                              });
}

// Leaves the username marked as taken, as markTaken() does, but with texts already chosen by the
// caller, and unlocks the form. A missing message means the localised default.
void SignUpScreen::applyUsernameFailure(std::optional<std::string> message, std::vector<std::string> suggestions) {
  busy_ = false;
  checking_ = false;
  availability_ = VpnUsernameAvailability::notAvailable;
  hasUsernameMessage_ = true;
  usernameMessage_ = std::move(message);
  suggestions_ = std::move(suggestions);
  errorMessage_.reset();
  refusal_.reset();
  refresh();
  // Last, because the validator reads availability_ and the message set above. It marks the field
  // even for a proposed name, where refreshUsernameField() holds the message back.
  form_.validate();
}

void SignUpScreen::onSocialBusyChanged(bool busy) {
  busy_ = busy;
  if (busy) {
    // Only the start of an attempt clears the old error; its end leaves the line alone, so a
    // message reported during the attempt stays visible.
    errorMessage_.reset();
    refusal_.reset();
  }
  refresh();
}

void SignUpScreen::onSocialErrorMessage(std::optional<std::string> message) {
  errorMessage_ = std::move(message);
  // This message is finished text. A refusal left from an earlier registration would make
  // refresh() overwrite it.
  refusal_.reset();
  refresh();
}

}  // namespace nelvo
