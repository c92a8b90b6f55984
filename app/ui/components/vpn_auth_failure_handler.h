#pragma once
// What the user sees when the service refused the tunnel authentication of a
// connect: the profile-in-use sheet for a profile connected on another
// device, a floating message at the bottom of the window for every other
// refusal. The service's raw text is shown only when the shared error texts
// judge it fit for users.
#include <functional>
#include <string>

#include "core/models/vpn_auth_failure.h"
#include "platform/async/task.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

class AppLocalizations;

class VpnAuthFailureHandler {
 public:
  using Reconnect = std::function<platform::Task<void>()>;

  // Completes when the sheet or the message is done.
  static platform::Task<void> showConnectFailure(Gtk::Widget* context, VpnAuthFailure failure,
                                                 Reconnect onReconnect = nullptr);
  static platform::Task<void> showMessage(Gtk::Widget* context, VpnAuthFailure failure);

  // The text shown for `failure`.
  static std::string messageText(const AppLocalizations& l, const VpnAuthFailure& failure);
  // The profile-in-use sheet is on screen.
  static bool isProfileSheetOpen() { return profileSheetOpen_; }

 private:
  static platform::Task<void> _showProfileAlreadyConnected(Gtk::Widget* context, VpnAuthFailure failure,
                                                           Reconnect onReconnect);
  static Gtk::Widget* _dialogContext(Gtk::Widget* context);

  static bool profileSheetOpen_;
};

}  // namespace nelvo
