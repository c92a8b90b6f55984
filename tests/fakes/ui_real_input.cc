// Real pointer and keyboard input through the X server's test extension
// (declared in ui_test_support.h). The X headers stay in this file: their macros (None,
// Status, True) clash with names elsewhere.
#include "tests/fakes/ui_test_support.h"

#include <cstdlib>
#include <map>
#include <vector>

// After the gtkmm headers, as glibmm asks.
#include <X11/XKBlib.h>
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
Display* xDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// Lets the events the server sent back in answer to our requests reach
// their widgets: XSync reads them into the queue GDK takes its events from.
void deliverInput() {
  XSync(xDisplay(), False);
  while (gtk_events_pending()) gtk_main_iteration_do(false);
}

// One key of the keyboard and whether Shift makes it give the wanted sign.
struct KeyStroke {
  KeyCode code = 0;
  bool shift = false;
};

// A key that the keyboard map leaves empty, given `keysym` for the rest of
// the run: the test display's US map has no key for "é" or "ü".
KeyCode spareKeyFor(KeySym keysym) {
  static std::map<KeySym, KeyCode> given;
  if (auto it = given.find(keysym); it != given.end()) return it->second;
  Display* display = xDisplay();
  int minCode = 0, maxCode = 0, perCode = 0;
  XDisplayKeycodes(display, &minCode, &maxCode);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
  KeyCode spare = 0;
  for (int code = maxCode; code >= minCode && !spare; --code) {
    bool empty = true;
    for (int i = 0; i < perCode; ++i) empty = empty && map[(code - minCode) * perCode + i] == NoSymbol;
    bool taken = false;
    for (const auto& [sym, c] : given) taken = taken || c == code;
    if (empty && !taken) spare = static_cast<KeyCode>(code);
  }
  XFree(map);
  if (!spare) return 0;
  KeySym both[2] = {keysym, keysym};
  XChangeKeyboardMapping(display, spare, 2, both, 1);
  XSync(display, False);
  // GDK reads the new map from the notice the server sends.
  pumpRealTimeOnly([] { return false; }, 30);
  given[keysym] = spare;
  return spare;
}

KeyStroke strokeFor(guint keyval) {
  Display* display = xDisplay();
  const KeySym keysym = static_cast<KeySym>(keyval);
  KeyCode code = XKeysymToKeycode(display, keysym);
  if (code) {
    if (XkbKeycodeToKeysym(display, code, 0, 0) == keysym) return {code, false};
    if (XkbKeycodeToKeysym(display, code, 0, 1) == keysym) return {code, true};
  }
  return {spareKeyFor(keysym), false};
}

KeyCode modifierKey(KeySym keysym) { return XKeysymToKeycode(xDisplay(), keysym); }

// The keys a keyboard holds down for `modifiers`, in pressing order.
std::vector<KeyCode> modifierKeys(GdkModifierType modifiers, bool shift) {
  std::vector<KeyCode> keys;
  if ((modifiers & GDK_CONTROL_MASK) != 0) keys.push_back(modifierKey(XK_Control_L));
  if ((modifiers & GDK_MOD1_MASK) != 0) keys.push_back(modifierKey(XK_Alt_L));
  if (shift || (modifiers & GDK_SHIFT_MASK) != 0) keys.push_back(modifierKey(XK_Shift_L));
  return keys;
}

void strike(const KeyStroke& stroke, GdkModifierType modifiers) {
  Display* display = xDisplay();
  const auto held = modifierKeys(modifiers, stroke.shift);
  for (KeyCode key : held) XTestFakeKeyEvent(display, key, True, CurrentTime);
  XTestFakeKeyEvent(display, stroke.code, True, CurrentTime);
  XTestFakeKeyEvent(display, stroke.code, False, CurrentTime);
  for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
}
}  // namespace

void focusWindowForKeys(Gtk::Window& window) {
  Display* display = xDisplay();
  const ::Window own = GDK_WINDOW_XID(window.get_window()->gobj());
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus != own) {
    // A window the server has not mapped yet cannot take the focus: the
    // server refuses, and the keys then go where the pointer is.
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    XSetInputFocus(display, own, RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    deliverInput();
  }
  pumpRealTimeOnly([&] { return window.has_toplevel_focus(); }, 30000);
}

void pressKey(Gtk::Window& window, guint keyval, GdkModifierType modifiers, bool pumpVirtualClock) {
  focusWindowForKeys(window);
  // Shift+Tab reaches GTK as ISO_Left_Tab, as from a keyboard.
  const KeyStroke stroke = strokeFor(keyval == GDK_KEY_ISO_Left_Tab ? GDK_KEY_Tab : keyval);
  if (!stroke.code) ADD_FAILURE() << "no key of the test keyboard gives " << gdk_keyval_name(keyval);
  strike(stroke, keyval == GDK_KEY_ISO_Left_Tab ? static_cast<GdkModifierType>(modifiers | GDK_SHIFT_MASK)
                                                : modifiers);
  deliverInput();
  if (pumpVirtualClock) settle();
  else pumpAfterInput(false);
}

void typeText(Gtk::Window& window, const std::string& text, bool pumpVirtualClock) {
  focusWindowForKeys(window);
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    const guint keyval = c == '\n' ? GDK_KEY_Return : gdk_unicode_to_keyval(c);
    const KeyStroke stroke = strokeFor(keyval);
    if (!stroke.code) ADD_FAILURE() << "no key of the test keyboard types U+" << std::hex << c;
    strike(stroke, static_cast<GdkModifierType>(0));
    // Key by key, as a person types: the entry's own reactions (filters,
    // the counter, a check that starts) run between the keys.
    deliverInput();
  }
  if (pumpVirtualClock) settle();
  else pumpAfterInput(false);
}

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
