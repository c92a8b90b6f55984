#pragma once
// The one application theme: dark, around the brand blue, written out as a
// GTK style sheet built from the design tokens.
#include <string>

#include "core/themes/premium_ui_tokens.h"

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
  TextStyleSpec titleLarge, titleMedium, bodyLarge, bodyMedium, bodySmall;
  int iconSize = 24;
  Color iconColor;
  Color appBarBackground, appBarForeground;
  double appBarElevation = 0;
  TextStyleSpec appBarTitle;
  Color dialogBackground;
  TextStyleSpec dialogTitle, dialogContent;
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

  // The style sheet for the whole screen (selectors for windows, labels, the
  // text-style classes, dialogs, sheets, the builders' buttons, entries and
  // snack bars).
  std::string css() const;
};

class AppThemes {
 public:
  // Built afresh on every read.
  static ThemeData theme();
  // Installs theme().css() as the screen's application style sheet.
  static bool install();
};

}  // namespace nelvo
