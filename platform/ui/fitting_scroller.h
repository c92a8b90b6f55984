#pragma once
// A vertical scroller as tall as its content at the width it is given, up to
// a ceiling, then scrolling. The toolkit's own scroller asks its content for
// its height at the content's natural width, so wrapped text makes the
// content taller than the room it gets and its last lines start out of view.

#include <gtkmm/scrolledwindow.h>

namespace nelvo::platform {

class FittingScroller : public Gtk::ScrolledWindow {
 public:
  // `maxContentHeight`: the tallest the scroller grows before it scrolls.
  explicit FittingScroller(int maxContentHeight);

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
};

}  // namespace nelvo::platform
