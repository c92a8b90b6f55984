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

std::optional<Gtk::Requisition> minimumInOwnRoom(Gtk::Widget& widget) {
  const Gtk::Allocation room = widget.get_allocation();
  if (!widget.get_mapped() || !widget.get_parent() || room.get_width() <= 1 || room.get_height() <= 1)
    return std::nullopt;
  // The sizes GTK reports and takes carry the margins; the allocation it
  // hands back does not.
  const int marginX = widget.get_margin_start() + widget.get_margin_end();
  const int marginY = widget.get_margin_top() + widget.get_margin_bottom();
  int minW = 0, natW = 0, minH = 0, natH = 0;
  widget.get_preferred_width(minW, natW);
  widget.get_preferred_height_for_width(room.get_width() + marginX, minH, natH);
  Gtk::Requisition minimum;
  minimum.width = minW - marginX;
  minimum.height = minH - marginY;
  return minimum;
}

void allocateInOwnRoom(Gtk::Widget& widget) {
  const Gtk::Allocation room = widget.get_allocation();
  Gtk::Allocation same = room;
  // In a right-to-left layout the start margin is on the right; either way
  // the outer box starts one start-or-end margin to the left.
  const bool rtl = widget.get_direction() == Gtk::TEXT_DIR_RTL;
  same.set_x(room.get_x() - (rtl ? widget.get_margin_end() : widget.get_margin_start()));
  same.set_y(room.get_y() - widget.get_margin_top());
  same.set_width(room.get_width() + widget.get_margin_start() + widget.get_margin_end());
  same.set_height(room.get_height() + widget.get_margin_top() + widget.get_margin_bottom());
  widget.size_allocate(same, widget.get_allocated_baseline());
}

void LayoutBoundary::on_check_resize() {
  const Gtk::Allocation room = get_allocation();
  const std::optional<Gtk::Requisition> minimum = minimumInOwnRoom(*this);
  if (minimum && minimum->width <= room.get_width() && minimum->height <= room.get_height()) {
    allocateInOwnRoom(*this);
    ++settled_;
  } else if (Gtk::Widget* parent = get_parent()) {
    // Not laid out yet, or grown past its room: the window lays it out.
    parent->queue_resize();
    ++handedOn_;
  }
}

}  // namespace nelvo
