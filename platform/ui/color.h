#pragma once
// A colour as a 32-bit ARGB value (0xAARRGGBB), the form the design tokens use.
#include <cstdint>
#include <string>

namespace nelvo::platform {

struct Color {
  std::uint32_t argb = 0xFF000000u;

  constexpr Color() = default;
  constexpr explicit Color(std::uint32_t value) : argb(value) {}

  constexpr std::uint8_t alpha8() const { return static_cast<std::uint8_t>(argb >> 24); }
  constexpr std::uint8_t red() const { return static_cast<std::uint8_t>(argb >> 16); }
  constexpr std::uint8_t green() const { return static_cast<std::uint8_t>(argb >> 8); }
  constexpr std::uint8_t blue() const { return static_cast<std::uint8_t>(argb); }
  double opacity() const { return alpha8() / 255.0; }
  double redF() const { return red() / 255.0; }
  double greenF() const { return green() / 255.0; }
  double blueF() const { return blue() / 255.0; }

  // The same colour with the given opacity (0..1), rounded to the nearest alpha step.
  Color withOpacity(double opacity) const;
  // Linear blend towards `to` (t = 0 gives this colour, 1 gives `to`).
  Color lerp(const Color& to, double t) const;

  // CSS form: "rgba(r,g,b,a)" with the alpha as a decimal (locale independent).
  std::string css() const;

  constexpr bool operator==(const Color& o) const { return argb == o.argb; }
};

inline constexpr Color kWhite{0xFFFFFFFFu};
inline constexpr Color kBlack{0xFF000000u};
inline constexpr Color kTransparent{0x00000000u};

}  // namespace nelvo::platform
