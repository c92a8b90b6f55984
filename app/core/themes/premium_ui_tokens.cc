/*
 * Supplies the colours, text styles and tile decorations that screens draw with, most of them
 * picked by a dark flag, and turns them into strings GTK understands. TextAppearance and
 * BoxDecoration are plain data; their css() writes declarations, and applyTextStyle and
 * applyDecoration hand those to a single widget through platform::setWidgetCss. A text style can
 * also leave as Pango span attributes, which carry no shadows. mainScreenBackground stacks real
 * widgets and takes its optional night-sky parts from dependencies().
 */
#include "core/themes/premium_ui_tokens.h"

#include <gtkmm/overlay.h>
#include <algorithm>
#include <cstdio>
#include <gtkmm/stylecontext.h>
#include <gtkmm/widget.h>

#include "platform/ui/css.h"
#include "platform/ui/images.h"

namespace nelvo {

using platform::cssNumber;
using platform::kBlack;
using platform::kWhite;

namespace {
constexpr Color kBrandBlue{0xFF005CE5u};
// buttonGlow draws with this value, so it has to follow PremiumUiTokens::kBrandYellow, which it
// equals.
constexpr Color kAccentYellow{0xFFF7C80Au};

// The spread is written only for box shadows, because text-shadow has no such length and the
// declaration would be rejected. An empty list gives an empty string, so css() tests for that
// before it writes the property name.
std::string shadowsCss(const std::vector<BoxShadow>& shadows, bool box) {
  std::string out;
  for (const auto& s : shadows) {
    if (!out.empty()) out += ", ";
    out += cssNumber(s.offsetX) + "px " + cssNumber(s.offsetY) + "px " + cssNumber(s.blur) + "px ";
    if (box) out += cssNumber(s.spread) + "px ";
    out += s.color.css();
  }
  return out;
}
}  // namespace

// Height stays unset and the shadow and feature lists stay empty, so css() of the result holds
// size, weight, colour and, if not zero, the spacing.
TextAppearance TextAppearance::of(double size, int weight, Color color, double letterSpacing) {
  TextAppearance s;
  s.size = size;
  s.weight = weight;
  s.color = color;
  s.letterSpacing = letterSpacing;
  return s;
}

std::string TextAppearance::css() const {
  std::string out = "font-size: " + cssNumber(size) + "px; font-weight: " + std::to_string(weight) +
                    "; color: " + color.css() + ";";
  if (letterSpacing != 0) out += " letter-spacing: " + cssNumber(letterSpacing) + "px;";
  if (!shadows.empty()) out += " text-shadow: " + shadowsCss(shadows, false) + ";";
  if (!fontFeatures.empty()) {
    out += " font-feature-settings: ";
    // The separator also opens the quote: "tnum" and "zero" become "tnum", "zero" with one comma
    // between them.
    for (std::size_t i = 0; i < fontFeatures.size(); ++i) out += (i ? ", \"" : "\"") + fontFeatures[i] + "\"";
    out += ";";
  }
  return out;
}

std::string TextAppearance::pangoSpanAttributes() const {
  char hex[16];
  std::snprintf(hex, sizeof hex, "#%02X%02X%02X", color.red(), color.green(), color.blue());
  // Pango takes whole numbers in 1024ths, so size 16 becomes 16384. Its alpha runs from 1 to
  // 65535: opacity 0.5 gives 32767, and a fully transparent colour is raised from 0 to 1 to stay
  // in range.
  std::string out = "font_size=\"" + std::to_string(static_cast<int>(size * 1024)) + "\" font_weight=\"" +
                    std::to_string(weight) + "\" foreground=\"" + hex + "\" fgalpha=\"" +
                    std::to_string(std::max(1, static_cast<int>(color.opacity() * 65535))) + "\"";
  if (letterSpacing != 0) out += " letter_spacing=\"" + std::to_string(static_cast<int>(letterSpacing * 1024)) + "\"";
  if (!fontFeatures.empty()) {
    out += " font_features=\"";
    for (std::size_t i = 0; i < fontFeatures.size(); ++i) out += (i ? "," : "") + fontFeatures[i];
    out += "\"";
  }
  return out;
}

std::string BoxDecoration::css() const {
  // Clearing the image keeps a gradient from the theme from covering the fill.
  std::string out = "background-color: " + fill.css() + "; background-image: none;";
  if (borderColor && borderWidth > 0)
    out += " border: " + cssNumber(borderWidth) + "px solid " + borderColor->css() + ";";
  else
    out += " border: none;";
  // The circle flag wins over a radius. With neither, no border-radius is written and the one from
  // the theme stays in force.
  if (circle)
    out += " border-radius: 9999px;";
  else if (radius)
    out += " border-radius: " + cssNumber(*radius) + "px;";
  return out;
}

// Walks from the widget itself up through its parents. A widget not yet placed under its light
// ancestor therefore still counts as dark, so ask after it has been attached.
bool PremiumUiTokens::isDark(const Gtk::Widget& context) {
  for (auto* w = const_cast<Gtk::Widget*>(&context); w; w = w->get_parent()) {
    if (w->get_style_context()->has_class("nelvo-light")) return false;
  }
  return true;
}

// The mode makes no difference here. statusHeadline repeats this colour as a literal, so change
// both together.
Color PremiumUiTokens::textPrimary(bool) { return Color(0xFFF0F4F8u); }
Color PremiumUiTokens::textSecondary(bool dark) { return Color(dark ? 0xFFB8C5D8u : 0xFFD0D8E8u); }
Color PremiumUiTokens::textTertiary(bool dark) { return Color(dark ? 0xFF94A3B8u : 0xFFB8C5D8u); }
Color PremiumUiTokens::surfaceFor(bool dark) { return Color(dark ? 0xFF003A94u : 0xFF4D8FFFu); }
Color PremiumUiTokens::surfaceMutedFor(bool dark) { return Color(dark ? 0xFF1A5FCCu : 0xFF6BA0FFu); }
Color PremiumUiTokens::borderSubtleFor(bool dark) { return Color(dark ? 0xFF4D8FFFu : 0xFF8AB4FFu); }
Color PremiumUiTokens::settingsCardColor(bool dark) { return Color(dark ? 0xFF003A94u : 0xFF3A7AEFu); }
Color PremiumUiTokens::homeChromeBorderColor(bool dark) { return kWhite.withOpacity(dark ? 0.38 : 0.34); }
Color PremiumUiTokens::settingsBadgeColor(bool dark) { return kWhite.withOpacity(dark ? 0.10 : 0.18); }
Color PremiumUiTokens::settingsBadgeBorderColor(bool dark) { return kWhite.withOpacity(dark ? 0.14 : 0.22); }
Color PremiumUiTokens::settingsDividerColor(bool dark) { return kWhite.withOpacity(dark ? 0.10 : 0.16); }
Color PremiumUiTokens::mainScreenHeroText() { return kWhite.withOpacity(0.96); }
Color PremiumUiTokens::mainScreenHeroTextSecondary() { return kWhite.withOpacity(0.82); }

TextAppearance PremiumUiTokens::connectionStateHeroMessage(bool dark) {
  TextAppearance s;
  s.size = 17;
  s.weight = 400;
  s.letterSpacing = 0.1;
  s.height = 1.2;
  s.color = textSecondary(dark);
  return s;
}

TextAppearance PremiumUiTokens::statusHeadline(bool dark) {
  TextAppearance s;
  s.size = 16;
  s.weight = 600;
  s.letterSpacing = 0.2;
  s.height = 1.2;
  s.color = Color(0xFFF0F4F8u);
  // Only the colour and a blur of 8 are given; the offsets stay 0, which makes an even halo around
  // the letters.
  if (dark) s.shadows.push_back(BoxShadow{kBlack.withOpacity(0.5), 8});
  return s;
}

TextAppearance PremiumUiTokens::connectionTimerHero() {
  TextAppearance s;
  s.size = 48;
  s.weight = 700;
  s.letterSpacing = 1.6;
  s.height = 1.0;
  s.color = kWhite;
  // Tabular figures share one width, so the text does not shift sideways as the digits change.
  s.fontFeatures = {"tnum"};
  return s;
}

std::vector<BoxShadow> PremiumUiTokens::mainScreenHeroTextShadow() { return {BoxShadow{kBlack.withOpacity(0.35), 10}}; }

// Three layers, each wider and fainter than the one before. Intensity scales only their opacity:
// 0.5 gives 0.19, 0.11 and 0.05, while blur and spread stay as they are.
std::vector<BoxShadow> PremiumUiTokens::buttonGlow(double intensity) {
  return {BoxShadow{kAccentYellow.withOpacity(0.38 * intensity), 28, -2},
          BoxShadow{kAccentYellow.withOpacity(0.22 * intensity), 52, 2},
          BoxShadow{kAccentYellow.withOpacity(0.10 * intensity), 88, 8}};
}

BoxDecoration PremiumUiTokens::homeChromeTileDecoration(bool dark, double radius) {
  return BoxDecoration{surfaceFor(dark), homeChromeBorderColor(dark), 0.9, radius, false};
}

BoxDecoration PremiumUiTokens::mockupSolidMetricTileDecoration(bool dark, double radius) {
  if (dark) return homeChromeTileDecoration(dark, radius);
  return BoxDecoration{kWhite.withOpacity(0.55), kWhite.withOpacity(0.50), 1, radius, false};
}

BoxDecoration PremiumUiTokens::mockupSpeedIconWellDecoration(bool dark) {
  return BoxDecoration{dark ? Color(0xFF002B7Au) : Color(0xFF3A7AEFu).withOpacity(0.85),
                        kWhite.withOpacity(dark ? 0.10 : 0.18), 0.9, std::nullopt, true};
}

BoxDecoration PremiumUiTokens::mockupDarkTileDecoration(bool dark, double radius) {
  if (dark) return BoxDecoration{Color(0xFF16325Eu).withOpacity(0.72), kWhite.withOpacity(0.08), 1, radius, false};
  return BoxDecoration{Color(0xFF6BA0FFu), Color(0xFF8AB4FFu), 1, radius, false};
}

BoxDecoration PremiumUiTokens::settingsPanelDecoration(bool dark, double radius) {
  // The border has the same opacities as settingsDividerColor, so the two need changing together
  // for edge and row lines to match.
  return BoxDecoration{settingsCardColor(dark), kWhite.withOpacity(dark ? 0.10 : 0.16), 0.9, radius, false};
}

Gtk::Widget* PremiumUiTokens::mainScreenBackground(Gtk::Widget* child) {
  auto* layers = Gtk::manage(new Gtk::Overlay());
  layers->get_style_context()->add_class("nelvo-main-background");
  platform::setWidgetCss(*layers, "background-color: " + kBrandBlue.css() + ";");
  auto* picture = Gtk::manage(new platform::ImageView("assets/branding/nelvo_home_background.webp",
                                                      platform::ImageFit::kCover));
  // The picture takes no input: drawn into the window under it, it is one
  // window fewer to walk through for every repaint above it.
  gtk_widget_set_has_window(GTK_WIDGET(picture->gobj()), FALSE);
  // As the overlay's main child the picture lies at the bottom. Overlays stack in the order they
  // are added, so the sky has to come before the child or it would cover it.
  layers->add(*picture);
  const auto& atmosphere = dependencies();
  if (atmosphere.nightAtmospherePainter) {
    if (auto* painter = atmosphere.nightAtmospherePainter()) {
      layers->add_overlay(*painter);
      layers->set_overlay_pass_through(*painter, true);
    }
  }
  if (child) layers->add_overlay(*child);
  // This also reveals hidden widgets inside the child unless they are marked no-show-all. A host
  // made below is not reached by this call.
  layers->show_all();
  if (atmosphere.nightAtmosphereHost) {
    // A host factory that returns null falls back to the bare layers.
    if (auto* host = atmosphere.nightAtmosphereHost(layers)) return host;
  }
  return layers;
}

void PremiumUiTokens::applyDecoration(Gtk::Widget& widget, const BoxDecoration& decoration) {
  platform::setWidgetCss(widget, decoration.css());
}

void PremiumUiTokens::applyTextStyle(Gtk::Widget& widget, const TextAppearance& style) {
  platform::setWidgetCss(widget, style.css());
}

}  // namespace nelvo
