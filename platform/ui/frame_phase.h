#pragma once
// Whether the toolkit is inside a frame (animation, layout or paint of the
// window's frame clock) and callbacks for the end of the current frame.
// Stores that change while a frame is being built postpone their
// notifications to the end of it.
#include <functional>

typedef struct _GtkWidget GtkWidget;

namespace nelvo::platform {

class FramePhase {
 public:
  // Follows the frame clock of `toplevel`'s window (call once it is realised).
  static void attach(GtkWidget* toplevel);
  static bool inFrame();
  // Runs `callback` when the current frame ends (at once when not in a frame).
  static void addEndOfFrameCallback(std::function<void()> callback);

  // Tests drive the phase by hand.
  static void beginFrameForTesting();
  static void endFrameForTesting();
};

}  // namespace nelvo::platform
