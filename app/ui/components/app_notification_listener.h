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
#include "platform/ui/screen.h"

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
    // VpnConnectionFailedDialog.show(message, title); a plain dialog when unset.
    std::function<void(Gtk::Widget& context, const std::string& message, const std::string& title)>
        showConnectionFailed;
  };
  static const Actions& actions();

  // The dialog shown for a failed connection when no action is set: the
  // title, the message and "OK".
  class MessageDialog : public platform::Screen {
   public:
    static constexpr const char* kName = "vpn_connection_failed_dialog";
    static constexpr const char* kTitleName = "vpn_connection_failed_title";
    static constexpr const char* kMessageName = "vpn_connection_failed_message";
    static constexpr const char* kOkName = "vpn_connection_failed_ok";
    MessageDialog(Gtk::Widget& context, const std::string& title, const std::string& message);
  };

  explicit AppNotificationListener(Gtk::Widget& child);
  ~AppNotificationListener() override;

  // Handles one event (the bus subscription calls it).
  void onEvent(const AppEvent& event);

 private:
  void onConnectionFailed(const std::optional<std::string>& error);
  platform::Subscription subscription_;
};

}  // namespace nelvo
