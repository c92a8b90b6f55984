#include "platform/ui/window_frame_sync.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>

namespace nelvo::platform {

namespace {

constexpr const char* kFollowedKey = "nelvo-frame-sync-followed";

void apply(GdkWindow* window) {
  GdkScreen* screen = gdk_window_get_screen(window);
  // With a window manager present the answer comes from the list GDK keeps.
  const gboolean drawn =
      gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_FRAME_DRAWN"));
  gdk_x11_window_set_frame_sync_enabled(window, drawn);
}

void onWindowManagerChanged(GdkScreen*, gpointer window) { apply(GDK_WINDOW(window)); }

// Sets the sync now and again whenever the window manager changes, for as
// long as the window lives.
void follow(GdkWindow* window) {
  if (!GDK_IS_X11_WINDOW(window)) return;
  apply(window);
  if (g_object_get_data(G_OBJECT(window), kFollowedKey)) return;
  g_object_set_data(G_OBJECT(window), kFollowedKey, GINT_TO_POINTER(1));
  g_signal_connect_object(gdk_window_get_screen(window), "window-manager-changed", G_CALLBACK(onWindowManagerChanged),
                          window, GConnectFlags(0));
}

// A window realised again is a new GdkWindow: it is followed from its map.
gboolean onMapped(GtkWidget* toplevel, GdkEvent*, gpointer) {
  if (GdkWindow* window = gtk_widget_get_window(toplevel)) follow(window);
  return FALSE;
}

}  // namespace

void followWindowManagerFrameSync(GtkWidget* widget) {
  GtkWidget* toplevel = widget ? gtk_widget_get_toplevel(widget) : nullptr;
  if (!toplevel || !gtk_widget_is_toplevel(toplevel)) return;
  if (GdkWindow* window = gtk_widget_get_window(toplevel)) follow(window);
  if (g_object_get_data(G_OBJECT(toplevel), kFollowedKey)) return;
  g_object_set_data(G_OBJECT(toplevel), kFollowedKey, GINT_TO_POINTER(1));
  g_signal_connect(toplevel, "map-event", G_CALLBACK(onMapped), nullptr);
}

}  // namespace nelvo::platform
