#pragma once
// The progress ring every screen shows while it waits.
//
// GTK's own spinner paints the icon theme's process-working icon, an SVG:
// the first one drawn loads gdk-pixbuf's SVG loader with librsvg and libxml2,
// several megabytes kept for the life of the program for one small ring. This
// spinner is still a GtkSpinner (same CSS node, sizes, states, colour and
// opacity rules, start()/stop()), but draws its ring itself with cairo, at
// the size GTK renders its own, turning once a second
// on the frame clock while it is mapped and spinning.
#include <gtkmm/spinner.h>

#include <cstdint>

#include "platform/ui/frame_callbacks.h"

namespace nelvo::platform {

class Spinner : public Gtk::Spinner {
 public:
  Spinner();

  // Whether the ring is turning: mapped and spinning.
  bool animating() const { return tick_.active(); }
  // How far the ring had turned when it was last drawn, in turns from 0 to 1.
  double drawnTurn() const { return drawnTurn_; }

  // The pixel size of the ring for a content box `size` pixels square
  // (between 16 and 32 pixels, as GTK's own).
  static int ringPixels(int size);
  // The ring's coverage (alpha only), `px` pixels square, upright.
  static Cairo::RefPtr<Cairo::ImageSurface> ringMask(int px);

 protected:
  void on_map() override;
  void on_unmap() override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void followState();

  TickCallback tick_;
  std::int64_t startUs_ = -1;
  double turn_ = 0;
  double drawnTurn_ = 0;
  Cairo::RefPtr<Cairo::ImageSurface> mask_;
  int maskPx_ = 0;
};

}  // namespace nelvo::platform
