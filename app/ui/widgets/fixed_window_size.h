#pragma once
// Holds what it carries to the window's fixed size: a part that would like
// more room than the window has (a long line of a wrapping text, a large
// picture) is laid out in the room the window gives it instead of widening
// the window, which GTK sizes to what its content would like while it is not
// resizable. Only what cannot be smaller (its minimum) still could.
#include <gtkmm/box.h>
#include "platform/ui/draw_through.h"

namespace nelvo {

class FixedWindowSize : public Gtk::Box {
 public:
  static constexpr const char* kName = "FixedWindowSize";

  FixedWindowSize(Gtk::Widget& child, int width, int height);

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;

 private:
  // A natural size above the fixed one becomes the fixed one (never below the minimum).
  static void cap(int& minimum, int& natural, int fixed);

  int width_;
  int height_;

 protected:
  // No look of its own: drawn by drawing what it holds.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override { return platform::drawChildrenOnly(*this, cr); }
};

}  // namespace nelvo
