/*
 * Builds the rounded outline once, for filling or stroking by callers and for clipping a drawing
 * callback.
 */
#include "platform/ui/painting.h"

#include <algorithm>
#include <cmath>

namespace nelvo::platform {

void roundedRectPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r) {
  // A 40 by 20 box with radius 30 gets 10, making round ends; a negative size gives radius 0.
  r = std::clamp(r, 0.0, std::max(0.0, std::min(w, h) / 2));
  // Otherwise the first arc would be joined by a line to the path's current point.
  cr->begin_new_sub_path();
  cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
  cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
  cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
  cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cr->close_path();
}

void setSourceColor(const Cairo::RefPtr<Cairo::Context>& cr, Color color) {
  cr->set_source_rgba(color.redF(), color.greenF(), color.blueF(), color.opacity());
}

void drawRoundedClipped(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r,
                        const std::function<void()>& draw) {
  cr->save();
  roundedRectPath(cr, x, y, w, h, r);
  cr->clip();
  draw();
  cr->restore();
}

}  // namespace nelvo::platform
