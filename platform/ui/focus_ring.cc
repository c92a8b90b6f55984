/*
 * Holds one process-wide ring style, paints the ring from it and decides when it shows. The test
 * is made at the moment the focus moves, by looking at the event in progress, and its result is
 * remembered until the focus leaves. Outlines that the toolkit draws get matching CSS and a
 * per-window switch instead.
 */
#include "platform/ui/focus_ring.h"

#include <gtkmm/window.h>

#include <algorithm>
#include <memory>

#include "platform/ui/painting.h"

namespace nelvo::platform {

namespace {
FocusRingStyle& style() {
  static FocusRingStyle s;
  return s;
}
constexpr const char* kFollowingKey = "nelvo-focus-source";
}  // namespace

void setFocusRingStyle(const FocusRingStyle& s) { style() = s; }

const FocusRingStyle& focusRingStyle() { return style(); }

void drawFocusRing(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h, double radius) {
  const auto& s = style();
  cr->save();
  cr->set_line_width(s.width);
  roundedRectPath(cr, s.width / 2, s.width / 2, w - s.width, h - s.width, std::max(0.0, radius - s.width / 2));
  setSourceColor(cr, s.outer);
  cr->stroke();
  cr->set_line_width(1);
  // A stroke is centred on its path. At width 2 the outer one runs at 1 and covers 0 to 2, and
  // this one runs at 2.5 and covers 2 to 3, so they touch without overlapping.
  roundedRectPath(cr, s.width + 0.5, s.width + 0.5, w - 2 * s.width - 1, h - 2 * s.width - 1,
                  std::max(0.0, radius - s.width - 0.5));
  setSourceColor(cr, s.inner);
  cr->stroke();
  cr->restore();
}

void showFocusRingOn(Gtk::Widget& frame, Gtk::Widget& focusable, double radius) {
  // Shared by the three handlers below, and so alive as long as one of them is connected.
  auto byKeyboard = std::make_shared<bool>(false);
  Gtk::Widget* f = &frame;
  Gtk::Widget* target = &focusable;
  focusable.signal_focus_in_event().connect([f, byKeyboard](GdkEventFocus*) {
    *byKeyboard = focusMovedByKeyboard();
    f->queue_draw();
    return false;
  });
  focusable.signal_focus_out_event().connect([f, byKeyboard](GdkEventFocus*) {
    *byKeyboard = false;
    f->queue_draw();
    return false;
  });
  // Connected after the class handler so the ring lies over the frame's own drawing; a frame whose
  // draw returns true ends the emission before this runs.
  frame.signal_draw().connect(
      [f, target, byKeyboard, radius](const Cairo::RefPtr<Cairo::Context>& cr) {
        if (*byKeyboard && target->has_focus())
          drawFocusRing(cr, f->get_allocated_width(), f->get_allocated_height(), radius);
        return false;
      },
      true);
}

bool focusMovedByKeyboard() {
  // This is a copy that must be freed, or null outside an event, in which case the focus counts as
  // not moved by a key.
  GdkEvent* current = gtk_get_current_event();
  const bool key = current && (current->type == GDK_KEY_PRESS || current->type == GDK_KEY_RELEASE);
  if (current) gdk_event_free(current);
  return key;
}

std::string focusOutlineCss(const FocusRingStyle& s) {
  const std::string width = std::to_string(static_cast<int>(s.width));
  return "outline-color: " + s.inner.withOpacity(1).css() + "; outline-style: solid; outline-width: " + width +
         "px; outline-offset: -" + width + "px;";
}

void followFocusSource(Gtk::Widget& widget) {
  auto* window = dynamic_cast<Gtk::Window*>(&widget);
  // The mark on the window keeps a second call from connecting a second handler.
  if (!window || g_object_get_data(G_OBJECT(window->gobj()), kFollowingKey)) return;
  g_object_set_data(G_OBJECT(window->gobj()), kFollowingKey, GINT_TO_POINTER(1));
  // The toolkit turns the outlines on at any key by itself; a press of the
  // pointer turns them off until the next key.
  window->signal_button_press_event().connect(
      [window](GdkEventButton*) {
        window->set_focus_visible(false);
        return false;
      },
      false);
}

}  // namespace nelvo::platform
