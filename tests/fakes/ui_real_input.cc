// Real pointer input through the X server's test extension (declared in
// ui_test_support.h). The X headers stay in this file: their macros (None,
// Status, True) clash with names elsewhere.
#include "tests/fakes/ui_test_support.h"

#include <cstdlib>

// After the gtkmm headers, as glibmm asks.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace nelvo::uitest {

namespace {
void pumpAfterInput(bool pumpVirtualClock) {
  if (pumpVirtualClock)
    pumpFor(15);
  else
    pumpRealTimeOnly([] { return false; }, 30);
}
}  // namespace

void realPointerTo(Gtk::Window& window, int x, int y, bool pumpVirtualClock) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  int ox = 0, oy = 0;
  gdk_window_get_origin(window.get_window()->gobj(), &ox, &oy);
  XTestFakeMotionEvent(display, -1, ox + x, oy + y, CurrentTime);
  XSync(display, False);
  pumpAfterInput(pumpVirtualClock);
}

void realButton(unsigned button, bool down, bool pumpVirtualClock) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeButtonEvent(display, button, down ? True : False, CurrentTime);
  XSync(display, False);
  pumpAfterInput(pumpVirtualClock);
}

void realDrag(Gtk::Window& window, int x, int y, int dx, int dy, int steps) {
  realPointerTo(window, x, y);
  realButton(1, true);
  for (int i = 1; i <= steps; ++i) realPointerTo(window, x + dx * i / steps, y + dy * i / steps);
  pumpFor(30);
  realButton(1, false);
  settle();
}

void realPressAndHold(Gtk::Window& window, Gtk::Widget& widget, int holdMs) {
  int x = 0, y = 0;
  widget.translate_coordinates(window, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, x, y);
  realPointerTo(window, x, y);
  realButton(1, true);
  pumpFor(holdMs);
  realButton(1, false);
  settle();
}

bool realPressHoldUntil(Gtk::Window& window, Gtk::Widget& widget, const std::function<bool()>& recognised,
                        int timeoutMs) {
  int x = 0, y = 0;
  widget.translate_coordinates(window, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, x, y);
  realPointerTo(window, x, y);
  realButton(1, true);
  const bool taken = pumpUntil(recognised, timeoutMs);
  realButton(1, false);
  settle();
  return taken;
}

void realWheel(Gtk::Window& window, int x, int y, int notches) {
  realPointerTo(window, x, y);
  const unsigned button = notches > 0 ? 4 : 5;
  for (int i = 0; i < std::abs(notches); ++i) {
    realButton(button, true);
    realButton(button, false);
  }
  settle();
}

}  // namespace nelvo::uitest
