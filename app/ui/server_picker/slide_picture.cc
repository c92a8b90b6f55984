#include "ui/server_picker/slide_picture.h"

#include <cairomm/context.h>
#include <gtkmm/container.h>
#include <gtkmm/revealer.h>

namespace nelvo {

SlidePicture::SlidePicture(Gtk::Widget& widget, Gtk::Revealer& slide) : widget_(&widget), slide_(&slide) {
  widget.add_destroy_notify_callback(this, &SlidePicture::widgetGone);
  slide.add_destroy_notify_callback(this, &SlidePicture::slideGone);
  // The revealer's child moves while what it is asked to show differs from
  // what it shows: both properties change at a slide's start and end.
  slide.property_reveal_child().signal_changed().connect(sigc::mem_fun(*this, &SlidePicture::follow));
  slide.property_child_revealed().signal_changed().connect(sigc::mem_fun(*this, &SlidePicture::follow));
  follow();
}

SlidePicture::~SlidePicture() {
  hold(false);
  if (prepareSource_) g_source_remove(prepareSource_);
  if (widget_) widget_->remove_destroy_notify_callback(this);
  if (slide_) slide_->remove_destroy_notify_callback(this);
}

void* SlidePicture::widgetGone(void* self) {
  auto* picture = static_cast<SlidePicture*>(self);
  picture->widget_ = nullptr;
  picture->hold(false);
  return nullptr;
}

void* SlidePicture::slideGone(void* self) {
  auto* picture = static_cast<SlidePicture*>(self);
  picture->slide_ = nullptr;
  picture->hold(false);
  return nullptr;
}

void SlidePicture::follow() {
  const bool sliding = slide_ && slide_->get_reveal_child() != slide_->get_child_revealed();
  hold(sliding);
}

void SlidePicture::clearPicture() {
  auto cr = Cairo::Context::create(picture_);
  cr->set_operator(Cairo::OPERATOR_CLEAR);
  cr->paint();
  clear_ = true;
}

void SlidePicture::hold(bool on) {
  if (on == holding_) return;
  holding_ = on;
  // The widget's drawing is listened to only during a slide: a widget whose
  // drawing nothing listens to is drawn through by its container at once,
  // which each repaint between slides (a clock's second) goes through.
  if (on && widget_)
    drawing_ = widget_->signal_draw().connect(sigc::mem_fun(*this, &SlidePicture::onDraw), false);
  else if (!on && widget_)
    drawing_.disconnect();
  else
    drawing_ = {};  // the widget is gone, and its signal with it
  fresh_ = false;
  prepareAhead();
  // The pixmap stays while the sheet is shown, for the slide down: its
  // first frame, with the screen changing under the sheet, has the most to do.
  if (!on && (!slide_ || !slide_->get_reveal_child())) picture_.clear();
  // Leaving the picture: the widget draws itself again, as it is now.
  if (!on && widget_) widget_->queue_draw();
}

void SlidePicture::invalidate() {
  if (!fresh_) return;
  fresh_ = false;
  if (widget_) widget_->queue_draw();
  prepareAhead();
}

bool SlidePicture::onDraw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!holding_ || painting_ || !widget_) return false;
  // What the widget draws may reach past its allocation (a shadow): the
  // picture covers its clip.
  const Gtk::Allocation allocation = widget_->get_allocation();
  const Gtk::Allocation clip = widget_->get_clip();
  const int left = clip.get_x() - allocation.get_x();
  const int top = clip.get_y() - allocation.get_y();
  if (clip.get_width() <= 0 || clip.get_height() <= 0) return false;
  if (!fresh_ || clip.get_width() != pictureWidth_ || clip.get_height() != pictureHeight_) {
    // A surface like the window's (on X11 a pixmap of the server), so each
    // frame of the slide only copies it; kept for the next picture of the
    // same size, which only clears it.
    takePicture(cr->get_target());
  }
  cr->save();
  cr->set_source(picture_, left, top);
  cr->paint();
  cr->restore();
  return true;
}

void SlidePicture::takePicture(const Cairo::RefPtr<Cairo::Surface>& like) {
  const Gtk::Allocation allocation = widget_->get_allocation();
  const Gtk::Allocation clip = widget_->get_clip();
  const int width = clip.get_width();
  const int height = clip.get_height();
  if (!picture_ || width != pictureWidth_ || height != pictureHeight_) {
    picture_ = Cairo::Surface::create(like, Cairo::CONTENT_COLOR_ALPHA, width, height);
    pictureWidth_ = width;
    pictureHeight_ = height;
    clear_ = true;
  }
  if (!clear_) clearPicture();
  clear_ = false;
  auto pictureCr = Cairo::Context::create(picture_);
  pictureCr->translate(allocation.get_x() - clip.get_x(), allocation.get_y() - clip.get_y());
  painting_ = true;
  gtk_widget_draw(widget_->gobj(), pictureCr->cobj());
  painting_ = false;
  fresh_ = true;
  ++pictures_;
}

void SlidePicture::prepareAhead() {
  if (prepareSource_ || !holding_ || !picture_) return;
  // After the rounds that change the screen and measure what they added
  // (high idle), before the frame (redraw, high idle + 20): that frame,
  // which also moves the sheet, then only copies the picture.
  prepareSource_ = g_idle_add_full(G_PRIORITY_HIGH_IDLE + 10, &SlidePicture::prepareNow, this, nullptr);
}

int SlidePicture::prepareNow(void* self) {
  auto* picture = static_cast<SlidePicture*>(self);
  picture->prepareSource_ = 0;
  picture->prepare();
  return G_SOURCE_REMOVE;
}

void SlidePicture::prepare() {
  // Only into a kept pixmap: the slide up's first picture, with a sheet just
  // added that has its first layout to make, stays in its frame.
  if (!holding_ || fresh_ || painting_ || !picture_ || !widget_ || !widget_->get_mapped()) return;
  Gtk::Widget* top = widget_->get_toplevel();
  if (!top) return;
  // The layout the frame would make first: the picture shows the screen
  // where the frame puts it.
  if (auto* container = dynamic_cast<Gtk::Container*>(top)) container->check_resize();
  const Gtk::Allocation clip = widget_->get_clip();
  if (clip.get_width() != pictureWidth_ || clip.get_height() != pictureHeight_) return;
  takePicture(picture_);
}

}  // namespace nelvo
