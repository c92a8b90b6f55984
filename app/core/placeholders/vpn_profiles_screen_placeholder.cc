#include "core/placeholders/vpn_profiles_screen_placeholder.h"

#include "core/placeholders/main_screen_placeholders.h"
#include "l10n/app_localizations.h"

namespace nelvo::placeholders {

Gtk::Widget* makePlaceholderVpnProfilesSettingsScreen() {
  return makeStandInPage("VpnProfilesSettingsScreen", [](const AppLocalizations& l) { return l.vpnProfiles(); });
}

}  // namespace nelvo::placeholders
