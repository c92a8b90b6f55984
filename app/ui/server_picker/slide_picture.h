#pragma once
// What lies under a sliding sheet, kept as one picture for the frames of the
// slide. While a sheet slides up or down, its barrier changes every frame,
// and each of those frames drew the whole screen beneath anew, widget by
// widget (night sky, eye glow, status overlay, tiles), although it shows the
// same thing: the picture is painted instead. A change the owner reports
// takes a new picture on the next frame, so what the screen shows is never
// late by more than a frame; its own animations rest for the slide's length.
#include <cairomm/surface.h>
#include <sigc++/connection.h>
#include <sigc++/trackable.h>

namespace Cairo {
class Context;
}
namespace Gtk {
class Revealer;
class Widget;
}  // namespace Gtk

namespace nelvo {

class SlidePicture : public sigc::trackable {
 public:
  // `widget`: what is painted from the picture; `slide`: the revealer that
  // moves the sheet. Either may go first; the picture then lets go.
  SlidePicture(Gtk::Widget& widget, Gtk::Revealer& slide);
  ~SlidePicture();
  SlidePicture(const SlidePicture&) = delete;
  SlidePicture& operator=(const SlidePicture&) = delete;

  // Whether the picture stands in for the widget now (a slide runs).
  bool holding() const { return holding_; }
  // The widget changed: the next frame takes a new picture of it.
  void invalidate();
  // Pictures taken so far.
  int pictures() const { return pictures_; }
  // Whether a pixmap is kept (during a slide, and while the sheet is shown).
  bool keepsPixmap() const { return static_cast<bool>(picture_); }

 private:
  static void* widgetGone(void* self);
  static void* slideGone(void* self);
  void follow();
  void clearPicture();
  void hold(bool on);
  bool onDraw(const Cairo::RefPtr<Cairo::Context>& cr);
  // Draws the widget into the picture, a surface like `like`.
  void takePicture(const Cairo::RefPtr<Cairo::Surface>& like);
  // Takes the picture in a round of its own before the next frame.
  void prepareAhead();
  static int prepareNow(void* self);
  void prepare();

  Gtk::Widget* widget_ = nullptr;
  Gtk::Revealer* slide_ = nullptr;
  Cairo::RefPtr<Cairo::Surface> picture_;
  int pictureWidth_ = 0;
  int pictureHeight_ = 0;
  // Whether the pixmap holds nothing yet.
  bool clear_ = false;
  // Whether the picture shows the widget as it is.
  bool fresh_ = false;
  bool holding_ = false;
  bool painting_ = false;
  int pictures_ = 0;
  unsigned prepareSource_ = 0;
  sigc::connection drawing_;
};

}  // namespace nelvo
