/*
 * Draws background, border and then children, so the children lie on top.
 */
#include "platform/ui/placing_box.h"

namespace nelvo::platform {

bool PlacingBox::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int width = get_allocated_width(), height = get_allocated_height();
  auto style = get_style_context();
  style->render_background(cr, 0, 0, width, height);
  style->render_frame(cr, 0, 0, width, height);
  for (auto* child : get_children()) propagate_draw(*child, cr);
  // False lets further draw handlers run after this one.
  return false;
}

}  // namespace nelvo::platform
