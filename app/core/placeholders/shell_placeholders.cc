#include "core/placeholders/shell_placeholders.h"

// ---- Start-up neighbours ----------------------------------------------------

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "l10n/app_localizations.h"

namespace nelvo::placeholders {

void PlaceholderAppUpdateBlockCoordinator::bind() {
  if (binds_ == 0) binds_ = 1;
}

namespace {
int promoBinds = 0;
}  // namespace

void PlaceholderInAppPromoUiBinder::bind() { promoBinds = 1; }
int PlaceholderInAppPromoUiBinder::bindCount() { return promoBinds; }
namespace {
int promoChecks = 0;
}
void PlaceholderInAppPromoUiBinder::scheduleAfterVpnConnect() { ++promoChecks; }
namespace {
int pushFlushes = 0;
}
void PlaceholderPromotionalPushHandler::flushPendingNavigation() { ++pushFlushes; }
int PlaceholderPromotionalPushHandler::flushCount() { return pushFlushes; }
int PlaceholderInAppPromoUiBinder::scheduledChecks() { return promoChecks; }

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

}  // namespace

Gtk::Widget* makePlaceholderMandatoryUpdateGate(const std::string& locale) {
  return titledPage("MandatoryUpdateGate", AppLocalizations::forLocale(locale).appTitle());
}

Gtk::Widget* makePlaceholderPassThrough(const std::string& typeName, Gtk::Widget* child) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  box->set_name(typeName);
  if (child) box->pack_start(*child, true, true);
  box->show();
  return box;
}

}  // namespace nelvo::placeholders
