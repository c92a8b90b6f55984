/*
 * Answers height requests by measuring the child at the offered width, then raising the stock
 * scroller's natural height to that figure or to the ceiling, whichever is lower.
 */
#include "platform/ui/fitting_scroller.h"

#include <algorithm>

namespace nelvo::platform {

FittingScroller::FittingScroller(int maxContentHeight) {
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  set_propagate_natural_height(true);
  set_max_content_height(maxContentHeight);
}

Gtk::SizeRequestMode FittingScroller::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void FittingScroller::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  Gtk::ScrolledWindow::get_preferred_height_for_width_vfunc(width, minimum, natural);
  const Gtk::Widget* child = get_child();
  if (!child || !child->get_visible()) return;
  int childMinimum = 0, childNatural = 0;
  child->get_preferred_height_for_width(width, childMinimum, childNatural);
  // Under a ceiling of 200 a child of 260 asks for 200; the stock answer is kept where it is
  // already larger.
  natural = std::max(natural, std::min(childNatural, get_max_content_height()));
  minimum = std::min(minimum, natural);
}

}  // namespace nelvo::platform
