#pragma once
// The VPN password of the account's primary profile: which profile it is,
// a reset (a new password the service makes, revealed once here) and the
// way to the change screen, which asks for the current password.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/models/account_profile.h"
#include "core/services/account/vpn_password_service.h"
#include "core/services/vpn/vpn_profiles_api_service.h"
#include "platform/async/task.h"
#include "platform/ui/screen.h"

namespace nelvo {

class AuthStateStore;
class AccountAuthService;

struct VpnPasswordScreenServices {
  std::shared_ptr<VpnProfilesApiService> api;
  AuthStateStore* authState = nullptr;
  // The account answer's tunnel-auth information: the outer none when no
  // account answer came, the inner none when the answer has none.
  std::function<platform::Task<std::optional<std::optional<TunnelAuthInfo>>>()> fetchTunnelAuth;
  std::function<platform::Task<PasswordOperationResult>()> resetPrimaryPassword;
  std::function<platform::Task<PasswordOperationResult>(std::string current, std::string next,
                                                        std::string confirmation, std::optional<std::int64_t> profileId)>
      changePassword;

  static VpnPasswordScreenServices fromProcess();
};

class VpnPasswordSettingsScreen : public platform::Screen {
 public:
  static constexpr const char* kName = "VpnPasswordSettingsScreen";
  static constexpr const char* kSignInBannerName = "vpn_password_sign_in_banner";
  static constexpr const char* kSpinnerName = "vpn_password_loading";
  static constexpr const char* kLoadErrorName = "vpn_password_load_error";
  static constexpr const char* kProfileName = "vpn_password_profile";
  static constexpr const char* kMultipleName = "vpn_password_multiple";
  static constexpr const char* kRecommendName = "vpn_password_recommend";
  static constexpr const char* kResetName = "vpn_password_reset";
  static constexpr const char* kOperationErrorName = "vpn_password_operation_error";
  static constexpr const char* kChangeSectionName = "vpn_password_change_section";
  static constexpr const char* kChangeRowName = "vpn_password_change_row";

  VpnPasswordSettingsScreen(Gtk::Widget& context, VpnPasswordScreenServices services);

  bool loading() const { return loading_; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& operationError() const { return operationError_; }
  const std::optional<VpnProfileListItem>& primaryProfile() const { return primary_; }
  const VpnPasswordManagementContext& managementContext() const { return context_; }
  void reload() { load(); }
  void startReset();
  void openChangePassword();

  struct Flows;

 private:
  friend struct Flows;
  void load();
  void rebuild();

  std::shared_ptr<VpnPasswordScreenServices> services_;
  bool loading_ = true;
  bool busy_ = false;
  std::optional<std::string> operationError_;
  std::optional<std::string> loadError_;
  std::optional<VpnProfileListItem> primary_;
  std::vector<VpnProfileListItem> profiles_;
  VpnPasswordManagementContext context_;
  Gtk::Box* content_ = nullptr;
};

Gtk::Widget* makeVpnPasswordSettingsScreen();

// The tunnel-auth information of the account's answer (see
// VpnPasswordScreenServices::fetchTunnelAuth).
platform::Task<std::optional<std::optional<TunnelAuthInfo>>> fetchTunnelAuthOf(
    std::shared_ptr<AccountAuthService> account);

}  // namespace nelvo
