#include "core/ads/settings_ad_banner.h"

namespace nelvo {

SettingsAdBanner::SettingsAdBanner() {
  set_name("SettingsAdBanner");
  set_size_request(0, 0);
  set_no_show_all(true);
  hide();
}

}  // namespace nelvo
