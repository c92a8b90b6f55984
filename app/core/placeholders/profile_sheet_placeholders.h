#pragma once
// TEMPORARY stand-ins for the profile-in-use sheet and the VPN profiles
// settings screen until the real ones land: the sheet offers its three
// results through the actions it is given, the screen is a titled page.
#include <cstdint>
#include <functional>
#include <optional>

#include "core/models/profile_takeover_context.h"
#include "platform/async/task.h"

namespace Gtk {
class Widget;
}

namespace nelvo::placeholders {

enum class ProfileConnectedElsewhereResult { connected, createProfile, cancelled };

struct ProfileConnectedElsewhereSheetActions {
  // Disconnects the profile on the other device; true on success.
  std::function<platform::Task<bool>(std::int64_t profileId)> disconnectProfile;
  // Obtains the tunnel session for the profile, taking it over when asked;
  // true on success.
  std::function<platform::Task<bool>(std::int64_t profileId, bool takeover)> takeOver;
  ProfileTakeoverContext context;
};

// Opens the sheet on the overlay above `context`; none when it was dismissed
// without a result. Widget names: "ProfileConnectedElsewhereSheet", with the
// buttons "...TakeOver", "...DisconnectOther", "...CreateProfile" and
// "...Cancel".
platform::Task<std::optional<ProfileConnectedElsewhereResult>> showProfileConnectedElsewhereSheet(
    Gtk::Widget& context, ProfileConnectedElsewhereSheetActions actions);

// VpnProfilesSettingsScreen, named so.
Gtk::Widget* makePlaceholderVpnProfilesSettingsScreen();

}  // namespace nelvo::placeholders
