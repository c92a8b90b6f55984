#pragma once
// The one application theme: dark, around the brand blue, written out as a
// GTK style sheet built from the design tokens.
#include <string>

namespace Gtk {
class Widget;
}

#include "core/themes/premium_ui_tokens.h"
#include "platform/ui/focus_ring.h"

namespace nelvo {

struct ThemeData {
  bool dark = true;
  int designGeneration = 3;
  Color seed;
  Color surface;
  Color onSurface;
  Color primary;
  Color scaffoldBackground;
  Color card;
  Color divider;
  Color shadow;
  TextAppearance titleLarge, titleMedium, bodyLarge, bodyMedium, bodySmall;
  int iconSize = 24;
  Color iconColor;
  Color appBarBackground, appBarForeground;
  double appBarElevation = 0;
  TextAppearance appBarTitle;
  Color dialogBackground;
  TextAppearance dialogTitle, dialogContent;
  Color bottomSheetBackground, bottomSheetModalBackground;
  Color raisedButtonBackground, raisedButtonForeground;
  double raisedButtonElevation = 2;
  double raisedButtonRadius = 8;
  // The primary-action colour of the kit (filled primary buttons, text
  // actions) and the near-black content drawn on it.
  Color accent;
  Color onAccent;
  Color inputFill;
  double inputRadius = 8;
  Color inputBorder, inputFocusedBorder;
  double inputBorderWidth = 1, inputFocusedBorderWidth = 1;
  // The keyboard's focus ring, drawn by every focusable control of the kit.
  platform::FocusRingStyle focusRing;

  // The application's style sheet (windows, labels, the text-style classes,
  // dialogs, sheets, the builders' buttons, entries and snack bars), every
  // selector under the application window's style class AppThemes::kStyleScope.
  std::string css() const;
};

class AppThemes {
 public:
  // Built afresh on every read.
  static ThemeData theme();
  // The style class of the application's window; the theme applies only
  // inside windows that carry it.
  static constexpr const char* kStyleScope = "nelvo-app";
  // Installs theme().css() as the screen's application style sheet and gives
  // the window that holds `root` (now or once it is added to one) the class.
  static bool install(Gtk::Widget& root);
};

}  // namespace nelvo
