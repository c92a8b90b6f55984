#pragma once
// Small Cairo drawing steps the custom-drawn widgets share.
#include <cairomm/context.h>

#include "platform/ui/color.h"

namespace nelvo::platform {

// Adds a rectangle with round corners of radius `r` to the current path as a
// closed sub-path; the radius is kept between 0 and half the shorter side.
void roundedRectPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r);

// Paints with the colour, its opacity included.
void setSourceColor(const Cairo::RefPtr<Cairo::Context>& cr, Color color);

}  // namespace nelvo::platform
