#pragma once
// Design tokens shared by every screen: colours, text styles, shadows and
// surface decorations by role. Tokens that depend on the mode take the UI
// context (any widget) and ask isDark; the application always runs dark.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/color.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

using platform::Color;

struct BoxShadow {
  Color color;
  double blur = 0;
  double spread = 0;
  double offsetX = 0;
  double offsetY = 0;
  bool operator==(const BoxShadow&) const = default;
};

struct TextAppearance {
  double size = 14;
  int weight = 400;
  double letterSpacing = 0;
  std::optional<double> height;  // line height as a multiple of the size
  Color color;
  std::vector<BoxShadow> shadows;
  std::vector<std::string> fontFeatures;
  // A plain style: size, weight and colour (and letter spacing).
  static TextAppearance of(double size, int weight, Color color, double letterSpacing = 0);
  // GTK CSS declarations (no selector). GTK 3 has no line-height, so the
  // height stays a layout value for the widgets that use it.
  std::string css() const;
  // Pango markup attributes for a <span>: font size, weight, colour, spacing.
  std::string pangoSpanAttributes() const;
};

struct BoxDecoration {
  Color fill;
  std::optional<Color> borderColor;
  double borderWidth = 0;
  std::optional<double> radius;
  bool circle = false;
  std::string css() const;
};

class PremiumUiTokens {
 public:
  // True when the context's theme is dark: every context unless a widget on
  // the way to the window carries the style class "nelvo-light".
  static bool isDark(const Gtk::Widget& context);

  // The brand and state colours, the same in both modes: pages are brand
  // blue, primary actions brand yellow; amber marks work in progress and
  // attention, green good states, red failures and destructive actions.
  static constexpr Color kBrandBlue{0xFF005CE5u};
  static constexpr Color kBrandYellow{0xFFF7C80Au};
  static constexpr Color kAttentionAmber{0xFFE19213u};
  static constexpr Color kSuccessGreen{0xFF22C55Eu};
  static constexpr Color kDestructiveRed{0xFFE53935u};
  // Near-black content drawn on the brand yellow.
  static constexpr Color kOnBrandYellow{0xFF0A0A0Au};
  // The keyboard's focus ring: a light stroke around a dark one, so that one
  // of them stands out on the yellow, the blue and the navy surfaces alike.
  static constexpr Color kFocusRingLight{0xFFFFFFFFu};
  static constexpr Color kFocusRingDark = kOnBrandYellow;
  static constexpr double kFocusRingWidth = 2;

  // The settings kit's icon badge: its surface and its thin light border.
  static Color settingsBadgeColor(bool dark);
  static Color settingsBadgeBorderColor(bool dark);
  // The hairline between the rows of a settings panel.
  static Color settingsDividerColor(bool dark);

  static Color textPrimary(bool dark);
  static Color textSecondary(bool dark);
  static Color textTertiary(bool dark);
  static Color surfaceFor(bool dark);
  static Color surfaceMutedFor(bool dark);
  static Color borderSubtleFor(bool dark);
  static Color settingsCardColor(bool dark);
  static Color homeChromeBorderColor(bool dark);
  static Color textPrimary(const Gtk::Widget& c) { return textPrimary(isDark(c)); }
  static Color textSecondary(const Gtk::Widget& c) { return textSecondary(isDark(c)); }
  static Color textTertiary(const Gtk::Widget& c) { return textTertiary(isDark(c)); }
  static Color surfaceFor(const Gtk::Widget& c) { return surfaceFor(isDark(c)); }
  static Color surfaceMutedFor(const Gtk::Widget& c) { return surfaceMutedFor(isDark(c)); }
  static Color borderSubtleFor(const Gtk::Widget& c) { return borderSubtleFor(isDark(c)); }
  static Color settingsCardColor(const Gtk::Widget& c) { return settingsCardColor(isDark(c)); }
  static Color homeChromeBorderColor(const Gtk::Widget& c) { return homeChromeBorderColor(isDark(c)); }
  static Color mainScreenHeroText();
  static Color mainScreenHeroTextSecondary();

  static TextAppearance connectionStateHeroMessage(bool dark);
  static TextAppearance statusHeadline(bool dark);
  static TextAppearance connectionTimerHero();
  static TextAppearance connectionStateHeroMessage(const Gtk::Widget& c) { return connectionStateHeroMessage(isDark(c)); }
  static TextAppearance statusHeadline(const Gtk::Widget& c) { return statusHeadline(isDark(c)); }

  static std::vector<BoxShadow> mainScreenHeroTextShadow();
  static std::vector<BoxShadow> buttonGlow(double intensity = 1.0);

  static BoxDecoration homeChromeTileDecoration(bool dark, double radius);
  static BoxDecoration mockupSolidMetricTileDecoration(bool dark, double radius);
  static BoxDecoration mockupSpeedIconWellDecoration(bool dark);
  static BoxDecoration mockupDarkTileDecoration(bool dark, double radius = 14);
  static BoxDecoration settingsPanelDecoration(bool dark, double radius);
  static BoxDecoration homeChromeTileDecoration(const Gtk::Widget& c, double radius) {
    return homeChromeTileDecoration(isDark(c), radius);
  }
  static BoxDecoration mockupSolidMetricTileDecoration(const Gtk::Widget& c, double radius) {
    return mockupSolidMetricTileDecoration(isDark(c), radius);
  }
  static BoxDecoration mockupSpeedIconWellDecoration(const Gtk::Widget& c) {
    return mockupSpeedIconWellDecoration(isDark(c));
  }
  static BoxDecoration mockupDarkTileDecoration(const Gtk::Widget& c, double radius = 14) {
    return mockupDarkTileDecoration(isDark(c), radius);
  }
  static BoxDecoration settingsPanelDecoration(const Gtk::Widget& c, double radius) {
    return settingsPanelDecoration(isDark(c), radius);
  }

  // The layered main-screen background, bottom to top: brand blue, the home
  // background picture covering the area, the night sky, the child. The night
  // sky belongs to the main screen, whose host and painter the composition
  // root connects.
  using AtmosphereHostFactory = std::function<Gtk::Widget*(Gtk::Widget* background)>;
  using AtmospherePainterFactory = std::function<Gtk::Widget*()>;
  struct Dependencies {
    AtmosphereHostFactory nightAtmosphereHost;
    AtmospherePainterFactory nightAtmospherePainter;
  };
  static const Dependencies& dependencies();
  static Gtk::Widget* mainScreenBackground(Gtk::Widget* child);

  // Applies a decoration to a widget through a CSS provider of its own.
  static void applyDecoration(Gtk::Widget& widget, const BoxDecoration& decoration);
  static void applyTextStyle(Gtk::Widget& widget, const TextAppearance& style);
};

}  // namespace nelvo
