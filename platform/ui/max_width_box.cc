#include "platform/ui/max_width_box.h"

#include <algorithm>

namespace nelvo::platform {

MaxWidthBox::MaxWidthBox(Gtk::Widget& child, int maxWidth)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), child_(child), maxWidth_(maxWidth) {
  pack_start(child_, Gtk::PACK_EXPAND_WIDGET);
}

int MaxWidthBox::childWidth(int available) const {
  int minimum = 0, natural = 0;
  child_.get_preferred_width(minimum, natural);
  return std::max(minimum, std::min(available, maxWidth_));
}

void MaxWidthBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
  int childMin = 0, childNat = 0;
  child_.get_preferred_width(childMin, childNat);
  minimum = std::min(childMin, std::max(childMin, maxWidth_));
  natural = std::max(minimum, std::min(childNat, maxWidth_));
}

void MaxWidthBox::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  child_.get_preferred_height_for_width(childWidth(width), minimum, natural);
}

void MaxWidthBox::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  const int width = childWidth(allocation.get_width());
  int minH = 0, natH = 0;
  child_.get_preferred_height_for_width(width, minH, natH);
  Gtk::Allocation a(allocation.get_x() + (allocation.get_width() - width) / 2, allocation.get_y(), width,
                    std::max(allocation.get_height(), minH));
  child_.size_allocate(a);
}

bool MaxWidthBox::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The child is placed here, not by the box, so the box's own style node is
  // never given a size: GTK's box drawing would draw it with none and warn on
  // every frame. Its background and border are drawn at the box's size.
  const int width = get_allocated_width(), height = get_allocated_height();
  auto style = get_style_context();
  style->render_background(cr, 0, 0, width, height);
  style->render_frame(cr, 0, 0, width, height);
  propagate_draw(child_, cr);
  return false;
}

}  // namespace nelvo::platform
