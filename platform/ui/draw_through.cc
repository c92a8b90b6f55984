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
  // The region drawn, in the container's coordinates: read once for all
  // its children.
  bool haveExtents = false;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // Children in windows of their own, drawn after the others, from the
  // lowest window up: the order GTK's own container drawing keeps.
  std::vector<std::pair<int, GtkWidget*>> windowed{};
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
  if (!g_object_get_qdata(G_OBJECT(child), bareQuark())) return false;
  if (gtk_widget_get_opacity(child) < 1.0) return false;
  if (g_signal_has_handler_pending(child, drawSignal(), 0, FALSE)) return false;
  GtkAllocation own, at;
  gtk_widget_get_allocation(GTK_WIDGET(pass.container), &own);
  gtk_widget_get_allocation(child, &at);
  cairo_save(pass.cr);
  cairo_translate(pass.cr, at.x - own.x, at.y - own.y);
  drawThrough(GTK_CONTAINER(child), pass.cr);
  cairo_restore(pass.cr);
  return true;
}

// Whether a child that shares the container's window reaches into the
// region drawn. GTK clips each child to its clip rectangle and draws it only
// when something of the region is left: one that lies wholly outside draws
// nothing, and is passed over here without the save, clip and restore that
// finding this out costs GTK for each child at each repaint.
bool reachesRegion(Pass& pass, GtkWidget* child) {
  if (!pass.haveExtents) {
    cairo_clip_extents(pass.cr, &pass.x1, &pass.y1, &pass.x2, &pass.y2);
    pass.haveExtents = true;
  }
  GtkAllocation own, clip;
  gtk_widget_get_allocation(GTK_WIDGET(pass.container), &own);
  gtk_widget_get_clip(child, &clip);
  const double left = clip.x - own.x, top = clip.y - own.y;
  return pass.x2 > left && pass.y2 > top && pass.x1 < left + clip.width && pass.y1 < top + clip.height;
}

void drawOrHold(GtkWidget* child, gpointer data) {
  auto* pass = static_cast<Pass*>(data);
  if (!drawable(*pass, child)) return;
  GdkWindow* window = gtk_widget_get_window(child);
  if (window == pass->window) {
    // Positions are read from allocations, which are relative to the
    // container's own window when it has one: such a container, and a child
    // with a window of its own, go the way GTK goes.
    if (pass->containerHasWindow || gtk_widget_get_has_window(child)) {
      gtk_container_propagate_draw(pass->container, child, pass->cr);
      return;
    }
    if (!reachesRegion(*pass, child)) return;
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
