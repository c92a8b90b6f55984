#include "ui/screens/settings/account_settings_page.h"

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include "platform/ui/child_removal.h"
#include "platform/ui/pull_to_refresh.h"
#include "platform/ui/screen.h"
#include "ui/components/premium_settings_kit.h"
#include "platform/ui/spinner.h"

namespace nelvo {

PremiumSettingsScaffold* accountSettingsPage(Gtk::Box& content, const std::string& title,
                                             std::function<platform::Task<void>()> reload) {
  content.set_margin_start(platform::spacing::kLarge);
  content.set_margin_end(platform::spacing::kLarge);
  content.set_margin_top(platform::spacing::kLarge);
  content.set_margin_bottom(platform::spacing::kExtraLarge);
  auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->add(content);
  PremiumSettingsScaffoldFields scaffold;
  scaffold.title = title;
  scaffold.body = Gtk::manage(new platform::PullToRefresh(scroll, std::move(reload)));
  return Gtk::manage(new PremiumSettingsScaffold(std::move(scaffold)));
}

bool accountSettingsPrologue(Gtk::Box& content, bool signedIn, bool loading, const std::string& signInText,
                             platform::Color bannerColor, const char* bannerName, const char* spinnerName) {
  platform::removeAllChildren(content);
  if (!signedIn) {
    auto* banner = Gtk::manage(new SettingsInfoBanner({signInText, "info", bannerColor}));
    banner->set_name(bannerName);
    content.pack_start(*banner, Gtk::PACK_SHRINK);
    return false;
  }
  if (!loading) return true;
  auto* spinner = Gtk::manage(new platform::Spinner());
  spinner->set_size_request(32, 32);
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_margin_top(48);
  spinner->set_name(spinnerName);
  spinner->start();
  content.pack_start(*spinner, Gtk::PACK_SHRINK);
  return false;
}

}  // namespace nelvo
