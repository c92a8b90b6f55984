#include "core/placeholders/shell_placeholders.h"

// ---- Start-up neighbours ----------------------------------------------------

#include <glib.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "core/navigation/app_entry_router.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "platform/ui/alive_token.h"

namespace nelvo::placeholders {


PlaceholderLocaleProvider::PlaceholderLocaleProvider() : locale_("en") {
  AppLocalizationsDelegate delegate;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
    std::string candidate = *name;
    if (candidate == "C" || candidate == "POSIX") continue;
    if (delegate.isSupported(candidate)) {
      locale_ = l10nLanguageCode(candidate);
      break;
    }
  }
}

platform::Task<void> PlaceholderLocaleProvider::initialize() { co_return; }


void PlaceholderAppUpdateBlockCoordinator::bind() {
  if (binds_ == 0) binds_ = 1;
}

namespace {
int catalogBinds = 0;
int promoBinds = 0;
}  // namespace

void PlaceholderCatalogServerRemovedUiBinder::bind() { catalogBinds = 1; }
int PlaceholderCatalogServerRemovedUiBinder::bindCount() { return catalogBinds; }
void PlaceholderInAppPromoUiBinder::bind() { promoBinds = 1; }
int PlaceholderInAppPromoUiBinder::bindCount() { return promoBinds; }

std::vector<std::string>& PlaceholderAnalyticsService::callsForTesting() {
  static auto* calls = new std::vector<std::string>();
  return *calls;
}

platform::Task<void> PlaceholderAnalyticsService::analyticsConsentChanged(std::string value) {
  callsForTesting().push_back("analyticsConsentChanged " + value);
  co_return;
}

platform::Task<void> PlaceholderAnalyticsService::logEvent(std::string name) {
  callsForTesting().push_back("logEvent " + name);
  co_return;
}

namespace {

Gtk::Box* titledPage(const std::string& typeName, const std::string& text) {
  auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  page->set_name(typeName);
  auto* label = Gtk::manage(new Gtk::Label(text));
  label->set_name(typeName + "Title");
  label->get_style_context()->add_class("title-large");
  page->pack_start(*label, true, true);
  page->show_all();
  return page;
}

// The entry gate's content area: its destination setter swaps the child.
class PlaceholderEntryGate : public Gtk::Box {
 public:
  explicit PlaceholderEntryGate(const std::string& locale) : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    set_name("NativeOnboardingEntryGate");
    const std::string title = AppLocalizations::forLocale(locale).appTitle();
    auto* content = titledPage("NativeOnboardingEntryGateContent", title);
    pack_start(*content, true, true);
    content_ = content;
    platform::AliveToken alive = platform::aliveTokenOf(*this);
    registration_ = AppEntryRouter::registerDestinationSetter([this, alive](Gtk::Widget* screen) {
      if (alive.expired() || !screen) return;
      if (content_) remove(*content_);
      content_ = screen;
      pack_start(*screen, true, true);
      screen->show_all();
    });
  }
  ~PlaceholderEntryGate() override { AppEntryRouter::unregisterDestinationSetter(registration_); }

 private:
  Gtk::Widget* content_ = nullptr;
  std::uint64_t registration_ = 0;
};

}  // namespace

Gtk::Widget* makePlaceholderEntryGate(const std::string& locale) {
  auto* gate = Gtk::manage(new PlaceholderEntryGate(locale));
  gate->show_all();
  return gate;
}

Gtk::Widget* makePlaceholderMandatoryUpdateGate(const std::string& locale) {
  return titledPage("MandatoryUpdateGate", AppLocalizations::forLocale(locale).appTitle());
}

Gtk::Widget* makePlaceholderPrivacyOnboardingFlow() { return titledPage("NelvoStoryOnboardingFlow", "Privacy"); }

Gtk::Widget* makePlaceholderPassThrough(const std::string& typeName, Gtk::Widget* child) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  box->set_name(typeName);
  if (child) box->pack_start(*child, true, true);
  box->show();
  return box;
}

}  // namespace nelvo::placeholders
