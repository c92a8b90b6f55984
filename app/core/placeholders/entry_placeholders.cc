/*
 * Builds a page that holds nothing but a centred title and hands it to the caller as the main
 * screen. The title text comes from a function of the localizations, run inside a language
 * callback, so the page itself stores no translated string.
 */
#include "core/placeholders/entry_placeholders.h"

#include <functional>
#include <string>

#include "l10n/app_localizations.h"
#include "platform/ui/screen.h"

namespace nelvo::placeholders {

namespace {

// A page whose title follows the application language.
class TitledPage : public platform::Screen {
 public:
  TitledPage(const std::string& name, std::function<std::string(const AppLocalizations&)> title)
      : Screen(name), title_(std::move(title)) {
    set_spacing(platform::spacing::kLarge);
    set_border_width(platform::spacing::kExtraLarge);
    // Starts empty; the followLanguage callback below supplies the text.
    heading_ = label("", platform::TextStyle::kTitleLarge, name + "Title");
    heading_->set_halign(Gtk::ALIGN_CENTER);
    pack_start(*heading_, Gtk::PACK_SHRINK);
    followLanguage([this] { heading_->set_text(title_(l10n())); });
  }

 private:
  std::function<std::string(const AppLocalizations&)> title_;
  Gtk::Label* heading_ = nullptr;
};

}  // namespace

Gtk::Widget* makePlaceholderMainScreen() {
  auto* page = Gtk::manage(new TitledPage("MainScreen", [](const AppLocalizations& l) { return l.appTitle(); }));
  // GTK 3 widgets start hidden, so the page and its heading are shown before they are handed out.
  page->show_all();
  return page;
}

}  // namespace nelvo::placeholders
