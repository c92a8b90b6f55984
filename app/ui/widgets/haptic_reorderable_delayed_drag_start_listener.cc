/*
 * Watches the presses on a drag handle without consuming them and counts those held long enough. A
 * press starts a one-shot timer; a release or a broken grab stops it, so a short press counts
 * nothing. The drag itself is left to the listener inside.
 */
#include "ui/widgets/haptic_reorderable_delayed_drag_start_listener.h"

namespace nelvo {

HapticReorderableDelayedDragStartListener::HapticReorderableDelayedDragStartListener(int index, Gtk::Widget* child,
                                                                                     std::string key)
    : index_(index), key_(std::move(key)) {
  set_visible_window(false);
  set_name(key_.empty() ? "reorder-handle" : key_);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  dragStart_ = Gtk::manage(new platform::DelayedDragStartListener(index, child));
  add(*dragStart_);
  // Pass-through: the presses still reach the drag-start listener inside.
  signal_button_press_event().connect(
      [this](GdkEventButton* e) {
        // A double click also sends its own event type, which must not restart the hold.
        if (e->type == GDK_BUTTON_PRESS) pointerPressed();
        return false;
      },
      false);
  signal_button_release_event().connect(
      [this](GdkEventButton*) {
        pointerReleased();
        return false;
      },
      false);
  signal_grab_broken_event().connect(
      [this](GdkEventGrabBroken*) {
        pointerReleased();  // a cancelled pointer
        return false;
      },
      false);
}

// The timer's callback captures this object, so it must not outlive it.
HapticReorderableDelayedDragStartListener::~HapticReorderableDelayedDragStartListener() { holdTimer_.cancel(); }

void HapticReorderableDelayedDragStartListener::pointerPressed() {
  pointerDown_ = true;
  // Only the latest press is timed: held for 600 ms it adds one cue, released at 400 ms none.
  holdTimer_.cancel();
  holdTimer_ = platform::Timer::oneShot(kHoldCue, [this] {
    // The handle's haptic cue is empty on the desktop; only the moment is kept.
    if (pointerDown_) ++holdCues_;
  });
}

void HapticReorderableDelayedDragStartListener::pointerReleased() {
  pointerDown_ = false;
  holdTimer_.cancel();
}

}  // namespace nelvo
