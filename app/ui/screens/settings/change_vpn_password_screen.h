#pragma once
// Changes the primary profile's VPN password with the current one, the new
// one and its confirmation; closes itself once the service took it: with true
// when this device keeps the new password, with VpnPasswordChangedNotStored
// when it could not store it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/services/account/vpn_password_service.h"
#include "core/services/vpn/vpn_profiles_api_service.h"
#include "platform/ui/form_field.h"
#include "platform/ui/screen.h"

namespace nelvo {

class SettingsPrimaryButton;

// What the change screen closes with after a change the service made but this
// device could not store.
struct VpnPasswordChangedNotStored {};

class ChangeVpnPasswordScreen : public platform::Screen {
 public:
  static constexpr const char* kName = "ChangeVpnPasswordScreen";
  static constexpr const char* kRouteName = "settings_vpn_password";
  static constexpr const char* kCurrentName = "change_vpn_password_current";
  static constexpr const char* kNewName = "change_vpn_password_new";
  static constexpr const char* kConfirmName = "change_vpn_password_confirm";
  static constexpr const char* kSubmitName = "change_vpn_password_submit";
  static constexpr const char* kErrorName = "change_vpn_password_error";

  using ChangePassword = std::function<platform::Task<PasswordOperationResult>(
      std::string current, std::string next, std::string confirmation, std::optional<std::int64_t> profileId)>;

  ChangeVpnPasswordScreen(Gtk::Widget& context, VpnProfileListItem profile, ChangePassword changePassword);

  bool busy() const { return busy_; }
  void submit();

 private:
  void setBusy(bool busy);
  void showError(const std::optional<std::string>& text);

  VpnProfileListItem profile_;
  ChangePassword changePassword_;
  bool busy_ = false;
  platform::Form form_;
  platform::FormTextField* current_ = nullptr;
  platform::FormTextField* next_ = nullptr;
  platform::FormTextField* confirm_ = nullptr;
  Gtk::Box* errorSlot_ = nullptr;
  Gtk::Box* submitSlot_ = nullptr;
};

}  // namespace nelvo
