#include "platform/ui/draw_through.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

namespace nelvo::platform {

namespace {

// Set on a container once it has drawn itself through drawChildrenOnly.
GQuark bareQuark() {
  static const GQuark quark = g_quark_from_static_string("nelvo-bare-drawing");
  return quark;
}

guint drawSignal() {
  static const guint id = g_signal_lookup("draw", GTK_TYPE_WIDGET);
  return id;
}

struct Pass {
  GtkContainer* container;
  GdkWindow* window;  // the container's
  bool containerHasWindow;
  cairo_t* cr;
  // Whether this drawing paints the container's window: asked once for all
  // the children in it (the answer walks up the windows to a native one).
  int paintsOwnWindow = -1;
  // Children in windows of their own, drawn after the others, from the
  // lowest window up: the order GTK's own container drawing keeps.
  std::vector<std::pair<int, GtkWidget*>> windowed;
};

void drawThrough(GtkContainer* container, cairo_t* cr);

// Drawable, and in a window that this drawing paints (never a child window
// of another native window while this one is exposed).
bool drawable(Pass& pass, GtkWidget* child) {
  if (!gtk_widget_is_drawable(child)) return false;
  if (gtk_widget_get_has_window(child))
    return gtk_cairo_should_draw_window(pass.cr, gdk_window_get_parent(gtk_widget_get_window(child)));
  GdkWindow* in = gtk_widget_get_window(child);
  if (in != pass.window) return gtk_cairo_should_draw_window(pass.cr, in);
  if (pass.paintsOwnWindow < 0) pass.paintsOwnWindow = gtk_cairo_should_draw_window(pass.cr, in) ? 1 : 0;
  return pass.paintsOwnWindow == 1;
}

// A child that would only draw its own children (it has drawn itself
// through here before, nothing else listens to its drawing, it is opaque as
// a whole and shares the container's window) is drawn through at once: the
// clip to its own bounds, the draw signal and its class's draw that GTK
// goes through for each level change nothing for it.
bool drawnThroughAtOnce(Pass& pass, GtkWidget* child) {
  if (pass.containerHasWindow || gtk_widget_get_has_window(child)) return false;
  if (!g_object_get_qdata(G_OBJECT(child), bareQuark())) return false;
  if (gtk_widget_get_opacity(child) < 1.0) return false;
  if (g_signal_has_handler_pending(child, drawSignal(), 0, FALSE)) return false;
  GtkAllocation own, at;
  gtk_widget_get_allocation(GTK_WIDGET(pass.container), &own);
  gtk_widget_get_allocation(child, &at);
  GtkAllocation clip;
  gtk_widget_get_clip(child, &clip);
  cairo_save(pass.cr);
  cairo_translate(pass.cr, at.x - own.x, at.y - own.y);
  // Nothing of it in the region drawn: GTK would leave it out here too.
  double x1, y1, x2, y2;
  cairo_clip_extents(pass.cr, &x1, &y1, &x2, &y2);
  const double left = clip.x - at.x, top = clip.y - at.y;
  if (x2 > left && y2 > top && x1 < left + clip.width && y1 < top + clip.height)
    drawThrough(GTK_CONTAINER(child), pass.cr);
  cairo_restore(pass.cr);
  return true;
}

void drawOrHold(GtkWidget* child, gpointer data) {
  auto* pass = static_cast<Pass*>(data);
  if (!drawable(*pass, child)) return;
  GdkWindow* window = gtk_widget_get_window(child);
  if (window == pass->window) {
    if (!drawnThroughAtOnce(*pass, child)) gtk_container_propagate_draw(pass->container, child, pass->cr);
    return;
  }
  const int depth = g_list_index(gdk_window_peek_children(gdk_window_get_parent(window)), window);
  pass->windowed.emplace_back(depth, child);
}

void drawThrough(GtkContainer* container, cairo_t* cr) {
  GtkWidget* self = GTK_WIDGET(container);
  Pass pass{container, gtk_widget_get_window(self), static_cast<bool>(gtk_widget_get_has_window(self)), cr};
  gtk_container_forall(container, drawOrHold, &pass);
  // A window's children list starts with the topmost.
  std::stable_sort(pass.windowed.begin(), pass.windowed.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [depth, child] : pass.windowed) gtk_container_propagate_draw(container, child, cr);
}

}  // namespace

bool drawChildrenOnly(Gtk::Container& container, const Cairo::RefPtr<Cairo::Context>& cr) {
  GObject* self = G_OBJECT(container.gobj());
  if (!g_object_get_qdata(self, bareQuark())) g_object_set_qdata(self, bareQuark(), GINT_TO_POINTER(1));
  drawThrough(container.gobj(), cr->cobj());
  return false;
}

}  // namespace nelvo::platform
