/*
 * Makes titled pages with an optional line of detail for the routes opened from the main screen.
 * Each factory passes a widget name and a title function to one shared page class, which puts the
 * body in the settings scaffold and refreshes the title through a language callback. The pages are
 * managed widgets, so the container they are added to takes ownership.
 */
#include "core/placeholders/main_screen_placeholders.h"

#include <gtkmm/label.h>

#include "l10n/app_localizations.h"
#include "platform/ui/screen.h"
#include "ui/components/premium_settings_kit.h"

namespace nelvo::placeholders {

namespace {

// A page whose title follows the application language, in the kit's page
// scaffold: its back arrow (and the keyboard's back keys) leave the page.
class TitledPage : public platform::Screen {
 public:
  TitledPage(const std::string& name, std::function<std::string(const AppLocalizations&)> title,
             std::string detail = {})
      : Screen(name), title_(std::move(title)) {
    auto* body = column(platform::spacing::kLarge);
    body->set_border_width(platform::spacing::kExtraLarge);
    if (!detail.empty()) {
      auto* text = label(detail, platform::TextStyle::kBodyMedium, name + "Detail");
      // Centred line by line: a user's long message wraps under the title.
      text->set_halign(Gtk::ALIGN_CENTER);
      // xalign places the text block within the label, while justify below aligns the wrapped
      // lines with each other; centring needs both.
      text->set_xalign(0.5f);
      text->set_justify(Gtk::JUSTIFY_CENTER);
      body->pack_start(*text, Gtk::PACK_SHRINK);
    }
    scaffold_ = Gtk::manage(new PremiumSettingsScaffold({.body = body}));
    scaffold_->get_style_context()->add_class("nelvo-stand-in-page");
    // Gives the scaffold's generic heading a name of its own, such as "SettingsScreenTitle" for
    // "SettingsScreen". The lookup goes by kTitleName, so it has to come before the rename;
    // without a match the name is left alone.
    if (auto* heading = findNamed(*scaffold_, PremiumSettingsScaffold::kTitleName)) heading->set_name(name + "Title");
    pack_start(*scaffold_, Gtk::PACK_EXPAND_WIDGET);
    followLanguage([this] { scaffold_->setTitle(title_(l10n())); });
    show_all();
  }

 private:
  std::function<std::string(const AppLocalizations&)> title_;
  PremiumSettingsScaffold* scaffold_ = nullptr;
};

}  // namespace

Gtk::Widget* makeStandInPage(const std::string& name, std::function<std::string(const AppLocalizations&)> title,
                             std::string detail) {
  return Gtk::manage(new TitledPage(name, std::move(title), std::move(detail)));
}

Gtk::Widget* makePlaceholderSettingsScreen() {
  return Gtk::manage(new TitledPage("SettingsScreen", [](const AppLocalizations& l) { return l.settings(); }));
}

Gtk::Widget* makePlaceholderReferralsSettingsScreen() {
  return Gtk::manage(
      new TitledPage("ReferralsSettingsScreen", [](const AppLocalizations& l) { return l.referrals(); }));
}

Gtk::Widget* makePlaceholderSupportTicketsScreen(std::optional<std::string> message) {
  // A missing message becomes an empty detail, which adds no label.
  return Gtk::manage(new TitledPage("SupportTicketsScreen", [](const AppLocalizations& l) { return l.support(); },
                                    message.value_or("")));
}

Gtk::Widget* makePlaceholderSupportTicketDetailScreen(const std::string& ticketId) {
  return Gtk::manage(new TitledPage("SupportTicketDetailScreen",
                                    [](const AppLocalizations& l) { return l.supportTicket(); }, ticketId));
}

}  // namespace nelvo::placeholders
