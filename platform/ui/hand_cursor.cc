/*
 * Finds the input-only window that GTK makes for an event box without a visible window, and sets
 * or clears the pointer cursor on it.
 */
#include "platform/ui/hand_cursor.h"

#include <gdkmm/cursor.h>
#include <gtkmm/eventbox.h>

namespace nelvo::platform {

GdkWindow* eventBoxInputWindow(const Gtk::EventBox& box) {
  auto* widget = const_cast<GtkWidget*>(GTK_WIDGET(box.gobj()));
  GdkWindow* parent = gtk_widget_get_realized(widget) ? gtk_widget_get_window(widget) : nullptr;
  if (!parent) return nullptr;
  // The box's input window is a sibling of other widgets' windows under the same parent, so both
  // its owner and its input-only kind must match.
  for (GList* l = gdk_window_peek_children(parent); l; l = l->next) {
    auto* child = static_cast<GdkWindow*>(l->data);
    gpointer owner = nullptr;
    gdk_window_get_user_data(child, &owner);
    if (owner == widget && gdk_window_is_input_only(child)) return child;
  }
  return nullptr;
}

void setHandCursor(const Gtk::EventBox& box, bool hand) {
  GdkWindow* window = eventBoxInputWindow(box);
  if (!window) return;
  if (hand) {
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(window), "pointer");
    gdk_window_set_cursor(window, cursor);
    // The window holds its own reference to the cursor.
    if (cursor) g_object_unref(cursor);
  } else {
    gdk_window_set_cursor(window, nullptr);  // the basic cursor of the parent
  }
}

}  // namespace nelvo::platform
