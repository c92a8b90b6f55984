#include "ui/widgets/layout_boundary.h"

#include <gtk/gtk.h>

namespace nelvo {

LayoutBoundary::LayoutBoundary(Gtk::Orientation orientation) : Gtk::Box(orientation) {
  set_name("layout_boundary");
  // The resize mode is what makes GTK ask this box first instead of the
  // window; it is marked deprecated but still honoured, and nothing else
  // stops a size change from travelling up to the window.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_container_set_resize_mode(GTK_CONTAINER(gobj()), GTK_RESIZE_QUEUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void LayoutBoundary::on_check_resize() {
  const Gtk::Allocation room = get_allocation();
  Gtk::Widget* parent = get_parent();
  bool fits = false;
  // The sizes GTK reports and takes carry the margins; the allocation it
  // hands back does not.
  const int marginX = get_margin_start() + get_margin_end();
  const int marginY = get_margin_top() + get_margin_bottom();
  if (get_mapped() && parent && room.get_width() > 1 && room.get_height() > 1) {
    int minW = 0, natW = 0, minH = 0, natH = 0;
    get_preferred_width(minW, natW);
    get_preferred_height_for_width(room.get_width() + marginX, minH, natH);
    fits = minW - marginX <= room.get_width() && minH - marginY <= room.get_height();
  }
  if (fits) {
    Gtk::Allocation same = room;
    // In a right-to-left layout the start margin is on the right; either
    // way the outer box starts one start-or-end margin to the left.
    const bool rtl = get_direction() == Gtk::TEXT_DIR_RTL;
    same.set_x(room.get_x() - (rtl ? get_margin_end() : get_margin_start()));
    same.set_y(room.get_y() - get_margin_top());
    same.set_width(room.get_width() + marginX);
    same.set_height(room.get_height() + marginY);
    size_allocate(same, get_allocated_baseline());
    ++settled_;
  } else if (parent) {
    // Not laid out yet, or grown past its room: the window lays it out.
    parent->queue_resize();
    ++handedOn_;
  }
}

}  // namespace nelvo
