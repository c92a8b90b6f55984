#include "ui/server_picker/sheet_backdrop.h"

#include <cairomm/context.h>
#include <gtkmm/revealer.h>

namespace nelvo {

SheetBackdrop::SheetBackdrop(Gtk::Widget& beneath, Gtk::Revealer& slide) : beneath_(&beneath), slide_(&slide) {
  beneath.signal_draw().connect(sigc::mem_fun(*this, &SheetBackdrop::onDraw), false);
  beneath.add_destroy_notify_callback(this, &SheetBackdrop::beneathGone);
  slide.add_destroy_notify_callback(this, &SheetBackdrop::slideGone);
  // The revealer's child moves while what it is asked to show differs from
  // what it shows: both properties change at a slide's start and end.
  slide.property_reveal_child().signal_changed().connect(sigc::mem_fun(*this, &SheetBackdrop::follow));
  slide.property_child_revealed().signal_changed().connect(sigc::mem_fun(*this, &SheetBackdrop::follow));
  follow();
}

SheetBackdrop::~SheetBackdrop() {
  hold(false);
  if (beneath_) beneath_->remove_destroy_notify_callback(this);
  if (slide_) slide_->remove_destroy_notify_callback(this);
}

void* SheetBackdrop::beneathGone(void* self) {
  auto* backdrop = static_cast<SheetBackdrop*>(self);
  backdrop->beneath_ = nullptr;
  backdrop->hold(false);
  return nullptr;
}

void* SheetBackdrop::slideGone(void* self) {
  auto* backdrop = static_cast<SheetBackdrop*>(self);
  backdrop->slide_ = nullptr;
  backdrop->hold(false);
  return nullptr;
}

void SheetBackdrop::follow() {
  hold(slide_ && slide_->get_reveal_child() != slide_->get_child_revealed());
}

void SheetBackdrop::hold(bool on) {
  if (on == holding_) return;
  holding_ = on;
  fresh_ = false;
  // The pixmap is kept for the next slide only while one runs.
  if (!on) picture_.clear();
  // Leaving the picture: the screen draws itself again, as it is now.
  if (!on && beneath_) beneath_->queue_draw();
}

void SheetBackdrop::invalidate() {
  if (!fresh_) return;
  fresh_ = false;
  if (beneath_) beneath_->queue_draw();
}

bool SheetBackdrop::onDraw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!holding_ || painting_ || !beneath_) return false;
  const int width = beneath_->get_allocated_width();
  const int height = beneath_->get_allocated_height();
  if (width <= 0 || height <= 0) return false;
  if (!fresh_ || width != pictureWidth_ || height != pictureHeight_) {
    // A surface like the window's (on X11 a pixmap of the server), so each
    // frame of the slide only copies it; kept for the next picture of the
    // same size, which only clears it.
    if (!picture_ || width != pictureWidth_ || height != pictureHeight_) {
      picture_ = Cairo::Surface::create(cr->get_target(), Cairo::CONTENT_COLOR_ALPHA, width, height);
      pictureWidth_ = width;
      pictureHeight_ = height;
    }
    auto pictureCr = Cairo::Context::create(picture_);
    pictureCr->set_operator(Cairo::OPERATOR_CLEAR);
    pictureCr->paint();
    pictureCr->set_operator(Cairo::OPERATOR_OVER);
    painting_ = true;
    gtk_widget_draw(beneath_->gobj(), pictureCr->cobj());
    painting_ = false;
    fresh_ = true;
    ++pictures_;
  }
  cr->save();
  cr->set_source(picture_, 0, 0);
  cr->paint();
  cr->restore();
  return true;
}

}  // namespace nelvo
