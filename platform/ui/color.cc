/*
 * Blends colours, replaces their alpha and writes them as CSS, working on the 8-bit channels
 * packed in argb.
 */
#include "platform/ui/color.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace nelvo::platform {

Color Color::withOpacity(double opacity) const {
  const double clamped = std::clamp(opacity, 0.0, 1.0);
  // Rounds to the nearest step: 0.5 gives 127.5, stored as 128.
  const auto a = static_cast<std::uint32_t>(std::lround(clamped * 255.0));
  return Color((a << 24) | (argb & 0x00FFFFFFu));
}

Color Color::lerp(const Color& to, double t) const {
  t = std::clamp(t, 0.0, 1.0);
  auto mix = [t](std::uint8_t a, std::uint8_t b) {
    // Works in either direction: 200 to 100 at t = 0.25 gives 175.
    return static_cast<std::uint32_t>(std::lround(a + (static_cast<double>(b) - a) * t));
  };
  return Color((mix(alpha8(), to.alpha8()) << 24) | (mix(red(), to.red()) << 16) | (mix(green(), to.green()) << 8) |
               mix(blue(), to.blue()));
}

std::string Color::css() const {
  char alphaText[32];
  // Keeps three decimals: alpha 128 is about 0.50196 and prints as 0.502.
  auto res = std::to_chars(alphaText, alphaText + sizeof alphaText, std::round(opacity() * 1000.0) / 1000.0,
                           std::chars_format::general);
  *res.ptr = '\0';
  return "rgba(" + std::to_string(red()) + "," + std::to_string(green()) + "," + std::to_string(blue()) + "," +
         alphaText + ")";
}

}  // namespace nelvo::platform
