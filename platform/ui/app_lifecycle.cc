/*
 * Watches one window for being mapped or becoming active and turns either into a resumed
 * notification. attachWindow connects the signals that lead to notifyResumed, which keeps at most
 * one round posted to the loop.
 */
#include "platform/ui/app_lifecycle.h"

#include <gtk/gtk.h>

#include "platform/async/clock.h"

namespace nelvo::platform {

AppLifecycle& AppLifecycle::instance() {
  static AppLifecycle* lifecycle = new AppLifecycle();
  return *lifecycle;
}

namespace {
gboolean onMap(GtkWidget*, GdkEvent*, gpointer) {
  AppLifecycle::instance().notifyResumed();
  return FALSE;
}
void onActive(GObject* window, GParamSpec*, gpointer) {
  if (gtk_window_is_active(GTK_WINDOW(window))) AppLifecycle::instance().notifyResumed();
}
}  // namespace

void AppLifecycle::attachWindow(GtkWindow* window) {
  if (window_ == window || !window) return;
  if (window_) {
    g_signal_handlers_disconnect_by_func(window_, reinterpret_cast<gpointer>(onMap), nullptr);
    g_signal_handlers_disconnect_by_func(window_, reinterpret_cast<gpointer>(onActive), nullptr);
    // Removed before window_ changes; otherwise the old window's end would null the pointer to the
    // new one.
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
  window_ = window;
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  g_signal_connect(window_, "map-event", G_CALLBACK(onMap), nullptr);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActive), nullptr);
}

void AppLifecycle::notifyResumed() {
  resumedState_ = true;
  if (pending_) return;
  pending_ = true;
  post([] {
    auto& self = AppLifecycle::instance();
    // Cleared before the listeners run, so a resume raised by one of them posts a new round.
    self.pending_ = false;
    self.resumed_.notifyListeners();
  });
}

}  // namespace nelvo::platform
