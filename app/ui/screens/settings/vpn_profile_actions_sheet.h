#pragma once
// The actions sheet of one VPN profile: a header with the profile's badge,
// name, username and chips, the rows that apply to the profile, the delete
// row (or the note that the primary profile cannot be deleted) and Close.
#include <optional>
#include <vector>

#include "core/services/vpn/vpn_profiles_api_service.h"
#include "platform/async/task.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

enum class VpnProfileSheetAction {
  managePrimaryPassword,
  edit,
  setPassword,
  revealPassword,
  resetPassword,
  disconnect,
  delete_,
};

// The rows offered for `profile`, in the order they are shown (delete last).
std::vector<VpnProfileSheetAction> vpnProfileActionsFor(const VpnProfileListItem& profile);

// Opens the sheet over `context`; completes with the chosen action, or none
// when the sheet was closed without one.
platform::Task<std::optional<VpnProfileSheetAction>> showVpnProfileActionsSheet(Gtk::Widget& context,
                                                                                VpnProfileListItem profile);

namespace vpn_actions_sheet {
inline constexpr const char* kName = "vpn_profile_actions_sheet";
// Rows are named kRowPrefix + the action's index (0-6).
inline constexpr const char* kRowPrefix = "vpn_profile_action_";
inline constexpr const char* kHintName = "vpn_profile_action_hint";
inline constexpr const char* kDeleteDeniedName = "vpn_profile_delete_denied";
inline constexpr const char* kCloseName = "vpn_profile_actions_close";
inline constexpr const char* kChipName = "vpn_profile_chip";
}  // namespace vpn_actions_sheet

}  // namespace nelvo
