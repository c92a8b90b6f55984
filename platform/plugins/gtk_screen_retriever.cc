/*
 * Describes the monitors and the pointer from GDK's default display, queried afresh on each call.
 * Both display methods build their results through describe, so they number the monitors alike.
 * With no display, callers get a default ScreenDisplay, an empty list or a default ScreenPoint
 * instead of an error.
 */
#include "platform/plugins/gtk_screen_retriever.h"

#include <gtk/gtk.h>

#include "platform/embedder/plugin_registry.h"

namespace nelvo::platform {

namespace {

ScreenDisplay describe(GdkMonitor* monitor, int index) {
  ScreenDisplay d;
  // The id is the monitor's place in GDK's list, so it may name another monitor after one is
  // plugged in or removed.
  d.id = std::to_string(index);
  const char* model = gdk_monitor_get_model(monitor);
  d.name = model ? model : "";
  GdkRectangle geometry, workarea;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &workarea);
  d.width = geometry.width;
  d.height = geometry.height;
  // The work area leaves out panels: a 1920x1080 monitor at 0,0 with a 30-pixel bar on top gives
  // position 0,30 and visible size 1920x1050, while width and height stay 1920x1080.
  d.visiblePosition = {static_cast<double>(workarea.x), static_cast<double>(workarea.y)};
  d.visibleWidth = workarea.width;
  d.visibleHeight = workarea.height;
  d.scaleFactor = gdk_monitor_get_scale_factor(monitor);
  return d;
}

}  // namespace

Task<ScreenDisplay> GtkScreenRetriever::getPrimaryDisplay() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) co_return ScreenDisplay{};
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    // Without a configured primary monitor the first one stands in. The list is walked because
    // describe needs the index for the id.
    if (m == primary || (!primary && i == 0)) co_return describe(m, i);
  }
  co_return ScreenDisplay{};
}

Task<std::vector<ScreenDisplay>> GtkScreenRetriever::getAllDisplays() {
  std::vector<ScreenDisplay> all;
  GdkDisplay* display = gdk_display_get_default();
  if (display) {
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) all.push_back(describe(gdk_display_get_monitor(display, i), i));
  }
  co_return all;
}

Task<ScreenPoint> GtkScreenRetriever::getCursorScreenPoint() {
  ScreenPoint point;
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer) {
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    point = {static_cast<double>(x), static_cast<double>(y)};
  }
  co_return point;
}

void registerScreenRetrieverPlugin(PluginRegistrar& registrar) {
  registrar.addPlugin<ScreenRetriever>(std::make_shared<GtkScreenRetriever>());
}

}  // namespace nelvo::platform
