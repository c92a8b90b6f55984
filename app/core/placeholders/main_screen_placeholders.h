#pragma once
// TEMPORARY stand-ins for the neighbours of the main screen that do not exist
// yet: the pages the main screen opens by route.
// Each carries the name of the real type it stands for and goes when that
// type lands.
#include <functional>
#include <optional>
#include <string>

#include "platform/async/task.h"

namespace Gtk {
class Widget;
}

namespace nelvo {
class AppLocalizations;
}  // namespace nelvo

namespace nelvo::placeholders {

// A stand-in page named `name`: the kit's page scaffold with its back arrow,
// titled `title` in the application's language, `detail` (if any) as its
// only text.
Gtk::Widget* makeStandInPage(const std::string& name, std::function<std::string(const AppLocalizations&)> title,
                             std::string detail = {});

// The pages the main screen opens; each a titled page named after the real
// screen (SettingsScreen, ReferralsSettingsScreen,
// NotificationsScreen, SupportTicketsScreen, SupportTicketDetailScreen).
Gtk::Widget* makePlaceholderSettingsScreen();
Gtk::Widget* makePlaceholderReferralsSettingsScreen();
Gtk::Widget* makePlaceholderSupportTicketsScreen(std::optional<std::string> message);
Gtk::Widget* makePlaceholderSupportTicketDetailScreen(const std::string& ticketId);

}  // namespace nelvo::placeholders
