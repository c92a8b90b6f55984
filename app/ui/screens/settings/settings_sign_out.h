#pragma once
// Signing out from the settings screen: the confirmation, then the sequence
// that clears the account and tunnel session, shows the sign-in page as the
// only page, and takes the tunnel down in the background.
//
// Two things differ from a plain "await each step":
// - the user mode is read on its own; a failed read reports "unknown" and
//   the sign-out still runs (a skipped sign-out left the token and tunnel
//   in place while the sign-in page claimed otherwise);
// - the stop of the engine always follows the disconnect, also when the
//   disconnect overran its limit (a hung disconnect kept the tunnel up).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/services/auth/user_mode_store.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/screen.h"

namespace nelvo {

class UnifiedVpnService;

// The question before signing out: the red sign-out icon and title, the two
// lines of what follows, Cancel and a filled red "Logout". A tap outside
// closes it like Cancel.
class SignOutConfirmDialog : public platform::Screen {
 public:
  static constexpr const char* kName = "sign_out_confirm_dialog";
  static constexpr const char* kIconName = "sign_out_confirm_icon";
  static constexpr const char* kTitleName = "sign_out_confirm_title";
  static constexpr const char* kBodyName = "sign_out_confirm_body";
  static constexpr const char* kCancelName = "sign_out_confirm_cancel";
  static constexpr const char* kLogoutName = "sign_out_confirm_logout";

  explicit SignOutConfirmDialog(Gtk::Widget& context);

  // Opens the dialog above `context`; true when the user chose Logout.
  static platform::Task<bool> ask(Gtk::Widget& context);
};

class SettingsSignOut {
 public:
  static constexpr platform::Millis kDisconnectLimit{10000};
  static constexpr platform::Millis kStopLimit{5000};
  static constexpr unsigned kSignInFadeMs = 280;
  static constexpr const char* kHomeRoute = "home";

  struct Dependencies {
    std::function<platform::Task<std::optional<UserMode>>()> readMode;
    std::function<platform::Task<void>()> performFullLogout;
    // Tried once more when the full sign-out raised: the credential store
    // without the account and tunnel secrets (only the device id stays).
    std::function<platform::Task<void>()> clearCredentials;
    std::function<platform::Task<void>(std::string)> reportLogout;
    // Forgets the settings model, so the next visit loads it again.
    std::function<void()> resetSettingsModel;
    // The VPN service the screen works with (none: no disconnect, only the stop).
    std::function<std::shared_ptr<UnifiedVpnService>()> vpnService;
    std::function<platform::Task<void>(UnifiedVpnService&)> disconnectForUser;
    std::function<platform::Task<void>()> stopVpn;
    // The page the stack is replaced with.
    std::function<Gtk::Widget*()> buildSignIn;
  };

  // The running program's parts.
  static Dependencies standard();

  // "owner", "shared", or "unknown" when none was read.
  static std::string modeName(const std::optional<UserMode>& mode);

  // The whole sequence, started from the settings screen `screen`: it does
  // nothing once that screen is gone, and navigates only while it is shown.
  static platform::Task<void> run(Dependencies deps, Gtk::Widget* screen, platform::AliveToken screenAlive);

  // The tunnel taken down: the disconnect (when there is a service), at
  // most kDisconnectLimit, then always the stop, at most kStopLimit, both
  // timed on the current Clock. Failures and overruns are logged only.
  static platform::Task<void> disconnectInBackground(Dependencies deps, std::shared_ptr<UnifiedVpnService> service);
};

}  // namespace nelvo
