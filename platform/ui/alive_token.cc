/*
 * Ties weak tokens and one-time callbacks to the destruction of a GTK widget. aliveTokenOf stores
 * one shared holder on the widget and hands out weak references to it, and a destroy hook empties
 * the holder so that those tokens expire.
 */
#include "platform/ui/alive_token.h"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

namespace nelvo::platform {

namespace {
const char* kAliveKey = "nelvo-alive-token";

struct DestroyHook {
  std::function<void()> callback;
};

void onDestroy(GtkWidget*, gpointer data) {
  auto* hook = static_cast<DestroyHook*>(data);
  // The destroy signal can be emitted more than once, so the callback is taken out before it runs.
  if (hook->callback) std::exchange(hook->callback, nullptr)();
}
}  // namespace

void onWidgetDestroyed(Gtk::Widget& widget, std::function<void()> callback) {
  auto* hook = new DestroyHook{std::move(callback)};
  g_signal_connect_data(widget.gobj(), "destroy", G_CALLBACK(onDestroy), hook,
                        [](gpointer p, GClosure*) { delete static_cast<DestroyHook*>(p); },
                        static_cast<GConnectFlags>(0));
}

AliveToken aliveTokenOf(Gtk::Widget& widget) {
  GObject* obj = G_OBJECT(widget.gobj());
  auto* holder = static_cast<std::shared_ptr<char>*>(g_object_get_data(obj, kAliveKey));
  if (!holder) {
    holder = new std::shared_ptr<char>(std::make_shared<char>(0));
    g_object_set_data_full(obj, kAliveKey, holder, [](gpointer p) { delete static_cast<std::shared_ptr<char>*>(p); });
    // The destroy signal may already have passed, so the token is made to expire at once.
    if (gtk_widget_in_destruction(widget.gobj())) {
      holder->reset();
    } else {
      onWidgetDestroyed(widget, [holder] { holder->reset(); });
    }
  }
  return *holder;
}

}  // namespace nelvo::platform
