#pragma once
// Opens a support ticket named from outside the support pages (a link or a
// push message). Without an account token the ticket waits, the latest one
// only, and opens once an account signs in; the sign-in page is offered
// only while an owner session is held. Without a navigator the ticket goes
// out as a "support_ticket" navigation request on the event bus. Numbers
// that cannot be addressed open nothing.
#include <functional>
#include <optional>
#include <string>

#include "core/events/app_events.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/change_notifier.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

namespace platform {
class Navigator;
}
class AuthStateStore;

class SupportPushNavigation {
 public:
  struct Dependencies {
    // Restores the stored account session (errors are ignored).
    std::function<platform::Task<void>()> initialize;
    // An account token is held.
    std::function<bool()> isAuthenticated;
    // An account token or an owner session is held.
    std::function<bool()> hasBillingAuth;
    AuthStateStore* authState = nullptr;
    // The root navigator, when the window has one.
    std::function<platform::Navigator*()> rootNavigator;
    std::function<Gtk::Widget*(const std::string& ticketId)> ticketPage;
    std::function<Gtk::Widget*()> signInPage;
    std::function<void(NavigationRequestEvent)> publish;
  };

  explicit SupportPushNavigation(Dependencies dependencies);
  ~SupportPushNavigation();
  SupportPushNavigation(const SupportPushNavigation&) = delete;
  SupportPushNavigation& operator=(const SupportPushNavigation&) = delete;

  // The ticket number a link names ("nelvo://support_ticket/<n>",
  // ".../support_ticket/<n>" on the web, "support_tickets?ticket_id=<n>",
  // the same without a scheme); none when it names none or a number that
  // cannot be addressed.
  static std::optional<std::string> ticketNumberFromDeepLink(const std::string& link);

  // Opens the ticket now, or keeps it pending until an account signs in.
  platform::Task<void> openTicket(std::string ticketId);
  // Opens the pending ticket when an account token is held.
  void flushPendingNavigation();

  const std::optional<std::string>& pendingTicketId() const { return pendingTicketId_; }
  bool listenerAttached() const { return listenerAttached_; }

 private:
  void pushTicketDetail(const std::string& ticketId);
  platform::Task<void> routeToSignIn();
  // Restores the stored session; a failure leaves no token, which the checks
  // after it answer.
  platform::Task<void> restoreSession();
  void ensurePendingFlushListener();

  Dependencies d_;
  std::optional<std::string> pendingTicketId_;
  bool listenerAttached_ = false;
  platform::ListenerHandle authListener_;
  platform::AliveScope alive_;
};

}  // namespace nelvo
