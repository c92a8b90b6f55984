#pragma once
// The long-press drag handle of a row in a reorderable list, with a hold
// timer for a haptic cue when the press has lasted long enough.
#include <gtkmm/eventbox.h>

#include <string>

#include "platform/async/clock.h"
#include "platform/ui/reorderable_list.h"

namespace nelvo {

class HapticReorderableDelayedDragStartListener : public Gtk::EventBox {
 public:
  static constexpr platform::Millis kHoldCue{520};

  // `child` is a managed widget; `key` names the row ("fav_" and the server id).
  HapticReorderableDelayedDragStartListener(int index, Gtk::Widget* child, std::string key = {});
  ~HapticReorderableDelayedDragStartListener() override;

  int index() const { return index_; }
  const std::string& key() const { return key_; }
  bool pointerDown() const { return pointerDown_; }
  bool holdTimerActive() const { return holdTimer_.isActive(); }
  int holdCuesDue() const { return holdCues_; }

  // The pointer handling, also used by the event handlers.
  void pointerPressed();
  void pointerReleased();

 private:
  int index_;
  std::string key_;
  platform::DelayedDragStartListener* dragStart_;
  bool pointerDown_ = false;
  platform::Timer holdTimer_;
  int holdCues_ = 0;
};

}  // namespace nelvo
