/*
 * Drives GLib's default main context until a condition holds or a span of time passes, and keeps
 * the I/O count that decides whether virtual time may move. Ready GLib sources go first, then the
 * virtual clock, then a short blocking wait.
 */
#include "platform/async/run.h"

#include <glib.h>

#include "platform/async/io_activity.h"

namespace nelvo::platform {

namespace {
int g_inFlight = 0;
}

int IoActivity::inFlight() { return g_inFlight; }
void IoActivity::begin() { ++g_inFlight; }
void IoActivity::end() {
  if (g_inFlight > 0) --g_inFlight;
}

bool runLoopUntil(const std::function<bool()>& done, Millis realLimit) {
  GMainContext* ctx = g_main_context_default();
  const gint64 deadline = g_get_monotonic_time() + realLimit.count() * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    if (g_main_context_iteration(ctx, FALSE)) continue;
    if (auto* vc = dynamic_cast<VirtualClock*>(&Clock::current())) {
      if (vc->hasPending() && IoActivity::inFlight() == 0) {
        vc->advanceToNext();
        continue;
      }
    }
    // Nothing ready: wait briefly for real events without risking a hang.
    GSource* wake = g_timeout_source_new(20);
    g_source_set_callback(wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(wake, ctx);
    g_main_context_iteration(ctx, TRUE);
    // Another event may have ended the wait before the 20 ms passed, leaving this source attached,
    // so it is destroyed explicitly.
    g_source_destroy(wake);
    g_source_unref(wake);
  }
  return true;
}

void runLoopFor(Millis duration) {
  if (auto* vc = dynamic_cast<VirtualClock*>(&Clock::current())) {
    vc->advance(duration);
    while (g_main_context_iteration(g_main_context_default(), FALSE)) {
    }
    return;
  }
  bool elapsed = false;
  auto id = Clock::current().schedule(duration, [&] { elapsed = true; });
  runLoopUntil([&] { return elapsed; }, duration + Millis(5000));
  // If the limit ran out first, the scheduled callback still refers to the local `elapsed` and
  // must not outlive this call.
  Clock::current().cancel(id);
}

}  // namespace nelvo::platform
