#pragma once
// A box for a slot whose room the layout around it fixes: a size change
// inside it is settled inside, in the room it already has, while the content
// still fits that room at its minimum size, instead of asking the whole
// window for a new layout. A window layout re-places every overlay layer of
// the main screen, and re-placing a layer repaints all it covers, so figures
// that change every second would otherwise repaint the whole window each
// time. Content that no longer fits hands the change on to the parent as
// usual. The box never asks for more room on behalf of content that would
// merely like more: use it only where the room does not follow the content.
#include <gtkmm/box.h>

#include <optional>

namespace nelvo {

// For a container that settles size changes inside itself: its minimum
// size, without its margins, at the width it has now; none while it is not
// laid out (unmapped, without a parent, or without room yet).
std::optional<Gtk::Requisition> minimumInOwnRoom(Gtk::Widget& widget);
// Lays `widget` out again in the room it has, where it is.
void allocateInOwnRoom(Gtk::Widget& widget);

class LayoutBoundary : public Gtk::Box {
 public:
  explicit LayoutBoundary(Gtk::Orientation orientation = Gtk::ORIENTATION_VERTICAL);
  // How many size changes inside were settled here, and how many were handed on.
  int settledInside() const { return settled_; }
  int handedOn() const { return handedOn_; }

 protected:
  void on_check_resize() override;

 private:
  int settled_ = 0;
  int handedOn_ = 0;
};

}  // namespace nelvo
