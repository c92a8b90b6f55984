#pragma once
// A box whose subclass places the children itself (its own on_size_allocate,
// without the box's). GTK then never gives the box's style node a size, and
// its box drawing would draw that node at none, warning on every frame; this
// box draws its background and border at the widget's size and then the
// children.
#include <gtkmm/box.h>

namespace nelvo::platform {

class PlacingBox : public Gtk::Box {
 public:
  using Gtk::Box::Box;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

}  // namespace nelvo::platform
