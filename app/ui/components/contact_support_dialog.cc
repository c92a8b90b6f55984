/*
 * Builds a modal whose buttons depend on whether the user is signed in, and shows it on the
 * overlay found from the calling widget. Both ways to support close the dialog first: one then
 * publishes a navigation request on the event bus, the other opens the contact page through the
 * URL launcher. The optional message is shown in the dialog and handed on with the ticket request.
 */
#include "ui/components/contact_support_dialog.h"

#include "app_services.h"
#include "core/constants/app_constants.h"
#include "core/events/app_event_bus.h"
#include "platform/io/json_read.h"
#include "core/services/account/account_auth_service.h"
#include "core/utils/app_logger.h"
#include "l10n/app_localizations.h"
#include "platform/ui/overlay.h"

namespace nelvo {

using platform::Task;
using platform::TextStyle;

namespace {

// Launcher and address are taken by value, so the coroutine owns them and needs nothing from the
// dialog, which is closed before the task is created. A null launcher opens nothing, and a failed
// launch is only logged.
Task<void> openContactPage(std::shared_ptr<platform::UrlLauncher> launcher, std::string url) {
  try {
    if (launcher) co_await launcher->launch(url);
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Opening the support page failed: ") + e.what(), "general");
  }
}

}  // namespace

Task<void> ContactSupportDialog::show(Gtk::Widget& context, std::optional<std::string> message) {
  auto* overlay = platform::Overlay::maybeOf(context);
  // Without an overlay there is nowhere to show the dialog, and the task completes at once.
  if (!overlay) co_return;
  // Read once per dialog: the set of buttons stays as built even if the sign-in state changes
  // while it is open.
  const bool signedIn = (*AppServices::current().accountAuthService()).isAuthenticated();
  auto* dialog = Gtk::manage(new ContactSupportDialog(context, std::move(message), signedIn));
  co_await overlay->showDialog(dialog);
}

ContactSupportDialog::ContactSupportDialog(Gtk::Widget& context, std::optional<std::string> message, bool signedIn)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, platform::spacing::kLarge), message_(std::move(message)) {
  const AppLocalizations& l = l10n();
  pack_start(*label(l.contactSupportTitle(), TextStyle::kDialogTitle, kTitleName), Gtk::PACK_SHRINK);
  // A message of blanks alone gets no label; " Code 7 " is shown as "Code 7".
  if (message_ && !ModelJson::trim(*message_).empty()) {
    auto* body = label(ModelJson::trim(*message_), TextStyle::kDialogContent, kMessageName);
    body->set_max_width_chars(36);
    pack_start(*body, Gtk::PACK_SHRINK);
  }
  std::vector<Gtk::Widget*> actions{textButton(l.ok(), kOkName, [this] { close(); })};
  if (signedIn) actions.push_back(textButton(l.support(), kSupportName, [this] { openTickets(); }));
  // Both labels lead to the same page; signed in, it is worded as the fallback to the tickets.
  actions.push_back(textButton(signedIn ? l.contactSupportWebsiteFallback() : l.contactSupportAction(), kWebsiteName,
                               [this] { openWebsite(); }));
  pack_start(*actionRow(actions), Gtk::PACK_SHRINK);
  Gtk::Box::show();
}

void ContactSupportDialog::close() { platform::Overlay::closeModalOf(*this); }

void ContactSupportDialog::openTickets() {
  EventMap parameters = EventMap::object();
  // The key is left out when there is no text. The message is passed as it was given, without the
  // trimming used for display.
  if (message_ && !message_->empty()) parameters["message"] = *message_;
  close();
  AppServices::current().eventBus().publish(NavigationRequestEvent("support_tickets", parameters));
}

void ContactSupportDialog::openWebsite() {
  close();
  auto launcher = dependencies().urlLauncher ? dependencies().urlLauncher() : nullptr;
  run(openContactPage(launcher, AppConstants::webSiteUrl() + "/contact"));
}

}  // namespace nelvo
