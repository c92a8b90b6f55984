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

// The account answer's tunnel-auth information, or why no answer came.
struct TunnelAuthFetch {
  // Set exactly when no account answer came.
  std::optional<ApiError> error;
  // None when the answer carries none.
  std::optional<TunnelAuthInfo> tunnelAuth;
};

struct VpnPasswordScreenServices {
  std::shared_ptr<VpnProfilesApiService> api;
  AuthStateStore* authState = nullptr;
  std::function<platform::Task<TunnelAuthFetch>()> fetchTunnelAuth;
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
  static constexpr const char* kRetryName = "vpn_password_retry";
  static constexpr const char* kNotStoredName = "vpn_password_not_stored";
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
  // Why a load brought less than both answers (none: both came).
  const std::optional<ApiLoadFailure>& loadFailure() const { return loadFailure_; }
  // The last change reached the service but this device could not store the
  // new password.
  bool changedNotStored() const { return changedNotStored_; }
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
  std::optional<ApiLoadFailure> loadFailure_;
  bool changedNotStored_ = false;
  std::optional<VpnProfileListItem> primary_;
  std::vector<VpnProfileListItem> profiles_;
  VpnPasswordManagementContext context_;
  Gtk::Box* content_ = nullptr;
};

Gtk::Widget* makeVpnPasswordSettingsScreen();

// The tunnel-auth information of the account's answer.
platform::Task<TunnelAuthFetch> fetchTunnelAuthOf(std::shared_ptr<AccountAuthService> account);

}  // namespace nelvo
