#pragma once
// Shared VPN access: the tunnel logs in with a VPN username and password
// stored on this device. Here the user changes that password (giving the
// current one) or asks for a reset link for the stored username. A change
// the service accepted is stored on this device and the tunnel session
// dropped (minted again while disconnected) even when the screen has been
// closed before the answer came: otherwise the next connect would use a
// password the service no longer takes.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/services/account/vpn_password_service.h"
#include "platform/async/task.h"
#include "platform/ui/form_field.h"
#include "platform/ui/screen.h"

namespace nelvo {

class SecureCredentialStore;

struct SharedVpnCredentialsServices {
  std::function<platform::Task<std::optional<std::string>>()> storedVpnUsername;
  std::function<platform::Task<PasswordOperationResult>(std::string username, std::string current, std::string next,
                                                        std::string confirmation)>
      changePassword;
  std::function<platform::Task<PasswordOperationResult>(std::string username)> forgotPassword;
  // Stores the new password with the username (and the account e-mail when one is stored).
  std::function<platform::Task<void>(std::string username, std::string password)> storeCredentials;
  std::function<platform::Task<void>()> invalidateTunnel;

  static SharedVpnCredentialsServices fromProcess();
};

// Writes the username and password in one sealed write; the stored account
// e-mail is kept as it is (none stored: none written).
platform::Task<void> storeSharedVpnLogin(SecureCredentialStore& store, std::string username, std::string password);

class SharedVpnCredentialsPasswordScreen : public platform::Screen {
 public:
  static constexpr const char* kName = "SharedVpnCredentialsPasswordScreen";
  static constexpr const char* kRouteName = "settings_vpn_credentials";
  static constexpr const char* kSpinnerName = "shared_vpn_loading";
  static constexpr const char* kUsernamePanelName = "shared_vpn_username";
  static constexpr const char* kErrorName = "shared_vpn_error";
  static constexpr const char* kSuccessName = "shared_vpn_success";
  static constexpr const char* kCurrentName = "shared_vpn_current";
  static constexpr const char* kNewName = "shared_vpn_new";
  static constexpr const char* kConfirmName = "shared_vpn_confirm";
  static constexpr const char* kChangeName = "shared_vpn_change";
  static constexpr const char* kForgotName = "shared_vpn_forgot";
  static constexpr const char* kForgotSpinnerName = "shared_vpn_forgot_busy";

  SharedVpnCredentialsPasswordScreen(Gtk::Widget& context, SharedVpnCredentialsServices services);

  bool loading() const { return loading_; }
  bool busy() const { return busy_; }
  bool forgotBusy() const { return forgotBusy_; }
  const std::optional<std::string>& errorText() const { return errorText_; }
  const std::optional<std::string>& successText() const { return successText_; }
  void submit();
  void forgot();

  struct Flows;

 private:
  friend struct Flows;
  void rebuild();

  std::shared_ptr<SharedVpnCredentialsServices> services_;
  bool loading_ = true;
  bool busy_ = false;
  bool forgotBusy_ = false;
  std::optional<std::string> storedUsername_;
  std::optional<std::string> errorText_;
  std::optional<std::string> successText_;
  platform::Form form_;
  platform::FormTextField* current_ = nullptr;
  platform::FormTextField* next_ = nullptr;
  platform::FormTextField* confirm_ = nullptr;
  Gtk::Widget* spinner_ = nullptr;
  Gtk::Widget* main_ = nullptr;
  Gtk::Box* usernameSlot_ = nullptr;
  Gtk::Box* bannerSlot_ = nullptr;
  Gtk::Box* changeSlot_ = nullptr;
  Gtk::Box* forgotSlot_ = nullptr;
};

Gtk::Widget* makeSharedVpnCredentialsPasswordScreen();

}  // namespace nelvo
