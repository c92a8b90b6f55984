/*
 * Measures the window around a widget and hands that width to the header's threshold rules, so the
 * width classes and the button size rest on one measurement. A 420-pixel window gives a half
 * screen and a button of 168.
 */
#include "core/utils/responsive_utils.h"

#include <gtkmm/widget.h>
#include <gtkmm/window.h>

namespace nelvo {

double ResponsiveUtils::screenWidth(const Gtk::Widget& context) {
  auto* widget = const_cast<Gtk::Widget&>(context).get_toplevel();
  if (auto* window = dynamic_cast<Gtk::Window*>(widget)) {
    int width = 0, height = 0;
    window->get_size(width, height);
    // A window without a positive width falls through to the allocated width of the top-level
    // widget.
    if (width > 0) return width;
  }
  return widget ? widget->get_allocated_width() : context.get_allocated_width();
}

bool ResponsiveUtils::isQuarterScreen(const Gtk::Widget& context) { return isQuarterScreenWidth(screenWidth(context)); }
bool ResponsiveUtils::isHalfScreen(const Gtk::Widget& context) { return isHalfScreenWidth(screenWidth(context)); }
bool ResponsiveUtils::isThreeQuarterScreen(const Gtk::Widget& context) {
  return isThreeQuarterScreenWidth(screenWidth(context));
}
int ResponsiveUtils::getConnectButtonSize(const Gtk::Widget& context) {
  return connectButtonSizeForWidth(screenWidth(context));
}

}  // namespace nelvo
