#pragma once
// The one dialog that tells the user a connection attempt failed. Callers
// need no UI context: it opens above the root navigator. It never stacks and
// never opens again within 2 s of the last opening, because the main screen
// and the notification listener may both report the same failure. The 2 s
// are measured on the monotonic clock, so a wall clock set back cannot hide
// the dialog.
#include <optional>
#include <string>

#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/ui/screen.h"

namespace nelvo {

class VpnConnectionFailedDialog : public platform::Screen {
 public:
  static constexpr const char* kName = "vpn_connection_failed_dialog";
  static constexpr const char* kTileName = "vpn_connection_failed_tile";
  static constexpr const char* kTitleName = "vpn_connection_failed_title";
  static constexpr const char* kMessageName = "vpn_connection_failed_message";
  static constexpr const char* kOkName = "vpn_connection_failed_ok";
  static constexpr platform::Millis kQuietPeriod{2000};

  // Shows `message` under `title`, both unchanged; completes when the dialog
  // has closed, or at once when it is not shown.
  static platform::Task<void> show(std::string message, std::string title);
  // False while a dialog is showing or within the quiet period after the
  // last opening (monotonic times).
  static bool shouldPresent(bool showing, std::optional<platform::Millis> lastShown, platform::Millis now);

  static bool isShowing();
  static std::optional<platform::Millis> lastShown();
  static void resetForTesting();

  VpnConnectionFailedDialog(Gtk::Widget& context, const std::string& title, const std::string& message);
};

}  // namespace nelvo
