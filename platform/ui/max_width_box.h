#pragma once
// Holds one child no wider than a maximum, centred across the space it gets
// (a form column on a wide window); narrower spaces give the child all of it.
#include "platform/ui/placing_box.h"

namespace nelvo::platform {

class MaxWidthBox : public PlacingBox {
 public:
  // `child` is managed.
  MaxWidthBox(Gtk::Widget& child, int maxWidth);
  int maxWidth() const { return maxWidth_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  int childWidth(int available) const;
  Gtk::Widget& child_;
  int maxWidth_;
};

}  // namespace nelvo::platform
