/*
 * Describes the application's dark look as a record of colours, sizes and text styles, then turns
 * that record into GTK CSS for the whole screen. install() is the entry point: it marks the window
 * with the scope class, builds the record, passes the focus ring to the platform layer and loads
 * the text that css() makes. Within css() the order of rules matters, since GTK lets the later of
 * two equally specific rules win.
 */
#include "core/themes/app_themes.h"

#include <gtkmm/container.h>
#include <gtkmm/widget.h>

#include "platform/ui/css.h"

namespace nelvo {

using platform::cssNumber;

namespace {

TextAppearance style(double size, int weight, std::uint32_t color) {
  TextAppearance s;
  s.size = size;
  s.weight = weight;
  s.color = Color(color);
  return s;
}

// Every rule reaches only the application's window and what it holds.
std::string rule(const std::string& selector, const std::string& body) {
  // Callers pass comma-separated lists such as "separator, .nelvo-divider" whole. CSS treats the
  // parts as independent selectors, so the scope has to reach each part, not just the first.
  return platform::scopedSelector(selector, AppThemes::kStyleScope) + " { " + body + " }\n";
}

}  // namespace

ThemeData AppThemes::theme() {
  ThemeData t;
  t.dark = true;
  t.designGeneration = 3;
  t.seed = Color(0xFF005CE5u);
  t.surface = Color(0xFF005CE5u);
  t.onSurface = Color(0xFFF0F4F8u);
  t.primary = Color(0xFF0047B3u);
  t.scaffoldBackground = Color(0xFF005CE5u);
  t.card = Color(0xFF003F9Eu);
  t.divider = Color(0xFF4D8FFFu);
  t.shadow = platform::kBlack;
  t.titleLarge = style(20, 600, 0xFFF0F4F8u);
  t.titleMedium = style(16, 500, 0xFFF0F4F8u);
  t.bodyLarge = style(16, 400, 0xFFF0F4F8u);
  t.bodyMedium = style(14, 400, 0xFFB8C5D8u);
  t.bodySmall = style(12, 400, 0xFF94A3B8u);
  t.iconSize = 24;
  t.iconColor = Color(0xFFB8C5D8u);
  t.appBarBackground = Color(0xFF005CE5u);
  t.appBarForeground = Color(0xFFF0F4F8u);
  t.appBarElevation = 0;
  t.appBarTitle = style(18, 600, 0xFFF0F4F8u);
  t.dialogBackground = Color(0xFF003A94u);
  t.dialogTitle = style(18, 600, 0xFFF0F4F8u);
  t.dialogContent = style(14, 400, 0xFFB8C5D8u);
  t.bottomSheetBackground = Color(0xFF003F9Eu);
  t.bottomSheetModalBackground = Color(0xFF003A94u);
  t.raisedButtonBackground = Color(0xFF005CE5u);
  t.raisedButtonForeground = platform::kWhite;
  // css() doubles this for the blur radius, so 2 gives a shadow of "0 1px 4px". The button has the
  // same colour as the page and no border, so on the bare page this shadow is what sets it apart.
  t.raisedButtonElevation = 2;
  t.raisedButtonRadius = 8;
  t.accent = Color(0xFFF7C80Au);
  t.onAccent = Color(0xFF0A0A0Au);
  t.inputFill = Color(0xFF1A5FCCu);
  t.inputRadius = 8;
  t.inputBorder = Color(0xFF4D8FFFu);
  t.inputFocusedBorder = Color(0xFFF7C80Au);
  t.inputBorderWidth = 1;
  // Equal to the unfocused width, so focusing an entry changes only the border colour. A wider
  // focused border would shift the text and resize the entry.
  t.inputFocusedBorderWidth = 1;
  // Used twice: css() writes it as an outline for the toolkit's own focus selectors, and install()
  // passes it to setFocusRingStyle. Keeping one value here makes both show the same ring.
  t.focusRing = {PremiumUiTokens::kFocusRingLight, PremiumUiTokens::kFocusRingDark, PremiumUiTokens::kFocusRingWidth};
  return t;
}

std::string ThemeData::css() const {
  std::string css;
  css += rule("window, .nelvo-page", "background-color: " + scaffoldBackground.css() + "; color: " + onSurface.css() + ";");
  // This sets the colour on the label node itself, so a label no longer inherits the colour of the
  // button or bar around it. That is why the coloured containers below each carry a second rule
  // for their labels; without it their text would come out in the body colour.
  css += rule("label", "color: " + bodyMedium.color.css() + "; font-size: " + cssNumber(bodyMedium.size) + "px;");
  css += rule("label.title-large", titleLarge.css());
  css += rule("label.title-medium", titleMedium.css());
  css += rule("label.body-large", bodyLarge.css());
  css += rule("label.body-medium", bodyMedium.css());
  css += rule("label.body-small", bodySmall.css());
  css += rule("image, .nelvo-icon", "color: " + iconColor.css() + "; -gtk-icon-shadow: none;");
  css += rule(".nelvo-card", "background-color: " + card.css() + "; border-radius: 12px;");
  css += rule("separator, .nelvo-divider", "background-color: " + divider.css() + "; min-height: 1px; min-width: 1px;");
  css += rule(".nelvo-app-bar", "background-color: " + appBarBackground.css() + "; color: " + appBarForeground.css() +
                                    "; box-shadow: none;");
  // Ties in specificity with rules such as label.body-small (one class, one element), so it must
  // come after them: a body-small label inside an app bar then takes the bar's foreground.
  css += rule(".nelvo-app-bar label, .nelvo-app-bar image", "color: " + appBarForeground.css() + ";");
  css += rule(".nelvo-app-bar label.nelvo-app-bar-title", appBarTitle.css());
  css += rule(".nelvo-dialog", "background-color: " + dialogBackground.css() +
                                   "; border-radius: 28px; padding: 24px; box-shadow: 0 6px 24px " +
                                   shadow.withOpacity(0.4).css() + ";");
  css += rule(".nelvo-dialog label.nelvo-dialog-title", dialogTitle.css());
  css += rule(".nelvo-dialog label.nelvo-dialog-content", dialogContent.css());
  // The four radii run clockwise from the top left, so only the two upper corners are rounded and
  // the sheet sits flush with the lower edge.
  css += rule(".nelvo-bottom-sheet", "background-color: " + bottomSheetBackground.css() +
                                         "; border-radius: 28px 28px 0 0; padding: 16px;");
  // Must stay ahead of the bare rule. Both selectors carry two classes, so order decides, and a
  // sheet that is both modal and bare turns transparent only because the bare rule comes later.
  css += rule(".nelvo-bottom-sheet.modal", "background-color: " + bottomSheetModalBackground.css() + ";");
  // Dialogs and sheets that draw their own card: the holder adds nothing.
  css += rule(".nelvo-dialog.nelvo-bare, .nelvo-bottom-sheet.nelvo-bare",
              "background-color: transparent; background-image: none; border: none; padding: 0; box-shadow: none;");
  // Desktop themes often paint buttons with a gradient image, which would cover the background
  // colour, hence background-image: none.
  const std::string raised = "background-color: " + raisedButtonBackground.css() + "; background-image: none; color: " +
                             raisedButtonForeground.css() + "; border: none; border-radius: " +
                             cssNumber(raisedButtonRadius) + "px; padding: 8px 16px; box-shadow: 0 1px " +
                             cssNumber(raisedButtonElevation * 2) + "px " + shadow.withOpacity(0.3).css() +
                             "; text-shadow: none; -gtk-icon-shadow: none;";
  css += rule("button.nelvo-raised-button", raised);
  css += rule("button.nelvo-raised-button label", "color: " + raisedButtonForeground.css() + ";");
  // The state rules replace only the background; padding, radius and shadow still come from the
  // base rule. Moving 8% towards white takes 0x005CE5 to about 0x1469E7.
  css += rule("button.nelvo-raised-button:hover", "background-color: " + raisedButtonBackground.lerp(platform::kWhite, 0.08).css() + ";");
  // A button pressed with the pointer is hovered as well, and both rules are equally specific.
  // Standing after the hover rule lets the darker shade win.
  css += rule("button.nelvo-raised-button:active", "background-color: " + raisedButtonBackground.lerp(platform::kBlack, 0.12).css() + ";");
  css += rule("button.nelvo-primary-button",
              "background-color: " + accent.css() + "; background-image: none; color: " + onAccent.css() +
                  "; border: none; border-radius: " + cssNumber(raisedButtonRadius) +
                  "px; padding: 12px 16px; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none;");
  css += rule("button.nelvo-primary-button label", "color: " + onAccent.css() + "; font-weight: 600;");
  css += rule("button.nelvo-primary-button:hover", "background-color: " + accent.lerp(platform::kWhite, 0.12).css() + ";");
  css += rule("button.nelvo-primary-button:active", "background-color: " + accent.lerp(platform::kBlack, 0.12).css() + ";");
  // Disabled (no action, or busy): the toolkit's usual faded surface and text.
  css += rule("button.nelvo-primary-button:disabled", "background-color: " + onSurface.withOpacity(0.12).css() + ";");
  // Only the colour is replaced, so the label keeps its weight of 600 and its width does not
  // change when the button is disabled.
  css += rule("button.nelvo-primary-button:disabled label", "color: " + onSurface.withOpacity(0.38).css() + ";");
  css += rule("button.nelvo-text-button",
              "background-color: transparent; background-image: none; border: none; box-shadow: none; "
              "text-shadow: none; border-radius: " + cssNumber(raisedButtonRadius) + "px; padding: 8px;");
  css += rule("button.nelvo-text-button label", "color: " + accent.css() + "; font-weight: 600;");
  css += rule("button.nelvo-text-button:hover", "background-color: " + accent.withOpacity(0.12).css() + ";");
  css += rule("button.nelvo-text-button:disabled label", "color: " + accent.withOpacity(0.38).css() + ";");
  css += rule("entry", "background-color: " + inputFill.css() + "; background-image: none; color: " + onSurface.css() +
                           "; border: " + cssNumber(inputBorderWidth) + "px solid " + inputBorder.css() +
                           "; border-radius: " + cssNumber(inputRadius) + "px; box-shadow: none; padding: 8px 12px;");
  css += rule("entry:focus", "border: " + cssNumber(inputFocusedBorderWidth) + "px solid " + inputFocusedBorder.css() + ";");
  const std::string outline = platform::focusOutlineCss(focusRing);
  for (const char* selector : platform::kToolkitFocusSelectors) css += rule(selector, outline);
  css += rule(".nelvo-snack-bar", "background-color: " + Color(0xFF002B7Au).css() +
                                      "; border-radius: 8px; padding: 12px 16px; box-shadow: 0 3px 10px " +
                                      shadow.withOpacity(0.35).css() + ";");
  css += rule(".nelvo-snack-bar label", "color: " + platform::kWhite.css() + "; font-size: 14px;");
  // The variants have two classes against one in the base rule, so they override its background
  // wherever they stand, and keep its radius, padding and shadow. A snack bar with no variant
  // class stays dark blue.
  css += rule(".nelvo-snack-bar.success", "background-color: " + Color(0xFF22C55Eu).css() + ";");
  css += rule(".nelvo-snack-bar.warning", "background-color: " + Color(0xFFE19213u).css() + ";");
  css += rule(".nelvo-snack-bar.error", "background-color: " + Color(0xFFE53935u).css() + ";");
  return css;
}

// Returns whether the stylesheet was installed. The scope class, the focus ring style and the
// signal connection are set up before that and are not undone when it returns false.
bool AppThemes::install(Gtk::Widget& root) {
  platform::addClassToWindowOf(root, kStyleScope);
  const ThemeData t = theme();
  platform::setFocusRingStyle(t.focusRing);
  auto follow = [&root] { platform::followFocusSource(*root.get_toplevel()); };
  // The toplevel changes when root is placed in a window or moved to another, so it is looked up
  // afresh each time. Holding root by reference works because the connection belongs to root's own
  // signal and ends with it.
  root.signal_hierarchy_changed().connect([follow](Gtk::Widget*) { follow(); });
  // The signal reports only later changes, so the current toplevel needs this first call.
  follow();
  std::string error;
  return platform::installScreenCss(t.css(), &error);
}

}  // namespace nelvo
