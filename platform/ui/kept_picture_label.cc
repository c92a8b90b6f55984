#include "platform/ui/kept_picture_label.h"

#include <cmath>

namespace nelvo::platform {

namespace {

// Whether the context draws user units as whole device pixels, unscaled and
// unturned: only there does a copy of the picture give the label's pixels.
bool onWholePixels(cairo_t* cr) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  return m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0 && std::floor(m.x0) == m.x0 && std::floor(m.y0) == m.y0;
}

// The target's device scale as a whole number, or 0 when it is none.
int wholeDeviceScale(cairo_surface_t* target) {
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(target, &sx, &sy);
  if (sx != sy || sx < 1 || std::floor(sx) != sx) return 0;
  return static_cast<int>(sx);
}

}  // namespace

KeptPictureLabel::KeptPictureLabel() {
  // A property set (the text, its attributes, wrapping, alignment, ...)
  // and a new state (insensitive, backdrop, ...) may change what the label
  // draws.
  g_signal_connect(gobj(), "notify", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     static_cast<KeptPictureLabel*>(self)->forget();
                   }),
                   this);
  g_signal_connect(gobj(), "state-flags-changed", G_CALLBACK(+[](GtkWidget*, GtkStateFlags, gpointer self) {
                     static_cast<KeptPictureLabel*>(self)->forget();
                   }),
                   this);
}

void KeptPictureLabel::forget() {
  for (Picture& p : pictures_) p = Picture{};
}

KeptPictureLabel::Picture& KeptPictureLabel::pictureFor(cairo_surface_t* target, int left, int top, int width,
                                                       int height) {
  const cairo_surface_type_t type = cairo_surface_get_type(target);
  const int scale = wholeDeviceScale(target);
  const int aw = get_allocated_width(), ah = get_allocated_height();
  Picture* chosen = nullptr;
  for (Picture& p : pictures_) {
    if (p.target != type || !p.surface) continue;
    chosen = &p;
    if (p.left == left && p.top == top && p.width == width && p.height == height && p.allocatedWidth == aw &&
        p.allocatedHeight == ah && p.scale == scale) {
      p.used = ++uses_;
      return p;
    }
  }
  // A new picture: in place of the one for this kind of surface, or of the
  // one used longest ago.
  if (!chosen) {
    chosen = &pictures_[0];
    for (Picture& p : pictures_)
      if (p.used < chosen->used) chosen = &p;
  }
  *chosen = Picture{};
  chosen->target = type;
  chosen->left = left;
  chosen->top = top;
  chosen->width = width;
  chosen->height = height;
  chosen->allocatedWidth = aw;
  chosen->allocatedHeight = ah;
  chosen->scale = scale;
  chosen->used = ++uses_;
  return *chosen;
}

bool KeptPictureLabel::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const Gtk::Allocation allocation = get_allocation();
  const Gtk::Allocation clip = get_clip();
  const int left = clip.get_x() - allocation.get_x(), top = clip.get_y() - allocation.get_y();
  const int width = clip.get_width(), height = clip.get_height();
  cairo_surface_t* target = cairo_get_target(cr->cobj());
  if (width <= 0 || height <= 0 || !onWholePixels(cr->cobj()) || !wholeDeviceScale(target))
    return Gtk::Label::on_draw(cr);
  Picture& picture = pictureFor(target, left, top, width, height);
  if (!picture.surface) {
    // Of the target's kind and device scale: on X11 a pixmap of the server,
    // which the paint below only copies; on an image, an image.
    cairo_surface_t* made = cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA, width, height);
    if (cairo_surface_status(made) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(made);
      picture = Picture{};
      return Gtk::Label::on_draw(cr);
    }
    picture.surface = Cairo::RefPtr<Cairo::Surface>(new Cairo::Surface(made, true));
    auto pc = Cairo::Context::create(picture.surface);
    pc->translate(-left, -top);
    Gtk::Label::on_draw(pc);
    picture.surface->flush();
    ++renders_;
  }
  cr->save();
  cr->set_source(picture.surface, left, top);
  cr->paint();
  cr->restore();
  return false;
}

void KeptPictureLabel::on_style_updated() {
  forget();
  Gtk::Label::on_style_updated();
}

void KeptPictureLabel::on_direction_changed(Gtk::TextDirection previous) {
  forget();
  Gtk::Label::on_direction_changed(previous);
}

void KeptPictureLabel::on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) {
  forget();
  Gtk::Label::on_screen_changed(previous);
}

void KeptPictureLabel::on_unrealize() {
  // The pictures like the window's belong to its display connection.
  forget();
  Gtk::Label::on_unrealize();
}

}  // namespace nelvo::platform
