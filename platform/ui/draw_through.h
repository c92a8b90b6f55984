#pragma once
// Containers that only hold others: drawn by drawing their children, with
// nothing of their own.
//
// GTK draws a box level by level: its CSS box (background, border, outline),
// then its children, collected and put in window order first. Between the
// window and a ticking clock there are some twenty boxes that only wrap the
// next one (listeners, gates, slots), so a repaint of a few figures walks all
// of them each second. A container without a look of its own draws the same
// without the first step, and without the list and sort of the second.
#include <cairomm/context.h>
#include <gtkmm/box.h>
#include <gtkmm/overlay.h>

namespace nelvo::platform {

// Draws the children of `container` that GTK would draw, in the order it
// would (those in the container's window in their order, then those in
// windows of their own from the lowest window up); the container itself
// draws nothing. For on_draw of a container that has no CSS look and
// draws nothing of its own, neither in an override of a subclass: once a
// container has drawn itself this way, a container drawing through it may
// go on to its children directly, without its draw signal and class draw
// (unless something listens to its "draw").
bool drawChildrenOnly(Gtk::Container& container, const Cairo::RefPtr<Cairo::Context>& cr);

// A box with no look: it lays out like a Gtk::Box and draws only its children.
class BareBox : public Gtk::Box {
 public:
  explicit BareBox(Gtk::Orientation orientation = Gtk::ORIENTATION_HORIZONTAL, int spacing = 0)
      : Gtk::Box(orientation, spacing) {}

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override { return drawChildrenOnly(*this, cr); }
};

// An overlay with no look: it places its layers like a Gtk::Overlay and
// draws only them, the main child first, then the layers from the lowest up.
class BareOverlay : public Gtk::Overlay {
 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override { return drawChildrenOnly(*this, cr); }
};

}  // namespace nelvo::platform
