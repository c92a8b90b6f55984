/*
 * Holds the modal sheets that create and edit VPN profiles, set, reset and reveal their passwords,
 * and the functions that open them. A show function wraps its arguments in a builder, opens the
 * modal and waits; the sheet closes itself with a typed std::any, which awaitVpnSheetValue() turns
 * into an optional. The form sheets build on VpnProfileFormSheet: their constructors call
 * addField(), addActions() and finish() in that order, and their submit() validates, trims and
 * closes. No sheet calls the VPN service; callers act on the value they get back.
 */
#include "ui/screens/settings/vpn_profile_form_sheet.h"

#include <glib.h>

#include "core/themes/premium_ui_tokens.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "platform/ui/css.h"
#include "platform/ui/overlay.h"
#include "platform/ui/text_role.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/components/secret_clipboard.h"
#include "ui/screens/auth/auth_field_helpers.h"
#include "ui/screens/settings/vpn_profile_sheet_chrome.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {

namespace {

using FormTokens = PremiumUiTokens;
constexpr long kVpnSheetMinPassword = 8;

// Counts characters, not bytes: a password of eight two-byte letters has length 8, not 16, and so
// meets the minimum of 8. The -1 tells GLib to read up to the terminating zero.
long vpnSheetLength(const std::string& text) { return g_utf8_strlen(text.c_str(), -1); }

// The labelled block a field sits in: label, field, optional note.
Gtk::Box* vpnSheetFieldBlock(const std::string& label, Gtk::Widget& field, const std::optional<std::string>& note,
                             bool quiet) {
  auto* block = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
  // A quiet field gets a caption one size smaller and in the secondary colour, matching the dimmed
  // icon from vpnSheetFieldDecoration().
  auto* caption = kitTextLabel(
      label, quiet ? kitTextStyle(13, 600, FormTokens::textSecondary(true)) : kitTextStyle(14, 600, FormTokens::textPrimary(true)));
  platform::markTextRole(*caption, platform::TextRole::kFieldLabel);
  block->pack_start(*caption, Gtk::PACK_SHRINK);
  block->pack_start(field, Gtk::PACK_SHRINK);
  if (note) {
    auto* line = kitTextLabel(*note, kitTextStyle(12, 400, FormTokens::textSecondary(true)), vpn_sheet::kFieldNote);
    platform::markTextRole(*line, platform::TextRole::kHint);
    block->pack_start(*line, Gtk::PACK_SHRINK);
  }
  return block;
}

// The field look of these sheets: the page look of the auth fields with the
// hint inside and no floating label; green while focused; `quiet` dims it.
platform::FormFieldDecoration vpnSheetFieldDecoration(const Gtk::Widget& context, const std::string& hint,
                                                      const std::string& icon, bool quiet) {
  platform::FormFieldDecoration d = authFieldDecoration(context, icon, "");
  // addField() passes the field's label as the hint, so the same words stand above the field and
  // inside it.
  d.hint = hint;
  d.focusedOutline = {FormTokens::kSuccessGreen, 1.5};
  d.fill = FormTokens::surfaceMutedFor(true).withOpacity(0.35);
  if (quiet) {
    d.iconColor = FormTokens::textTertiary(true);
    // The decoration calls this later to make the icon, so the icon name is captured by copy; the
    // parameter it came from is a reference that may be gone by then.
    d.icon = [icon](Color color) -> Gtk::Widget* { return Gtk::manage(new KitIcon(icon, color, 16)); };
  }
  return d;
}

// Shared tail of the show functions that return a value. T has to be the type the sheet closes
// with, since std::any gives its content back only under the exact type stored. The context and
// the builder are not copied here, so both must last through the wait; the callers keep the
// builder in their own frame and await at once.
template <typename T>
platform::Task<std::optional<T>> awaitVpnSheetValue(Gtk::Widget* context, const VpnProfileSheetBuilder& build) {
  std::any result = co_await showVpnProfileModalSheet(*context, build);
  std::optional<T> value = vpnProfileSheetValue<T>(result);
  co_return value;
}

}  // namespace

// For user1 and abc this gives "username: user1", a line feed and "password: abc", with no line
// feed at the end. The two labels are fixed and do not follow the app's language.
std::string vpnCredentialsClipboardText(const std::string& username, const std::string& password) {
  return "username: " + username + "\npassword: " + password;
}

// ---- shared form body ----

VpnProfileFormSheet::VpnProfileFormSheet(const std::string& name, Gtk::Widget& context)
    : Screen(name, &context, Gtk::ORIENTATION_VERTICAL, 0) {}

// A rule returns the message to show, or nothing when the text will do. The text is trimmed first,
// so a field holding only blanks counts as empty.
std::optional<std::string> VpnProfileFormSheet::required(const std::string& text) {
  if (text::trim(text).empty()) return l10n().requiredField();
  return std::nullopt;
}

// Measures the trimmed text, because the submit() methods hand on trimmed text too. Seven
// characters with a blank on either side are nine as typed but still too short. With allowEmpty a
// blank field passes, while one to seven characters are refused in either mode.
std::optional<std::string> VpnProfileFormSheet::minimumLength(const std::string& text, bool allowEmpty) {
  const std::string trimmed = text::trim(text);
  if (trimmed.empty()) return allowEmpty ? std::nullopt : std::optional<std::string>(l10n().requiredField());
  if (vpnSheetLength(trimmed) < kVpnSheetMinPassword) return l10n().vpnProfilesPasswordMinLength();
  return std::nullopt;
}

// Builds the field, records it and packs it with its caption. The setup comes by value because its
// rule is moved into the field.
platform::FormTextField* VpnProfileFormSheet::addField(Gtk::Box& column, FieldSetup setup) {
  platform::FormTextFieldFields f;
  f.decoration = vpnSheetFieldDecoration(*this, setup.label, setup.icon, setup.quiet);
  f.text = setup.text;
  f.obscure = setup.secret;
  // A secret field starts hidden and also gets the toggle that shows its text.
  f.obscureToggle = setup.secret;
  f.obscureIcon = authObscureIcon();
  f.filters = {platform::input_filters::singleLine()};
  // A locked field gets neither a rule nor a place in form_, so text the user cannot edit does not
  // hold up a submit.
  if (!setup.locked) f.validator = std::move(setup.rule);
  // Enter moves on from field to field; the last one submits ("done").
  f.onSubmitted = [this] { submit(); };
  auto* field = Gtk::manage(new platform::FormTextField(std::move(f)));
  field->set_name(setup.name);
  if (setup.locked) field->setEnabled(false);
  if (!setup.locked) form_.add(*field);
  // Kept in the order added, locked fields included; finish() gives the focus to the first one.
  fields_.push_back(field);
  column.pack_start(*vpnSheetFieldBlock(setup.label, *field, setup.note, setup.quiet), Gtk::PACK_SHRINK);
  return field;
}

// The button and Enter in a field lead to the same submit(). It is virtual and called from a
// lambda, so it runs on tap, when the derived sheet is fully built, and not during construction.
// Cancel skips validation and closes with an empty any.
void VpnProfileFormSheet::addActions(Gtk::Box& column, const std::string& label, const std::string& icon) {
  auto* action = Gtk::manage(new SettingsPrimaryButton({label, icon, [this] { submit(); }}));
  action->set_name(vpn_sheet::kAction);
  action->set_margin_top(8);
  column.pack_start(*action, Gtk::PACK_SHRINK);
  column.pack_start(*vpnProfileSheetTextButton(l10n().cancel(), vpn_sheet::kCancel, [this] { close(std::any()); }),
                    Gtk::PACK_SHRINK);
}

// Has to come last in a derived constructor: it wraps the finished body in the shell, shows
// everything, and finds the field to focus in fields_, which addField() must have filled by then.
void VpnProfileFormSheet::finish(const std::optional<std::string>& title, const std::optional<std::string>& subtitle,
                                 Gtk::Box* body) {
  VpnProfileSheetShellFields shell;
  shell.title = title;
  shell.subtitle = subtitle;
  shell.body = body;
  pack_start(*Gtk::manage(new VpnProfileSheetShell(std::move(shell))), Gtk::PACK_EXPAND_WIDGET);
  show_all();
  // The first field takes the focus once the sheet is on screen.
  if (!fields_.empty()) {
    auto* first = fields_.front();
    // The handler has to disconnect itself, but its connection exists only once connect() has
    // returned. The shared pointer gives the lambda a place that is filled in right after. Without
    // the disconnect, each later map of the entry would pull the focus back to the first field.
    auto once = std::make_shared<sigc::connection>();
    *once = first->entry().signal_map().connect([first, once] {
      first->entry().grab_focus();
      once->disconnect();
    });
  }
}

// The value carries the outcome: a draft or string from submit(), or an empty any from Cancel.
void VpnProfileFormSheet::close(std::any value) { platform::Overlay::closeModalOf(*this, std::move(value)); }

// ---- create ----

namespace {

class VpnProfileCreateSheetBody : public VpnProfileFormSheet {
 public:
  explicit VpnProfileCreateSheetBody(Gtk::Widget& context) : VpnProfileFormSheet(vpn_sheet::kCreateName, context) {
    const AppLocalizations& l = l10n();
    auto* body = column(platform::spacing::kLarge);
    // The setup is filled by position, so the strings, the three flags and the rule must keep the
    // order in which FieldSetup declares them.
    nameField_ = addField(*body, {vpn_sheet::kNameField, "badge", l.vpnProfilesName(), std::nullopt, "", false, false,
                                  false, [this](const std::string& t) { return required(t); }});
    usernameField_ = addField(*body, {vpn_sheet::kUsernameField, "person", l.vpnUsername(), l.vpnUsernameHint(), "",
                                      false, false, false, [this](const std::string& t) { return required(t); }});
    // The password may be left blank here, but once something is typed the minimum length applies.
    passwordField_ =
        addField(*body, {vpn_sheet::kPasswordField, "key", l.vpnProfilesPasswordOptional(),
                         l.vpnProfilesPasswordOptionalHint(), "", true, false, false,
                         [this](const std::string& t) { return minimumLength(t, true); }});
    // The e-mail has no rule, so whatever is typed goes into the draft after trimming.
    emailField_ = addField(*body, {vpn_sheet::kEmailField, "mail", l.vpnProfilesEmailOptional(),
                                   l.vpnProfilesPasswordNeverEmailedHint(), "", false, true, false, nullptr});
    // Only a hint for input methods such as on-screen keyboards; GTK does not check the text
    // against it.
    emailField_->entry().set_input_purpose(Gtk::INPUT_PURPOSE_EMAIL);
    addActions(*body, l.vpnProfilesAddDevice(), "add");
    finish(l.vpnProfilesCreateTitle(), l.vpnProfilesCreateSubtitle(), body);
  }

 private:
  // Name and username are known to be non-blank once validate() has passed. Password and e-mail
  // are set in the draft only when something is left after trimming, so the caller can tell "not
  // given" from a value: three blanks in the password field leave draft.password empty.
  void submit() override {
    if (!validate()) return;
    VpnProfileCreateDraft draft{text::trim(nameField_->text()), text::trim(usernameField_->text()), std::nullopt,
                                std::nullopt};
    const std::string email = text::trim(emailField_->text());
    const std::string password = text::trim(passwordField_->text());
    if (!email.empty()) draft.email = email;
    if (!password.empty()) draft.password = password;
    close(draft);
  }
  // These pointers do not own the fields. The widgets are managed by their containers, and the
  // pointers are kept so that submit() can read the texts.
  platform::FormTextField* nameField_ = nullptr;
  platform::FormTextField* usernameField_ = nullptr;
  platform::FormTextField* passwordField_ = nullptr;
  platform::FormTextField* emailField_ = nullptr;
};

// ---- edit ----

class VpnProfileEditSheetBody : public VpnProfileFormSheet {
 public:
  VpnProfileEditSheetBody(Gtk::Widget& context, const std::string& name, const std::string& username, bool locked)
      : VpnProfileFormSheet(vpn_sheet::kEditName, context), locked_(locked) {
    const AppLocalizations& l = l10n();
    auto* body = column(platform::spacing::kLarge);
    nameField_ = addField(*body, {vpn_sheet::kNameField, "badge", l.vpnProfilesName(), std::nullopt, name, false, false,
                                  false, [this](const std::string& t) { return required(t); }});
    // A locked username is shown with a note that says so. Its rule is still passed, but
    // addField() drops it for a locked field.
    usernameField_ = addField(
        *body, {vpn_sheet::kUsernameField, "person", l.vpnUsername(),
                locked ? std::optional<std::string>(l.vpnProfilesUsernameLocked()) : std::nullopt, username, false,
                locked, locked, [this](const std::string& t) { return required(t); }});
    addActions(*body, l.save(), "check");
    finish(l.vpnProfilesEditTitle(), std::nullopt, body);
  }

 private:
  void submit() override {
    if (!validate()) return;
    // With a locked username the draft carries none, which tells the caller there is no username
    // to apply. Otherwise the draft holds the field's text even if the user left it as it was.
    VpnProfileEditDraft draft{text::trim(nameField_->text()), std::nullopt};
    if (!locked_) draft.username = text::trim(usernameField_->text());
    close(draft);
  }
  // Kept because submit() runs long after the constructor's parameter is gone.
  bool locked_;
  platform::FormTextField* nameField_ = nullptr;
  platform::FormTextField* usernameField_ = nullptr;
};

// ---- set password ----

class VpnProfileSetPasswordSheetBody : public VpnProfileFormSheet {
 public:
  VpnProfileSetPasswordSheetBody(Gtk::Widget& context, const std::string& profileName)
      : VpnProfileFormSheet(vpn_sheet::kSetPasswordName, context) {
    const AppLocalizations& l = l10n();
    auto* body = column(platform::spacing::kLarge);
    // Unlike in the create sheet, a blank password is refused here, as setting one is all this
    // sheet does.
    passwordField_ = addField(*body, {vpn_sheet::kPasswordField, "key", l.vpnPassword(), l.vpnProfilesPasswordMinLength(),
                                      "", true, false, false,
                                      [this](const std::string& t) { return minimumLength(t, false); }});
    addActions(*body, l.vpnProfilesSetPassword(), "check");
    finish(l.vpnProfilesSetPassword(), l.vpnProfilesSetPasswordBody(profileName), body);
  }

 private:
  void submit() override {
    if (!validate()) return;
    // Hands on the same trimmed text that minimumLength() measured, so the length rule holds for
    // the password the caller gets.
    close(text::trim(passwordField_->text()));
  }
  platform::FormTextField* passwordField_ = nullptr;
};

// ---- reset confirmation and reveal-blocked choice ----

class VpnProfileChoiceSheetBody : public platform::Screen {
 public:
  // One button of the sheet. The value is what the modal closes with when the button is tapped,
  // and primary picks the filled button over the outlined one.
  struct Choice {
    std::string name;
    std::string label;
    std::string icon;
    bool primary = false;
    std::any value;
  };
  VpnProfileChoiceSheetBody(const std::string& name, Gtk::Widget& context)
      : Screen(name, &context, Gtk::ORIENTATION_VERTICAL, 0) {}

 protected:
  // To be called once from a derived constructor. The cancel value is a parameter because the
  // sheets differ: the reset confirmation cancels with false, the reveal-blocked sheet with an
  // empty any.
  void build(const std::string& title, const std::string& subtitle, std::vector<Choice> choices,
             std::any cancelValue) {
    auto* body = column(platform::spacing::kMedium);
    for (auto& c : choices) {
      // Copied because c refers into the choices vector, which is gone when build() returns, long
      // before a tap.
      std::any value = c.value;
      auto onTap = [this, value] { platform::Overlay::closeModalOf(*this, value); };
      ClickableWidget* button = nullptr;
      if (c.primary)
        button = Gtk::manage(new SettingsPrimaryButton({c.label, c.icon, onTap}));
      else
        button = Gtk::manage(new SettingsOutlinedButton({c.label, c.icon, onTap, std::nullopt, false, std::nullopt}));
      button->set_name(c.name);
      body->pack_start(*button, Gtk::PACK_SHRINK);
    }
    body->pack_start(*vpnProfileSheetTextButton(l10n().cancel(), vpn_sheet::kCancel,
                                         [this, cancelValue] { platform::Overlay::closeModalOf(*this, cancelValue); }),
                     Gtk::PACK_SHRINK);
    VpnProfileSheetShellFields shell;
    shell.title = title;
    shell.subtitle = subtitle;
    shell.body = body;
    pack_start(*Gtk::manage(new VpnProfileSheetShell(std::move(shell))), Gtk::PACK_EXPAND_WIDGET);
    show_all();
  }
};

// Closes with a bool in both cases, true for the reset button and false for Cancel, to match the
// type showVpnProfileResetConfirmSheet() asks for.
class VpnProfileResetConfirmSheetBody : public VpnProfileChoiceSheetBody {
 public:
  VpnProfileResetConfirmSheetBody(Gtk::Widget& context, const std::string& profileName)
      : VpnProfileChoiceSheetBody(vpn_sheet::kResetConfirmName, context) {
    const AppLocalizations& l = l10n();
    build(l.vpnProfilesResetConfirmTitle(), l.vpnProfilesResetConfirmBody(profileName),
          {{vpn_sheet::kAction, l.vpnProfilesResetPassword(), "refresh", true, std::any(true)}}, std::any(false));
  }
};

// Offers the two ways on when a password cannot be revealed, with the caller's message as the
// subtitle. Cancel closes with an empty any, so the choice type needs no value for it.
class VpnProfileRevealBlockedSheetBody : public VpnProfileChoiceSheetBody {
 public:
  VpnProfileRevealBlockedSheetBody(Gtk::Widget& context, const std::string& message)
      : VpnProfileChoiceSheetBody(vpn_sheet::kRevealBlockedName, context) {
    const AppLocalizations& l = l10n();
    build(l.vpnProfilesRevealUnavailableTitle(), message,
          {{vpn_sheet::kAction, l.vpnProfilesResetPassword(), "refresh", true,
            std::any(VpnProfileRevealBlockedChoice::reset)},
           {vpn_sheet::kSecondAction, l.vpnProfilesSetPassword(), "key", false,
            std::any(VpnProfileRevealBlockedChoice::setPassword)}},
          std::any());
  }
};

// ---- credentials ----

class VpnProfileCredentialsRevealSheetBody : public platform::Screen {
 public:
  // Shows username and password as given and offers to copy both. The password stays in the label
  // and in the copy callback for as long as the sheet exists.
  VpnProfileCredentialsRevealSheetBody(Gtk::Widget& context, const std::string& profileName,
                                       const std::string& password, const std::string& username)
      : Screen(vpn_sheet::kCredentialsName, &context, Gtk::ORIENTATION_VERTICAL, 0) {
    const AppLocalizations& l = l10n();
    auto* body = column(platform::spacing::kMedium);
    auto* panelColumn = column(platform::spacing::kSmall);
    // A profile without a name gets no blank line at the top of the panel.
    if (!profileName.empty())
      panelColumn->pack_start(
          *kitTextLabel(profileName, kitTextStyle(16, 700, FormTokens::textPrimary(true)), vpn_sheet::kProfileName),
          Gtk::PACK_SHRINK);
    addValue(*panelColumn, l.vpnUsername(), username, vpn_sheet::kUsernameValue);
    addValue(*panelColumn, l.vpnPassword(), password, vpn_sheet::kPasswordValue);
    body->pack_start(*Gtk::manage(new SettingsPanel(panelColumn, 16)), Gtk::PACK_SHRINK);

    // Built once and captured by value, since the constructor's parameters are references that end
    // before the button is tapped.
    const std::string clip = vpnCredentialsClipboardText(username, password);
    auto* copy = Gtk::manage(new SettingsPrimaryButton({l.vpnProfilesCopyCredentials(), "content_copy", [this, clip] {
                                                          copySecretToClipboard(clip);
                                                          // Without an overlay above this widget the text is
                                                          // still copied, only no message appears. The sheet
                                                          // stays open after copying.
                                                          if (auto* overlay = platform::Overlay::maybeOf(*this)) {
                                                            platform::SnackBarOptions snack;
                                                            snack.message = l10n().copiedLabel(l10n().vpnPassword());
                                                            snack.kind = platform::SnackBarKind::kSuccess;
                                                            overlay->showSnackBar(std::move(snack));
                                                          }
                                                        }}));
    copy->set_name(vpn_sheet::kAction);
    body->pack_start(*copy, Gtk::PACK_SHRINK);
    // The sheet has no answer to give, so its one closing button uses an empty any and shares the
    // Cancel button's widget name.
    body->pack_start(
        *vpnProfileSheetTextButton(l.ok(), vpn_sheet::kCancel, [this] { platform::Overlay::closeModalOf(*this, std::any()); }),
        Gtk::PACK_SHRINK);
    VpnProfileSheetShellFields shell;
    shell.title = l.vpnProfilesPasswordOnceTitle();
    shell.subtitle = l.vpnProfilesPasswordOnceBody();
    shell.body = body;
    pack_start(*Gtk::manage(new VpnProfileSheetShell(std::move(shell))), Gtk::PACK_EXPAND_WIDGET);
    show_all();
  }

 private:
  // The widget name goes on the value, not on its caption, so a lookup by name finds the text
  // itself.
  static void addValue(Gtk::Box& column, const std::string& caption, const std::string& value, const char* name) {
    auto* label = kitTextLabel(caption, kitTextStyle(12, 600, FormTokens::textSecondary(true)));
    platform::markTextRole(*label, platform::TextRole::kFieldLabel);
    column.pack_start(*label, Gtk::PACK_SHRINK);
    auto* text = kitTextLabel(value, kitTextStyle(16, 600, FormTokens::textPrimary(true)), name);
    // Plain selectable text: the user may copy one line by hand.
    text->set_selectable(true);
    // Lets a line break between any two characters, as a long password may hold no word boundary
    // to break at.
    text->set_line_wrap_mode(Pango::WRAP_CHAR);
    column.pack_start(*text, Gtk::PACK_SHRINK);
  }
};

}  // namespace

// Completes with a draft that has passed the form's rules, or with none when the user cancelled.
platform::Task<std::optional<VpnProfileCreateDraft>> showVpnProfileCreateSheet(Gtk::Widget& context) {
  const VpnProfileSheetBuilder build = [](Gtk::Widget& c) -> Gtk::Widget* { return Gtk::manage(new VpnProfileCreateSheetBody(c)); };
  auto value = co_await awaitVpnSheetValue<VpnProfileCreateDraft>(&context, build);
  co_return value;
}

// The strings are taken by value because the coroutine outlives the call expression, and the
// builder keeps copies of its own for when the sheet is made.
platform::Task<std::optional<VpnProfileEditDraft>> showVpnProfileEditSheet(Gtk::Widget& context, std::string name,
                                                                            std::string username, bool usernameLocked) {
  const VpnProfileSheetBuilder build = [name, username, usernameLocked](Gtk::Widget& c) -> Gtk::Widget* {
        return Gtk::manage(new VpnProfileEditSheetBody(c, name, username, usernameLocked));
      };
  auto value = co_await awaitVpnSheetValue<VpnProfileEditDraft>(&context, build);
  co_return value;
}

// Completes with a trimmed password of at least eight characters, or with none when the sheet was
// cancelled.
platform::Task<std::optional<std::string>> showVpnProfileSetPasswordSheet(Gtk::Widget& context,
                                                                          std::string profileName) {
  const VpnProfileSheetBuilder build = [profileName](Gtk::Widget& c) -> Gtk::Widget* {
    return Gtk::manage(new VpnProfileSetPasswordSheetBody(c, profileName));
  };
  auto value = co_await awaitVpnSheetValue<std::string>(&context, build);
  co_return value;
}

// The result can be true, false or none, and an optional that holds false still tests as true. A
// caller has to look at the bool inside before it resets anything.
platform::Task<std::optional<bool>> showVpnProfileResetConfirmSheet(Gtk::Widget& context, std::string profileName) {
  const VpnProfileSheetBuilder build = [profileName](Gtk::Widget& c) -> Gtk::Widget* {
    return Gtk::manage(new VpnProfileResetConfirmSheetBody(c, profileName));
  };
  auto value = co_await awaitVpnSheetValue<bool>(&context, build);
  co_return value;
}

// Completes with the way the user picked, reset or set password, or with none after Cancel.
// Carrying out the choice is up to the caller.
platform::Task<std::optional<VpnProfileRevealBlockedChoice>> showVpnProfileRevealBlockedSheet(Gtk::Widget& context,
                                                                                             std::string message) {
  const VpnProfileSheetBuilder build = [message](Gtk::Widget& c) -> Gtk::Widget* {
        return Gtk::manage(new VpnProfileRevealBlockedSheetBody(c, message));
      };
  auto value = co_await awaitVpnSheetValue<VpnProfileRevealBlockedChoice>(&context, build);
  co_return value;
}

// Completes when the sheet is closed, which lets a caller hold back later work until the user has
// seen the password; the reset flow of the password settings screen reloads only after that.
platform::Task<void> showVpnProfileCredentialsRevealSheet(Gtk::Widget& context, std::string profileName,
                                                          std::string password, std::string username) {
  const VpnProfileSheetBuilder build = [profileName, password, username](Gtk::Widget& c) -> Gtk::Widget* {
    return Gtk::manage(new VpnProfileCredentialsRevealSheetBody(c, profileName, password, username));
  };
  // Awaits the modal directly instead of going through awaitVpnSheetValue(), as there is no value
  // to unpack.
  std::any closed = co_await showVpnProfileModalSheet(context, build);
  (void)closed;
}

}  // namespace nelvo
