#include "ui/components/contact_support_dialog.h"

#include <gtkmm.h>

#include "core/constants/app_constants.h"
#include "core/events/app_event_bus.h"
#include "core/models/model_json.h"
#include "core/services/account/account_auth_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "platform/async/spawn.h"
#include "platform/embedder/engine_binding.h"
#include "platform/ui/overlay.h"

namespace nelvo {

using platform::Task;

namespace {

std::shared_ptr<platform::UrlLauncher>& launcherSlot() {
  static std::shared_ptr<platform::UrlLauncher> launcher;
  return launcher;
}

Task<void> openContactPage(std::shared_ptr<platform::UrlLauncher> launcher, std::string url) {
  try {
    if (launcher) co_await launcher->launch(url);
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Opening the support page failed: ") + e.what(), "general");
  }
}

Gtk::Button* actionButton(Gtk::Box& row, const std::string& label, const char* name) {
  auto* button = Gtk::manage(new Gtk::Button(label));
  button->set_name(name);
  row.pack_end(*button, Gtk::PACK_SHRINK);
  return button;
}

}  // namespace

void ContactSupportDialog::setUrlLauncher(std::shared_ptr<platform::UrlLauncher> launcher) {
  launcherSlot() = std::move(launcher);
}

Task<void> ContactSupportDialog::show(Gtk::Widget& context, std::optional<std::string> message) {
  auto* overlay = platform::Overlay::maybeOf(context);
  if (!overlay) co_return;
  bool signedIn = AccountAuthService::instance().isAuthenticated();

  std::unique_ptr<AppLocalizations> fallbackCatalogue;
  AppLocalizations* l = L10nX::maybeL10n(context);
  if (!l) {
    fallbackCatalogue = lookupAppLocalizations("en");
    l = fallbackCatalogue.get();
  }
  std::optional<std::string> body;
  if (message && !ModelJson::trim(*message).empty()) body = ModelJson::trim(*message);

  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  box->set_name("contact_support_dialog");
  box->set_border_width(20);
  auto* title = Gtk::manage(new Gtk::Label(l->contactSupportTitle()));
  title->set_xalign(0);
  title->get_style_context()->add_class("title");
  box->pack_start(*title, Gtk::PACK_SHRINK);
  if (body) {
    auto* text = Gtk::manage(new Gtk::Label(*body));
    text->set_xalign(0);
    text->set_line_wrap(true);
    text->set_max_width_chars(36);
    box->pack_start(*text, Gtk::PACK_SHRINK);
  }
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  box->pack_start(*row, Gtk::PACK_SHRINK);

  // pack_end: the first packed sits rightmost, so pack in reverse order.
  auto* website = actionButton(*row, signedIn ? l->contactSupportWebsiteFallback() : l->contactSupportAction(),
                               kWebsiteName);
  Gtk::Button* support = signedIn ? actionButton(*row, l->support(), kSupportName) : nullptr;
  auto* ok = actionButton(*row, l->ok(), kOkName);

  ok->signal_clicked().connect([ok] { platform::Overlay::closeModalOf(*ok); });
  if (support) {
    std::optional<std::string> sent = message && !message->empty() ? message : std::nullopt;
    support->signal_clicked().connect([support, sent] {
      platform::Overlay::closeModalOf(*support);
      EventMap parameters = EventMap::object();
      if (sent) parameters["message"] = *sent;
      AppEventBus::instance().publish(NavigationRequestEvent("support_tickets", parameters));
    });
  }
  website->signal_clicked().connect([website] {
    platform::Overlay::closeModalOf(*website);
    auto launcher = launcherSlot() ? launcherSlot() : platform::EngineBinding::plugin<platform::UrlLauncher>();
    platform::spawn(openContactPage(launcher, AppConstants::webSiteUrl() + "/contact"));
  });

  box->show_all();
  co_await overlay->showDialog(box);
}

}  // namespace nelvo
