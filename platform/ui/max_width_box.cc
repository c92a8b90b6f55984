/*
 * Caps a child's width and centres it in the space the box is allocated. The cap gives way to the
 * child's own minimum width, and measuring uses the same width as placing, so the height asked for
 * is the height the child needs at the width it gets.
 */
#include "platform/ui/max_width_box.h"

#include <algorithm>

namespace nelvo::platform {

MaxWidthBox::MaxWidthBox(Gtk::Widget& child, int maxWidth)
    : PlacingBox(Gtk::ORIENTATION_VERTICAL, 0), child_(child), maxWidth_(maxWidth) {
  pack_start(child_, Gtk::PACK_EXPAND_WIDGET);
}

// With a maximum of 600 and a child minimum of 200, 1000 available gives 600, 400 gives 400 and
// 100 gives 200.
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

}  // namespace nelvo::platform
