#pragma once
// When a server picker does the work one round of the main loop could not
// take (the next countries, rows or opening step): once the frame showing
// the work before it has been painted, in a round of the loop of its own.
// Both pickers schedule their next round this way and no other.
#include <functional>

#include "platform/ui/alive_token.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

// Runs `step` once `widget`'s window has painted its next frame, in a later
// round of the main loop; never when `alive` expired first or the widget
// went. Frames come only while the window is shown.
void pickerAfterNextFrame(Gtk::Widget& widget, platform::AliveToken alive, std::function<void()> step);

// Runs `step` in a later round of the main loop at idle priority: after
// input, layout and the frame, when the loop has nothing else to do.
void pickerInFreeRound(platform::AliveToken alive, std::function<void()> step);

// One piece of work asked for again and again: the requests made before it
// runs are one run, after the next painted frame.
class PickerNextRound {
 public:
  // `alive` is the owner's; the work runs while it holds.
  PickerNextRound(Gtk::Widget& widget, platform::AliveToken alive, std::function<void()> step);
  PickerNextRound(const PickerNextRound&) = delete;
  PickerNextRound& operator=(const PickerNextRound&) = delete;

  void request();
  // Whether a run is asked for and has not happened yet.
  bool requested() const { return requested_; }
  // Forgets a request that has not run.
  void cancel();

 private:
  Gtk::Widget& widget_;
  platform::AliveToken alive_;
  std::function<void()> step_;
  bool requested_ = false;
  unsigned generation_ = 0;
  // Expires with this object, which may go before its owner.
  platform::AliveScope self_;
};

}  // namespace nelvo
