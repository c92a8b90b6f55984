#pragma once
// Small Cairo drawing steps the custom-drawn widgets share.
#include <cairomm/context.h>

#include <functional>

#include "platform/ui/color.h"

namespace nelvo::platform {

// Adds a rectangle with round corners of radius `r` to the current path as a
// closed sub-path; the radius is kept between 0 and half the shorter side.
void roundedRectPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r);

// Paints with the colour, its opacity included.
void setSourceColor(const Cairo::RefPtr<Cairo::Context>& cr, Color color);

// Runs `draw` clipped to the rounded rectangle of roundedRectPath; the
// context's state is back as it was when it returns.
void drawRoundedClipped(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r,
                        const std::function<void()>& draw);

}  // namespace nelvo::platform
