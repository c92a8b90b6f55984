#pragma once
// A label whose drawing is kept as a picture.
//
// GTK blurs a label's text shadow anew at every paint, and a label is
// painted again whenever anything near it is: a clock ticking beside a
// title with a glow repaints the title each second, though it shows the
// same. This label draws itself once into a picture (its shadows included,
// over the whole of its clip) and then only copies it, until something it
// shows changes: its text or any other property, its size, style, state,
// direction or screen.
#include <cairo.h>
#include <cairomm/context.h>
#include <cairomm/surface.h>
#include <gtkmm/label.h>

#include <array>

namespace nelvo::platform {

class KeptPictureLabel : public Gtk::Label {
 public:
  KeptPictureLabel();
  // How many paints drew the label; the others copied a kept picture.
  int renderCount() const { return renders_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_style_updated() override;
  void on_direction_changed(Gtk::TextDirection previous) override;
  void on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) override;
  void on_unrealize() override;

 private:
  // One picture per kind of surface drawn on: the window's, and an image
  // (a picture of the screen taken for an effect) in between.
  struct Picture {
    Cairo::RefPtr<Cairo::Surface> surface;
    cairo_surface_type_t target = CAIRO_SURFACE_TYPE_IMAGE;
    int left = 0, top = 0, width = 0, height = 0;  // the clip, from the allocation's corner
    int allocatedWidth = 0, allocatedHeight = 0, scale = 1;
    unsigned used = 0;
  };
  void forget();
  Picture& pictureFor(cairo_surface_t* target, int left, int top, int width, int height);

  std::array<Picture, 2> pictures_{};
  unsigned uses_ = 0;
  int renders_ = 0;
};

}  // namespace nelvo::platform
