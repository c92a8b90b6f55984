#pragma once
// Shared helpers of the UI layer tests: one GTK initialisation, a shown window,
// synthetic pointer input and loop pumping.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/ui/overlay.h"
#include "platform/ui/screen.h"

namespace nelvo::uitest {

inline void ensureGtk() {
  static bool ready = [] {
    // Synthetic clicks (gdk_test_simulate_button) are core X events, which GDK
    // only reads when it does not use XInput 2.
    g_setenv("GDK_CORE_DEVICE_EVENTS", "1", TRUE);
    gtk_init(nullptr, nullptr);
    Gtk::Main::init_gtkmm_internals();
    return true;
  }();
  (void)ready;
}

// Runs the main loop until `done` or `limitMs` of real time.
inline bool pumpUntil(const std::function<bool()>& done, int limitMs = 30000) {
  return platform::runLoopUntil(done, platform::Millis(limitMs));
}

// Runs the GLib loop in real time only: unlike pumpUntil, it never moves a
// virtual clock forward when the loop is idle (tests that hold timers still).
inline bool pumpRealTimeOnly(const std::function<bool()>& done, int limitMs) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(limitMs) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

inline void pumpFor(int ms) {
  const gint64 end = g_get_monotonic_time() + ms * 1000;
  pumpUntil([end] { return g_get_monotonic_time() >= end; }, ms + 1000);
}

// Lets pending redraws and allocations happen.
inline void settle() {
  pumpFor(50);
  while (gtk_events_pending()) gtk_main_iteration_do(false);
}

// A 420 x 842 window shown on the test display; destroyed with the fixture.
class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureGtk();
    window = new Gtk::Window();
    window->set_default_size(420, 842);
    window->resize(420, 842);
  }
  void TearDown() override {
    if (window) {
      delete window;
      window = nullptr;
    }
    settle();
  }
  void showWindow() {
    window->show_all();
    pumpUntil([this] { return window->get_mapped() && window->get_allocated_width() > 1; });
    settle();
  }
  Gtk::Window* window = nullptr;
};

// Sends a button event to `widget` as GTK would deliver it (without the X server).
inline bool sendButton(Gtk::Widget& widget, GdkEventType type, double x = 5, double y = 5, guint button = 1) {
  GdkEvent* event = gdk_event_new(type);
  GdkWindow* win = widget.get_window() ? widget.get_window()->gobj() : nullptr;
  event->button.window = win ? GDK_WINDOW(g_object_ref(win)) : nullptr;
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  event->button.button = button;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  const bool handled = gtk_widget_event(widget.gobj(), event) != FALSE;
  gdk_event_free(event);
  return handled;
}

inline bool sendCrossing(Gtk::Widget& widget, GdkEventType type) {
  GdkEvent* event = gdk_event_new(type);
  GdkWindow* win = widget.get_window() ? widget.get_window()->gobj() : nullptr;
  event->crossing.window = win ? GDK_WINDOW(g_object_ref(win)) : nullptr;
  event->crossing.send_event = TRUE;
  event->crossing.mode = GDK_CROSSING_NORMAL;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  const bool handled = gtk_widget_event(widget.gobj(), event) != FALSE;
  gdk_event_free(event);
  return handled;
}

// Moves the real pointer to (x, y) of the window and lets its crossing and
// motion events arrive: GDK finds the target of a press from the window
// under the pointer.
inline void pointAt(Gtk::Window& window, int x, int y) {
  GdkWindow* top = window.get_window()->gobj();
  int ox = 0, oy = 0;
  gdk_window_get_origin(top, &ox, &oy);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_device_warp(gdk_seat_get_pointer(seat), gdk_window_get_screen(top), ox + x, oy + y);
  settle();
}

// A press and release through the X server at (x, y), sent together, as from
// a mouse: pumping between them lets a busy machine stretch the press past
// the toolkit's long-press time, and a widget with a long-press action would
// take the click as a hold. Nothing is pumped.
inline void pressAndRelease(Gtk::Window& window, int x, int y) {
  GdkWindow* top = window.get_window()->gobj();
  gdk_test_simulate_button(top, x, y, 1, static_cast<GdkModifierType>(0), GDK_BUTTON_PRESS);
  gdk_test_simulate_button(top, x, y, 1, static_cast<GdkModifierType>(0), GDK_BUTTON_RELEASE);
}

// A press and release through the X server at (x, y) of the window, so the
// event finds its target the way a real click does (window under the pointer,
// propagation to the parents).
inline void clickWindowAt(Gtk::Window& window, int x, int y) {
  pointAt(window, x, y);
  pressAndRelease(window, x, y);
  settle();
}

// The centre of `widget` in the window's coordinates, once the widget is
// placed and has come to rest.
inline std::pair<int, int> restingCentre(Gtk::Widget& widget, Gtk::Window& window) {
  // A widget made a moment ago may not be placed yet on a busy machine: lay
  // the window out first, so the click goes where the widget is.
  pumpUntil([&] { return widget.get_mapped() && widget.get_allocated_width() > 1; });
  gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
  // A widget that slides in (a sheet coming up) is clicked where it comes to
  // rest: wait until two looks a few frames apart find it in the same place.
  // Real time only, so a test's held virtual clock stays where it is.
  auto place = [&] {
    int px = 0, py = 0;
    widget.translate_coordinates(window, 0, 0, px, py);
    return std::make_pair(px, py);
  };
  const gint64 restBy = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  for (auto last = place(); g_get_monotonic_time() < restBy;) {
    pumpRealTimeOnly([] { return false; }, 40);
    const auto now = place();
    if (now == last) break;
    last = now;
  }
  int x = 0, y = 0;
  widget.translate_coordinates(window, widget.get_allocated_width() / 2, widget.get_allocated_height() / 2, x, y);
  return {x, y};
}

// A click through the X server at the centre of `widget` once it rests.
inline void clickThroughServer(Gtk::Widget& widget, Gtk::Window& window) {
  const auto [x, y] = restingCentre(widget, window);
  clickWindowAt(window, x, y);
}

// The widget named `name` under `root`, or null (also when it is not a W).
template <typename W = Gtk::Widget>
W* findNamed(Gtk::Widget* root, const std::string& name) {
  return root ? platform::Screen::findNamed<W>(*root, name) : nullptr;
}

// The texts of the visible labels under `widget` in tree order, joined by
// `separator`: what a reader of that part of the screen sees.
inline std::string visibleLabelsUnder(Gtk::Widget* widget, const std::string& separator = "|") {
  if (!widget || !widget->get_visible()) return "";
  if (auto* label = dynamic_cast<Gtk::Label*>(widget)) return label->get_text();
  std::string out;
  if (auto* container = dynamic_cast<Gtk::Container*>(widget))
    for (Gtk::Widget* child : container->get_children()) {
      const std::string text = visibleLabelsUnder(child, separator);
      if (!text.empty()) out += (out.empty() ? "" : separator) + text;
    }
  return out;
}

// The content of the open modal named `name` on `overlay`, else of the
// topmost open one; none when nothing is open.
inline Gtk::Widget* openModalContent(platform::Overlay* overlay, const std::string& name) {
  if (!overlay) return nullptr;
  auto modal = overlay->modalNamed(name);
  if (!modal) modal = overlay->topModal();
  return modal && modal->isOpen() ? modal->content() : nullptr;
}

// The texts of the snack bar `overlay` shows now, run together; empty when
// there is none.
inline std::string snackBarText(platform::Overlay* overlay) {
  auto snack = overlay ? overlay->currentSnackBar() : nullptr;
  return snack ? visibleLabelsUnder(snack->widget(), "") : std::string();
}

// How many widgets under `root` (itself included) are named `name`; with
// `whole` false, how many names start with it.
inline int countNamed(Gtk::Widget* root, const std::string& name, bool whole = true) {
  if (!root) return 0;
  const std::string own = root->get_name();
  int n = (whole ? own == name : own.rfind(name, 0) == 0) ? 1 : 0;
  if (auto* container = dynamic_cast<Gtk::Container*>(root))
    for (Gtk::Widget* child : container->get_children()) n += countNamed(child, name, whole);
  return n;
}

// The colour drawn at (x, y) of `widget` drawn on its own, as 0xAARRGGBB
// (premultiplied).
inline std::uint32_t drawnPixel(Gtk::Widget& widget, int x, int y) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, widget.get_allocated_width(),
                                             widget.get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(widget.gobj()), cr->cobj());
  surface->flush();
  const unsigned char* p = surface->get_data() + y * surface->get_stride() + x * 4;
  return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

// Real pointer input through the X server's test extension: unlike the
// simulated clicks above, the server itself presses the button, so the press
// takes its implicit grab, moves are real motion and the button state is
// what a query of the pointer reports. Coordinates are the window's.
// (ui_real_input.cc)
// With `pumpVirtualClock` false they let the loop run in real time only
// (see pumpRealTimeOnly), for tests that hold a virtual clock's timers still.
void realPointerTo(Gtk::Window& window, int x, int y, bool pumpVirtualClock = true);
void realButton(unsigned button, bool down, bool pumpVirtualClock = true);
// Presses the primary button at (x, y), moves by (dx, dy) in `steps` even
// steps and lets go there.
void realDrag(Gtk::Window& window, int x, int y, int dx, int dy, int steps = 10);
// Presses the primary button at the centre of `widget`, holds it for
// `holdMs` and lets go.
void realPressAndHold(Gtk::Window& window, Gtk::Widget& widget, int holdMs);
// Presses on the middle of `widget` and holds the button until `recognised`
// says the hold was taken, then lets go: a loaded machine may see the press
// late, so no fixed hold is long enough. False when `timeoutMs` passed first.
bool realPressHoldUntil(Gtk::Window& window, Gtk::Widget& widget, const std::function<bool()>& recognised,
                        int timeoutMs = 30000);
// Turns the wheel over (x, y) by `notches` (up when positive).
void realWheel(Gtk::Window& window, int x, int y, int notches);

// Key presses through the X server's test extension, as a keyboard sends
// them: the server gives them to the window that holds its keyboard focus,
// GTK reads them as real key events (toolkit bindings, input method, the
// window's focus chain). Before each key the window is given the server's
// keyboard focus (the test display has no window manager to do it), and
// after it the events are let through and the window settles.
// (ui_real_input.cc)
// Gives `window` the keyboard focus of the X server and waits until GTK
// knows it is the window that takes the keys.
void focusWindowForKeys(Gtk::Window& window);
// Presses and lets go of `keyval` with `modifiers` (Shift, Control, Alt)
// held, as the keys a keyboard has for them. With `pumpVirtualClock` false
// the loop runs in real time only afterwards (see pumpRealTimeOnly).
void pressKey(Gtk::Window& window, guint keyval, GdkModifierType modifiers = static_cast<GdkModifierType>(0),
              bool pumpVirtualClock = true);
// Types `text` (UTF-8) key by key into whatever holds the focus: Shift for
// capitals and shifted signs, and a spare key mapped for a character the
// keyboard has none for; "\n" is the Enter key.
void typeText(Gtk::Window& window, const std::string& text, bool pumpVirtualClock = true);

// Types `text` into `entry` as key presses through the X server (the entry
// takes the focus first, as after a click), the way a user's keyboard reaches it.
inline void typeInto(Gtk::Entry& entry, Gtk::Window& window, const std::string& text) {
  entry.grab_focus();
  settle();
  typeText(window, text);
}

}  // namespace nelvo::uitest
