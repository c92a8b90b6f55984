/*
 * Builds the decoration record for a form field and the factory for its eye icon. The ground picks
 * the text, label, icon, fill and idle outline colours: fixed ones on yellow, and on blue ones
 * that depend on whether the theme is dark. The error look is set after that choice, so both
 * grounds share all of it except the colour of the message.
 */
#include "ui/screens/auth/auth_field_helpers.h"

#include "core/themes/premium_ui_tokens.h"
#include "ui/components/kit_icon.h"
#include "ui/screens/auth/auth_screen_layout.h"

namespace nelvo {

using Tokens = PremiumUiTokens;
using Colors = NelvoStoryColors;

platform::FormFieldDecoration authFieldDecoration(const Gtk::Widget& context, const std::string& icon,
                                                  const std::string& label, std::optional<std::string> errorText,
                                                  std::optional<std::string> hintText, bool onYellow,
                                                  bool showErrorBorder, Gtk::Widget* suffix) {
  platform::FormFieldDecoration d;
  d.label = label;
  // A missing hint becomes an empty string, while the error text stays optional, so no message and
  // an empty message remain distinct.
  d.hint = hintText.value_or("");
  d.errorText = std::move(errorText);
  d.showErrorBorder = showErrorBorder;
  d.suffix = suffix;
  // The icon name is captured by value, because the factory runs after this call has returned.
  d.icon = [icon](Color color) -> Gtk::Widget* { return Gtk::manage(new KitIcon(icon, color, 20)); };
  d.radius = 14;
  if (onYellow) {
    d.textColor = Colors::inkSecondary();
    d.labelColor = Colors::inkSecondary();
    d.iconColor = Colors::inkSecondary();
    d.fill = Colors::yellowFieldFill();
    d.idleOutline = {Colors::yellowPanelBorder(0.16), 1};
    d.focusedOutline = {Colors::kInk.withOpacity(0.55), 1.5};
  } else {
    const bool dark = Tokens::isDark(context);
    d.textColor = Tokens::textPrimary(dark);
    d.labelColor = Tokens::textSecondary(dark);
    d.iconColor = Tokens::textTertiary(dark);
    d.fill = dark ? platform::kBlack.withOpacity(0.32) : Color{0xFF6BA0FFu};
    d.idleOutline = {platform::kWhite.withOpacity(dark ? 0.06 : 0.12), 1};
    d.focusedOutline = {Colors::kAccentAmber.withOpacity(0.7), 1.5};
  }
  d.errorColor = Colors::kErrorRed;
  d.errorTextColor = onYellow ? Colors::kErrorTextOnYellow : Colors::kErrorTextOnBlue;
  d.errorOutline = {Colors::kErrorRed, 1.75};
  d.focusedErrorOutline = {Colors::kErrorRed, 2};
  d.errorLabelWeight = 600;
  return d;
}

platform::ObscureIconFactory authObscureIcon() {
  return [](bool obscured, Color color) -> Gtk::Widget* {
    return Gtk::manage(new KitIcon(obscured ? "visibility" : "visibility_off", color, 20));
  };
}

}  // namespace nelvo
