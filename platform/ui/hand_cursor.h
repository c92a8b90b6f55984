#pragma once
// The hand cursor over exactly the area of an event box without a visible
// window of its own. Such a box takes events through an input-only window;
// get_window() is its parent's window, whose cursor covers far more.
typedef struct _GdkWindow GdkWindow;

namespace Gtk {
class EventBox;
}

namespace nelvo::platform {

// The box's input-only window, or null before it is realised.
GdkWindow* eventBoxInputWindow(const Gtk::EventBox& box);
// The hand cursor when `hand`, else the parent's basic cursor. No effect before realisation.
void setHandCursor(const Gtk::EventBox& box, bool hand);

}  // namespace nelvo::platform
