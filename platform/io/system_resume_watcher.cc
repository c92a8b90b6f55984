/*
 * Turns a logind signal on the system bus into a call of onResume. The constructor asks for the
 * bus without blocking, onBus then subscribes, and onSignal filters what arrives. State is shared
 * so that a bus answer coming after the destructor finds either no State or its gone mark.
 */
#include "platform/io/system_resume_watcher.h"

#include <gio/gio.h>

namespace nelvo::platform {

struct SystemResumeWatcher::State {
  std::function<void()> onResume;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  GCancellable* cancellable = nullptr;
  bool gone = false;

  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean goingToSleep = FALSE;
    g_variant_get(parameters, "(b)", &goingToSleep);
    // PrepareForSleep carries true before the suspend and false after it, so only false counts as
    // a wake-up.
    if (!goingToSleep && self->onResume && !self->gone) self->onResume();
  }

  static void onBus(GObject*, GAsyncResult* result, gpointer data) {
    // The callback also runs after a cancel, so the holder is freed here before any early return.
    auto* holder = static_cast<std::weak_ptr<State>*>(data);
    auto self = holder->lock();
    delete holder;
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus) return;
    // The reference from g_bus_get_finish is ours; with no live State to keep it, it has to be
    // dropped here.
    if (!self || self->gone) {
      g_object_unref(bus);
      return;
    }
    self->bus = bus;
    self->subscription = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &State::onSignal, self.get(), nullptr);
  }
};

SystemResumeWatcher::SystemResumeWatcher(std::function<void()> onResume) : state_(std::make_shared<State>()) {
  state_->onResume = std::move(onResume);
  state_->cancellable = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SYSTEM, state_->cancellable, &State::onBus, new std::weak_ptr<State>(state_));
}

SystemResumeWatcher::~SystemResumeWatcher() {
  state_->gone = true;
  g_cancellable_cancel(state_->cancellable);
  g_object_unref(state_->cancellable);
  if (state_->bus) {
    if (state_->subscription) g_dbus_connection_signal_unsubscribe(state_->bus, state_->subscription);
    g_object_unref(state_->bus);
  }
}

}  // namespace nelvo::platform
