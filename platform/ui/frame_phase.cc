/*
 * Marks a frame as open between the "update" and "after-paint" signals of the attached windows'
 * frame clocks, and holds callbacks added in that span until it closes. One process-wide state
 * serves all attached windows, without any locking.
 */
#include "platform/ui/frame_phase.h"

#include <gtk/gtk.h>

#include <vector>

namespace nelvo::platform {

namespace {

struct PhaseState {
  bool inFrame = false;
  bool ending = false;
  std::vector<std::function<void()>> endCallbacks;
};

PhaseState& phase() {
  // Never deleted, so the state stays usable while static objects are destroyed at exit.
  static auto* s = new PhaseState();
  return *s;
}

void beginFrame() { phase().inFrame = true; }

void endFrame() {
  auto& s = phase();
  s.inFrame = false;
  // While ending is set, inFrame() is false, so a callback added from here runs at once inside the
  // call that adds it.
  s.ending = true;
  // Callbacks may register further ones; those run in this same pass.
  for (std::size_t i = 0; i < s.endCallbacks.size(); ++i) {
    auto cb = std::move(s.endCallbacks[i]);
    if (cb) cb();
  }
  s.endCallbacks.clear();
  s.ending = false;
}

void onUpdate(GdkFrameClock*, gpointer) { beginFrame(); }
void onAfterPaint(GdkFrameClock*, gpointer) { endFrame(); }

void connectClock(GtkWidget* widget, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return;
  GdkFrameClock* clock = gdk_window_get_frame_clock(window);
  if (!clock || g_object_get_data(G_OBJECT(clock), "nelvo-frame-phase")) return;
  // The mark keeps a clock from being connected twice when its window is attached or realized
  // again.
  g_object_set_data(G_OBJECT(clock), "nelvo-frame-phase", GINT_TO_POINTER(1));
  g_signal_connect(clock, "update", G_CALLBACK(onUpdate), nullptr);
  g_signal_connect(clock, "after-paint", G_CALLBACK(onAfterPaint), nullptr);
}

}  // namespace

void FramePhase::attach(GtkWidget* toplevel) {
  if (gtk_widget_get_realized(toplevel)) connectClock(toplevel, nullptr);
  g_signal_connect(toplevel, "realize", G_CALLBACK(connectClock), nullptr);
}

bool FramePhase::inFrame() { return phase().inFrame && !phase().ending; }

void FramePhase::addEndOfFrameCallback(std::function<void()> callback) {
  if (!inFrame()) {
    callback();
    return;
  }
  phase().endCallbacks.push_back(std::move(callback));
}

void FramePhase::beginFrameForTesting() { beginFrame(); }
void FramePhase::endFrameForTesting() { endFrame(); }

}  // namespace nelvo::platform
