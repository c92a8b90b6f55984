/*
 * Caps the natural size a box reports to GTK and leaves its minimum alone. Each of the four size
 * queries asks the base class first and then caps the answer on its own axis, so the limit holds
 * whichever way GTK measures.
 */
#include "ui/widgets/fixed_window_size.h"

#include <algorithm>

namespace nelvo {

void FixedWindowSize::cap(int& minimum, int& natural, int fixed) {
  // With a fixed size of 400, a natural 900 becomes 400 and a natural 300 stays. A minimum of 500
  // gives 500, because GTK needs natural to be at least the minimum.
  natural = std::max(minimum, std::min(natural, fixed));
}

FixedWindowSize::FixedWindowSize(Gtk::Widget& child, int width, int height)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), width_(width), height_(height) {
  set_name(kName);
  pack_start(child, true, true);
}

void FixedWindowSize::get_preferred_width_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_width_vfunc(minimum, natural);
  cap(minimum, natural, width_);
}

void FixedWindowSize::get_preferred_height_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_height_vfunc(minimum, natural);
  cap(minimum, natural, height_);
}

void FixedWindowSize::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  Gtk::Box::get_preferred_height_for_width_vfunc(width, minimum, natural);
  cap(minimum, natural, height_);
}

void FixedWindowSize::get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const {
  Gtk::Box::get_preferred_width_for_height_vfunc(height, minimum, natural);
  cap(minimum, natural, width_);
}

}  // namespace nelvo
