#include "core/placeholders/vpn_profiles_screen_placeholder.h"

#include <gtkmm/label.h>

#include "l10n/app_localizations.h"
#include "platform/ui/screen.h"

namespace nelvo::placeholders {

namespace {

class ProfilesPage : public platform::Screen {
 public:
  ProfilesPage() : Screen("VpnProfilesSettingsScreen") {
    set_spacing(platform::spacing::kLarge);
    set_border_width(platform::spacing::kExtraLarge);
    auto* heading = label("", platform::TextStyle::kTitleLarge, "VpnProfilesSettingsScreenTitle");
    heading->set_halign(Gtk::ALIGN_CENTER);
    pack_start(*heading, Gtk::PACK_SHRINK);
    followLanguage([this, heading] { heading->set_text(l10n().vpnProfiles()); });
    show_all();
  }
};

}  // namespace

Gtk::Widget* makePlaceholderVpnProfilesSettingsScreen() { return Gtk::manage(new ProfilesPage()); }

}  // namespace nelvo::placeholders
