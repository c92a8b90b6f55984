#pragma once
// Routes in-app links ("nelvo://settings", "nelvo://notifications", the
// support-ticket forms) to their pages on the root navigator. The target is
// the link's host, or its path without the leading "/" when it has no host,
// lower-cased; the scheme plays no part. Settings and notices push their
// pages; anything else opens a ticket when the link names a usable ticket
// number and otherwise goes home. A link that does not parse, or that holds
// control characters, goes home too.
//
// Callers on this system: the campaign dialog's call to action and the
// (never reached) promotional push taps.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/async/task.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

namespace platform {
class Navigator;
}

class PushDeepLinkHandler {
 public:
  // Connected by the composition root.
  struct Dependencies {
    // The root navigator; none before the first frame.
    std::function<platform::Navigator*()> rootNavigator;
    std::function<Gtk::Widget*()> settingsPage;
    std::function<Gtk::Widget*()> notificationsPage;
    // Opens a ticket (or keeps it until sign-in); given checked numbers only.
    std::function<platform::Task<void>(std::string ticketNumber)> openTicket;
    // The analytics reports (inert on this system).
    std::function<void(const std::string& target)> reportDeepLinkOpen;
    std::function<void(const std::string& campaignId, const std::optional<std::string>& correlationId)>
        reportCampaignOpen;
  };
  static const Dependencies& dependencies();

  // A link as the router reads it.
  struct Link {
    // The link as given (trimmed).
    std::string text;
    std::string host;
    std::string path;
  };
  // None when the text does not parse or holds control characters.
  static std::optional<Link> parse(const std::string& text);
  // The lower-cased host, else the path without its first "/".
  static std::string targetOf(const Link& link);

  static platform::Navigator* navigator();
  // Reports the campaign, then routes the trimmed "deep_link" when there is one.
  static void handleFromPushData(const std::map<std::string, std::string>& payload);
  static void navigate(const std::optional<Link>& link);
  // Pops the root navigator to its first page.
  static void goHome();

 private:
  static void logCampaignIfPresent(const std::map<std::string, std::string>& payload);
  static void _push(const std::function<Gtk::Widget*()>& page, const char* routeName);
};

}  // namespace nelvo
