/*
 * Builds an empty box; construction and later refreshes share rebuild(), which drops any children
 * and hides the box again.
 */
#include "core/services/platform_vpn/linux/kill_switch_active_banner.h"
#include "platform/ui/child_removal.h"

namespace nelvo {

KillSwitchActiveBanner::KillSwitchActiveBanner() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("kill-switch-active-banner");
  set_size_request(0, 0);
  set_no_show_all(true);
  rebuild();
}

void KillSwitchActiveBanner::rebuild() {
  platform::removeAllChildren(*this);
  hide();
}

}  // namespace nelvo
