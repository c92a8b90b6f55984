#pragma once
// Sits above every page and turns bus events into what the user sees: the
// connection-failed dialog, the pending leak notice and the clearing of a
// stale session-expiry notice. Adds no layout of its own.
#include <functional>
#include <optional>
#include <string>

#include <gtkmm/eventbox.h>

#include "core/events/app_events.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"
#include "platform/ui/draw_through.h"

namespace nelvo {

class AppNotificationListener : public Gtk::EventBox {
 public:
  // What the listener starts; connected by the composition root.
  struct Actions {
    // AppNotificationCoordinator.persistLeakDetected
    std::function<platform::Task<void>()> persistLeakDetected;
    // VpnTunnelSessionCoordinator.clearPendingNotice
    std::function<platform::Task<void>()> clearPendingExpiryNotice;
    // VpnTunnelSessionCoordinator.shouldSurfaceExpiryAlert(source, false, wasConnected)
    std::function<bool(const std::string& source, bool wasConnected)> shouldSurfaceExpiryAlert;
    // The catalogue feedback has a removed-server notice pending.
    std::function<bool()> removedServerNoticePending;
    // Shows the connection-failed notice; VpnConnectionFailedDialog::show when unset.
    std::function<void(Gtk::Widget& context, const std::string& message, const std::string& title)>
        showConnectionFailed;
  };
  static const Actions& actions();

  explicit AppNotificationListener(Gtk::Widget& child);
  ~AppNotificationListener() override;

  // Handles one event (the bus subscription calls it).
  void onEvent(const AppEvent& event);

 private:
  void onConnectionFailed(const std::optional<std::string>& error);
  platform::Subscription subscription_;

 protected:
  // No look of its own: drawn by drawing what it holds.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override { return platform::drawChildrenOnly(*this, cr); }
};

}  // namespace nelvo
