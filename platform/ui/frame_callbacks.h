#pragma once
// Frame callbacks on the GTK frame clock of a widget's window.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/async/task.h"

namespace Gtk {
class Widget;
}

namespace nelvo::platform {

// Runs `callback` once, right after the next frame of `widget`'s window has
// been painted (layout is done then). Dropped without a call when the widget
// is destroyed first. Frames come only while the widget is shown. Callbacks
// that run after the same frame run in the order they were added.
void addPostFrameCallback(Gtk::Widget& widget, std::function<void()> callback);

// Completes after the next painted frame of `widget`'s window, or when the
// widget is destroyed before that (the caller checks its alive token).
Task<void> endOfFrame(Gtk::Widget& widget);

// A tick callback of the frame clock: called once per frame with the frame
// time in microseconds until it returns false or the handle goes away.
class TickCallback {
 public:
  TickCallback() = default;
  TickCallback(Gtk::Widget& widget, std::function<bool(std::int64_t frameTimeUs)> onTick);
  TickCallback(TickCallback&& o) noexcept;
  TickCallback& operator=(TickCallback&& o) noexcept;
  TickCallback(const TickCallback&) = delete;
  TickCallback& operator=(const TickCallback&) = delete;
  ~TickCallback() { remove(); }

  void remove();
  bool active() const;
  // How many callback states exist, handles' and GTK's together.
  static std::size_t liveStatesForTesting();

  struct State;  // shared with GTK's tick machinery

 private:
  State* state_ = nullptr;
};

}  // namespace nelvo::platform
