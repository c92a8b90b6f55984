#include "ui/server_picker/picker_next_round.h"

#include <glibmm/main.h>
#include <gtkmm/widget.h>

#include "platform/ui/frame_callbacks.h"

namespace nelvo {

void pickerAfterNextFrame(Gtk::Widget& widget, platform::AliveToken alive, std::function<void()> step) {
  // After the paint at idle priority, below input, layout and redraw: a due frame never waits for building.
  platform::addPostFrameCallback(widget, [alive, step = std::move(step)] {
    if (!alive.expired()) pickerInFreeRound(alive, step);
  });
}

void pickerInFreeRound(platform::AliveToken alive, std::function<void()> step) {
  Glib::signal_idle().connect_once([alive = std::move(alive), step = std::move(step)] {
    if (!alive.expired()) step();
  });
}

PickerNextRound::PickerNextRound(Gtk::Widget& widget, platform::AliveToken alive, std::function<void()> step)
    : widget_(widget), alive_(std::move(alive)), step_(std::move(step)) {}

void PickerNextRound::request() {
  if (requested_ || alive_.expired()) return;
  requested_ = true;
  const unsigned generation = generation_;
  pickerAfterNextFrame(widget_, alive_, [this, generation, self = self_.token()] {
    // A cancelled request, or one asked again after its cancel, runs once.
    if (self.expired() || generation != generation_ || !requested_) return;
    requested_ = false;
    step_();
  });
}

void PickerNextRound::cancel() {
  requested_ = false;
  ++generation_;
}

}  // namespace nelvo
