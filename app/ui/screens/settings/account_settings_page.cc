/*
 * Builds the shared frame of the account settings pages, and what can stand in place of their
 * content: a sign-in banner, a first-load spinner, or the banner of a failed load.
 * accountSettingsPage wraps a content box once; on a rebuild the page runs accountSettingsPrologue
 * on that box and adds its own widgets when it returns true. addAccountLoadFailure appends to the
 * box without clearing it, so the prologue has to come first. Nothing is stored here between
 * calls.
 */
#include "ui/screens/settings/account_settings_page.h"

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include "core/themes/premium_ui_tokens.h"
#include "l10n/app_localizations.h"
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
  // Sideways scrolling is off, so the content has to fit the width it is given; the vertical bar
  // appears when the height runs out.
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
  // Being signed out is tested before loading, so with both signedIn false and loading true the
  // banner shows and no spinner does.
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

std::string accountLoadFailureText(const AppLocalizations& l, ApiLoadFailure failure, const std::string& signInText,
                                   const std::string& failedText) {
  switch (failure) {
    case ApiLoadFailure::notSignedIn: return signInText;
    case ApiLoadFailure::unreachable: return l.errConnectionFailed();
    // Leaves the switch for the return below it, so a value outside the enumerators also ends in
    // failedText.
    case ApiLoadFailure::failed: break;
  }
  return failedText;
}

void addAccountLoadFailure(Gtk::Box& content, const AppLocalizations& l, ApiLoadFailure failure,
                           const std::string& signInText, const std::string& failedText, std::function<void()> retry,
                           const char* bannerName, const char* retryName) {
  const std::string text = accountLoadFailureText(l, failure, signInText, failedText);
  auto* banner = Gtk::manage(new SettingsInfoBanner({text, "error", PremiumUiTokens::kDestructiveRed}));
  banner->set_name(bannerName);
  content.pack_start(*banner, Gtk::PACK_SHRINK);
  // An empty retry also ends here: the banner then stands alone instead of above a button that
  // does nothing.
  if (failure == ApiLoadFailure::notSignedIn || !retry) return;
  auto* again = Gtk::manage(new SettingsOutlinedButton({l.retry(), "refresh", std::move(retry)}));
  again->set_name(retryName);
  content.pack_start(*again, Gtk::PACK_SHRINK);
}

}  // namespace nelvo
