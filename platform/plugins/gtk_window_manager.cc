/*
 * Drives a GtkWindow through the WindowManager interface and turns its GTK signals into
 * WindowEvent values. The constructor connects C callbacks that pass control to the handle
 * methods, and these add to events_, which callers read as a stream. Commands go the other way,
 * straight to GTK, and the state changes they cause are reported when the matching signals arrive.
 * A weak pointer clears window_ when the window goes, so methods that touch the window test it
 * first. Size limits and the close flag are kept in this object.
 */
#include "platform/plugins/gtk_window_manager.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/embedder/plugin_registry.h"

namespace nelvo::platform {

// The switch has no default, so a compiler that checks enum switches can point out a new event
// without a name. The last return covers values outside the enum.
const char* windowEventName(WindowEvent event) {
  switch (event) {
    case WindowEvent::close: return "close";
    case WindowEvent::focus: return "focus";
    case WindowEvent::blur: return "blur";
    case WindowEvent::maximize: return "maximize";
    case WindowEvent::unmaximize: return "unmaximize";
    case WindowEvent::minimize: return "minimize";
    case WindowEvent::restore: return "restore";
    case WindowEvent::resize: return "resize";
    case WindowEvent::move: return "move";
    case WindowEvent::enterFullScreen: return "enter-full-screen";
    case WindowEvent::leaveFullScreen: return "leave-full-screen";
  }
  return "unknown";
}

namespace {

// TRUE tells GTK that the close request was dealt with, which keeps the window open; FALSE lets
// GTK go on and destroy it.
gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  return static_cast<GtkWindowManager*>(self)->handleDelete() ? TRUE : FALSE;
}
// FALSE lets GTK's own handling of the event run too, which GtkWindow needs to keep its state
// current. The configure and focus callbacks below return it for the same reason.
gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<GtkWindowManager*>(self)->handleWindowState(event->changed_mask, event->new_window_state);
  return FALSE;
}
gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  static_cast<GtkWindowManager*>(self)->handleConfigure(event->x, event->y, event->width, event->height);
  return FALSE;
}
gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowManager*>(self)->handleFocus(true);
  return FALSE;
}
gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowManager*>(self)->handleFocus(false);
  return FALSE;
}

}  // namespace

GtkWindowManager::GtkWindowManager(GtkWindow* window) : window_(window) {
  if (!window_) return;
  // GObject sets window_ to null through this pointer when the window is disposed of. The null
  // checks in the other methods rest on it; without it they would use a dangling pointer.
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(onFocusIn), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(onFocusOut), this);
}

// The signal handlers hold a raw pointer to this object and the weak pointer holds the address of
// its field, so both must be removed if the window lives longer. A null window_ means the window
// has already gone and nothing is left to undo.
GtkWindowManager::~GtkWindowManager() {
  if (!window_) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

// A close event is added only when the request is held back; an ordinary close goes through
// without one.
bool GtkWindowManager::handleDelete() {
  if (!preventClose_) return false;
  events_.add(WindowEvent::close);
  return true;
}

// The changed mask tells which bits flipped and the state tells their new value. The tests are
// independent, so one signal can add several events: with MAXIMIZED and FULLSCREEN changed and
// only FULLSCREEN set, it adds unmaximize and then enterFullScreen.
void GtkWindowManager::handleWindowState(unsigned changed, unsigned state) {
  if (changed & GDK_WINDOW_STATE_MAXIMIZED)
    events_.add(state & GDK_WINDOW_STATE_MAXIMIZED ? WindowEvent::maximize : WindowEvent::unmaximize);
  if (changed & GDK_WINDOW_STATE_ICONIFIED)
    events_.add(state & GDK_WINDOW_STATE_ICONIFIED ? WindowEvent::minimize : WindowEvent::restore);
  if (changed & GDK_WINDOW_STATE_FULLSCREEN)
    events_.add(state & GDK_WINDOW_STATE_FULLSCREEN ? WindowEvent::enterFullScreen : WindowEvent::leaveFullScreen);
}

// Compares with the last geometry before overwriting it, so a repeated configure adds nothing.
// Going from 800x600 at (10, 20) to 900x600 at (15, 20) adds resize and then move.
void GtkWindowManager::handleConfigure(int x, int y, int width, int height) {
  bool first = lastWidth_ < 0;
  bool resized = width != lastWidth_ || height != lastHeight_;
  bool moved = x != lastX_ || y != lastY_;
  lastX_ = x, lastY_ = y, lastWidth_ = width, lastHeight_ = height;
  if (first) return;  // the first configure is the window appearing
  if (resized) events_.add(WindowEvent::resize);
  if (moved) events_.add(WindowEvent::move);
}

void GtkWindowManager::handleFocus(bool in) { events_.add(in ? WindowEvent::focus : WindowEvent::blur); }

// GTK replaces all earlier hints on each call, so both limits are sent together. With a minimum of
// 400x300 already stored, setting a maximum sends both mask bits; sending the maximum alone would
// drop the minimum.
void GtkWindowManager::applyGeometryHints() {
  if (!window_) return;
  GdkGeometry geometry{};
  int mask = 0;
  if (minimum_) {
    geometry.min_width = minimum_->width;
    geometry.min_height = minimum_->height;
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (maximum_) {
    geometry.max_width = maximum_->width;
    geometry.max_height = maximum_->height;
    mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(mask));
}

// The steps run in order, each awaited before the next. The size comes before centering because
// center() computes from the current size if the window is already on screen. Options left unset
// keep the window's present state, and nothing here shows it.
Task<void> GtkWindowManager::waitUntilReadyToShow(WindowOptions options) {
  if (options.size) co_await setSize(*options.size);
  if (options.minimumSize) co_await setMinimumSize(*options.minimumSize);
  if (options.maximumSize) co_await setMaximumSize(*options.maximumSize);
  if (options.center) co_await center();
  if (options.skipTaskbar) co_await setSkipTaskbar(*options.skipTaskbar);
  if (options.titleBarStyle) co_await setTitleBarStyle(*options.titleBarStyle, true);
  if (options.transparentBackground && window_) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    GdkVisual* visual = screen ? gdk_screen_get_rgba_visual(screen) : nullptr;
    // A visual can only change before the window is realised; the launcher
    // chooses it before the first show.
    if (visual && !gtk_widget_get_realized(GTK_WIDGET(window_))) gtk_widget_set_visual(GTK_WIDGET(window_), visual);
    // Only a window with alpha can show what lies behind it; one without
    // keeps painting its background.
    GdkVisual* current = gtk_widget_get_visual(GTK_WIDGET(window_));
    // This also holds for a window realised earlier with the RGBA visual. Where the screen has no
    // such visual, the pointer is null and the window stays opaque.
    if (visual && current == visual) {
      gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
      gtk_widget_queue_draw(GTK_WIDGET(window_));
    }
  }
}

Task<void> GtkWindowManager::setSize(WindowSize size) {
  if (window_) {
    // The default size serves the first show, while the resize changes a window that is already on
    // screen.
    gtk_window_set_default_size(window_, size.width, size.height);
    gtk_window_resize(window_, size.width, size.height);
  }
  co_return;
}

// Without a window the result is the default 0x0, so callers should not take it for a real size.
Task<WindowSize> GtkWindowManager::getSize() {
  WindowSize size;
  if (window_) gtk_window_get_size(window_, &size.width, &size.height);
  co_return size;
}

// The limit is stored even when there is no window, and applyGeometryHints then returns early.
Task<void> GtkWindowManager::setMinimumSize(WindowSize size) {
  minimum_ = size;
  applyGeometryHints();
  co_return;
}

Task<void> GtkWindowManager::setMaximumSize(WindowSize size) {
  maximum_ = size;
  applyGeometryHints();
  co_return;
}

Task<void> GtkWindowManager::setResizable(bool resizable) {
  if (window_) gtk_window_set_resizable(window_, resizable);
  co_return;
}

Task<bool> GtkWindowManager::isResizable() { co_return window_ ? gtk_window_get_resizable(window_) != FALSE : false; }

// The second argument is ignored: the window buttons come and go with the decorations.
Task<void> GtkWindowManager::setTitleBarStyle(TitleBarStyle style, bool) {
  // The application draws its own title area; the desktop's title bar and its
  // buttons go away with the decorations.
  if (window_) gtk_window_set_decorated(window_, style == TitleBarStyle::normal);
  co_return;
}

// Sets the same decoration flag as setTitleBarStyle, so whichever of the two is called last
// decides.
Task<void> GtkWindowManager::setAsFrameless() {
  if (window_) gtk_window_set_decorated(window_, FALSE);
  co_return;
}

Task<void> GtkWindowManager::center() {
  if (!window_) co_return;
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  // The position only places a window when it is first shown; one already on
  // screen is moved to the middle of its monitor's work area.
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkWindow* gdkWindow = gtk_widget_get_window(widget);
  if (!gtk_widget_get_visible(widget) || !gdkWindow) co_return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), gdkWindow);
  if (!monitor) co_return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  // Adding the area's origin keeps the window on its own monitor and clear of panels. For an
  // 800x600 window in a 1920x1040 area at (0, 40), x is 0 + 1120 / 2 = 560 and y is 40 + 440 / 2 =
  // 260.
  gtk_window_move(window_, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

// A window is mapped once. gtk_window_present() asks the X server to map a
// window that is already shown once more, and under a window manager each of
// those requests reaches the manager while the first is still on its way.
Task<void> GtkWindowManager::show() {
  if (!window_) co_return;
  GtkWidget* widget = GTK_WIDGET(window_);
  if (!gtk_widget_get_visible(widget)) {
    // Shows, maps and asks for the focus in one step.
    gtk_window_present(window_);
    co_return;
  }
  // A minimised window still counts as visible to GTK, so the iconified state has to be read from
  // the GdkWindow.
  GdkWindow* gdkWindow = gtk_widget_get_window(widget);
  if (gdkWindow && (gdk_window_get_state(gdkWindow) & GDK_WINDOW_STATE_ICONIFIED)) gtk_window_deiconify(window_);
}

Task<void> GtkWindowManager::hide() {
  if (window_) gtk_widget_hide(GTK_WIDGET(window_));
  co_return;
}

Task<bool> GtkWindowManager::isVisible() { co_return window_ ? gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE : false; }

Task<void> GtkWindowManager::focus() {
  if (!window_) co_return;
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkWindow* gdkWindow = gtk_widget_get_window(widget);
  if (!gtk_widget_get_visible(widget) || !gdkWindow) {
    gtk_window_present(window_);
    co_return;
  }
  // What gtk_window_present() does for a shown window, without mapping it
  // again: raise and focus it with the time of the user's last input.
  guint32 time = gtk_get_current_event_time();
  // Outside an event handler the current event time is 0, and a window manager may treat a focus
  // request without a real time as stale. X11 keeps the last input time, so it is used there.
  if (GDK_IS_X11_WINDOW(gdkWindow)) time = gdk_x11_display_get_user_time(gtk_widget_get_display(widget));
  gdk_window_focus(gdkWindow, time);
}

Task<void> GtkWindowManager::minimize() {
  if (window_) gtk_window_iconify(window_);
  co_return;
}

Task<bool> GtkWindowManager::isMaximized() { co_return window_ ? gtk_window_is_maximized(window_) != FALSE : false; }

Task<void> GtkWindowManager::unmaximize() {
  if (window_) gtk_window_unmaximize(window_);
  co_return;
}

Task<void> GtkWindowManager::setSkipTaskbar(bool skip) {
  if (window_) gtk_window_set_skip_taskbar_hint(window_, skip);
  co_return;
}

// Takes effect at the next close request, when handleDelete reads the flag.
Task<void> GtkWindowManager::setPreventClose(bool prevent) {
  preventClose_ = prevent;
  co_return;
}

Task<bool> GtkWindowManager::isPreventClose() { co_return preventClose_; }

// Hands the move over to the window manager, which expects the primary button to be down still.
// The pointer position is in root window coordinates, as the drag call requires.
Task<void> GtkWindowManager::startDragging() {
  if (!window_) co_return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) co_return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
}

// Destroys the window directly without a delete-event, so preventClose_ does not hold it back and
// no close event is added.
Task<void> GtkWindowManager::destroy() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  co_return;
}

void registerWindowManagerPlugin(PluginRegistrar& registrar) {
  registrar.addPlugin<WindowManager>(std::make_shared<GtkWindowManager>(registrar.window()));
}

}  // namespace nelvo::platform
