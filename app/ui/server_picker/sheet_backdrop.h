#pragma once
// What lies under a sliding sheet, kept as one picture for the frames of the
// slide. The sheet and its barrier change every frame while the sheet slides
// up or down, and each of those frames drew the whole screen beneath anew,
// widget by widget (night sky, eye glow, status overlay, tiles), although it
// shows the same thing: the picture is painted instead. A change the screen
// reports takes a new picture on the next frame, so what it shows is never
// late by more than a frame; its own animations rest for the slide's length.
#include <cairomm/surface.h>
#include <sigc++/trackable.h>

namespace Cairo {
class Context;
}
namespace Gtk {
class Revealer;
class Widget;
}  // namespace Gtk

namespace nelvo {

class SheetBackdrop : public sigc::trackable {
 public:
  // `beneath`: the screen the sheet slides over; `slide`: the revealer that
  // moves the sheet. Either may go first; the backdrop then lets go.
  SheetBackdrop(Gtk::Widget& beneath, Gtk::Revealer& slide);
  ~SheetBackdrop();
  SheetBackdrop(const SheetBackdrop&) = delete;
  SheetBackdrop& operator=(const SheetBackdrop&) = delete;

  // Whether the picture stands in for the screen now (a slide runs).
  bool holding() const { return holding_; }
  // The screen changed: the next frame takes a new picture of it.
  void invalidate();
  // Pictures taken so far.
  int pictures() const { return pictures_; }

 private:
  static void* beneathGone(void* self);
  static void* slideGone(void* self);
  void follow();
  void hold(bool on);
  bool onDraw(const Cairo::RefPtr<Cairo::Context>& cr);

  Gtk::Widget* beneath_ = nullptr;
  Gtk::Revealer* slide_ = nullptr;
  Cairo::RefPtr<Cairo::Surface> picture_;
  int pictureWidth_ = 0;
  int pictureHeight_ = 0;
  // Whether the picture shows the screen as it is.
  bool fresh_ = false;
  bool holding_ = false;
  bool painting_ = false;
  int pictures_ = 0;
};

}  // namespace nelvo
