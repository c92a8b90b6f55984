#pragma once
// TEMPORARY stand-in for the VPN profiles settings screen until the real one
// lands: a titled page.
namespace Gtk {
class Widget;
}

namespace nelvo::placeholders {

// VpnProfilesSettingsScreen, named so.
Gtk::Widget* makePlaceholderVpnProfilesSettingsScreen();

}  // namespace nelvo::placeholders
