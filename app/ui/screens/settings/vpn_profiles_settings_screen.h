#pragma once
// The account's VPN profiles (device logins): the capacity block, one row per
// profile and, per profile, the actions sheet and its flows (create, rename,
// set, reveal or reset a password, end sessions, delete). A change that the
// service has made is always followed up on this device (the tunnel session
// of that profile dropped or minted again, the stored username kept in
// step), also when the screen has gone meanwhile; only the screen's own
// updates are dropped then. A password shown once is shown even then, in
// the credentials sheet over the root navigator.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/services/vpn/vpn_profiles_api_service.h"
#include "platform/async/task.h"
#include "platform/ui/screen.h"

namespace nelvo {

class AuthStateStore;
class PullToRefresh;

struct VpnProfilesScreenServices {
  std::shared_ptr<VpnProfilesApiService> api;
  AuthStateStore* authState = nullptr;
  // The profile id of the current tunnel record, when there is one.
  std::function<std::optional<std::int64_t>()> tunnelProfileId;
  std::function<platform::Task<std::optional<std::string>>()> storedVpnUsername;
  std::function<platform::Task<void>(std::string username)> saveVpnUsernameHint;
  // Drops the local tunnel session of `profileId` (and mints it again while
  // disconnected when asked).
  std::function<platform::Task<void>(std::optional<std::int64_t> profileId, bool remintIfDisconnected)>
      invalidateTunnel;
  // Builds the page of the primary profile's VPN password (none: the row does nothing).
  std::function<Gtk::Widget*()> passwordPage;

  // The process's own services.
  static VpnProfilesScreenServices fromProcess();
};

class VpnProfilesSettingsScreen : public platform::Screen {
 public:
  static constexpr const char* kName = "VpnProfilesSettingsScreen";
  static constexpr const char* kRouteName = "settings_vpn_profiles";
  static constexpr const char* kSignInBannerName = "vpn_profiles_sign_in_banner";
  static constexpr const char* kSpinnerName = "vpn_profiles_loading";
  static constexpr const char* kErrorName = "vpn_profiles_error";
  static constexpr const char* kRetryName = "vpn_profiles_retry";
  static constexpr const char* kSlotsName = "vpn_profiles_slots";
  static constexpr const char* kAddDeviceName = "vpn_profiles_add_device";
  static constexpr const char* kEmptyName = "vpn_profiles_empty";
  // Rows are named kRowPrefix + the profile id.
  static constexpr const char* kRowPrefix = "vpn_profile_row_";
  static constexpr const char* kDeleteDialogName = "vpn_profile_delete_dialog";
  static constexpr const char* kDeleteConfirmName = "vpn_profile_delete_confirm";
  static constexpr const char* kDeleteCancelName = "vpn_profile_delete_cancel";

  VpnProfilesSettingsScreen(Gtk::Widget& context, VpnProfilesScreenServices services);
  ~VpnProfilesSettingsScreen() override;

  bool loading() const { return loading_; }
  bool busy() const { return busy_; }
  // Why the last load brought no list (none: it did).
  const std::optional<ApiLoadFailure>& loadFailure() const { return loadFailure_; }
  // The text shown instead of the list, in the screen's language.
  std::optional<std::string> errorText();
  const std::vector<VpnProfileListItem>& profiles() const { return profiles_; }
  // Opens the actions sheet of the profile with `id` as a tap on its row does.
  void openProfileActions(std::int64_t id);
  // What "Add device" runs.
  void startCreate();
  // A non-silent load (as a pull does).
  void reload() { load(false); }

  struct Flows;

 private:
  friend struct Flows;
  void load(bool silent);
  void applyList(VpnProfilesListResult answer);
  void setBusy(bool busy);
  void snack(const std::string& text);
  void rebuild();
  Gtk::Widget* buildRow(const VpnProfileListItem& profile);

  std::shared_ptr<VpnProfilesScreenServices> services_;
  std::vector<VpnProfileListItem> profiles_;
  bool canCreate_ = false;
  std::optional<std::int64_t> usedSlots_;
  std::optional<std::int64_t> maxVpnAccounts_;
  bool loading_ = true;
  bool busy_ = false;
  std::optional<ApiLoadFailure> loadFailure_;
  Gtk::Box* content_ = nullptr;
};

// The page of the "settings_vpn_profiles" route over the process's services.
Gtk::Widget* makeVpnProfilesSettingsScreen();

}  // namespace nelvo
