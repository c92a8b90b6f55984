/*
 * Builds the section as a named, empty box that is visible at once.
 */
#include "ui/screens/vpn_status/vpn_status_troubleshooting_section.h"

namespace nelvo {

VpnStatusTroubleshootingSection::VpnStatusTroubleshootingSection() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name(kName);
  show();
}

}  // namespace nelvo
