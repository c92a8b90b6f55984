/*
 * Turns a link or a ticket number into an open ticket page. openTicket restores the session, then
 * either shows the ticket at once or stores it in pendingTicketId_, attaches an auth-store
 * listener and offers sign-in. The listener later calls flushPendingNavigation, which checks the
 * token again, empties the slot and shows the ticket through the same pushTicketDetail. The object
 * may be destroyed during a wait, so code that resumes or is called back checks an alive token
 * before it touches a member.
 */
#include "core/services/support/support_push_navigation.h"

#include <glib.h>
#include <glibmm/main.h>

#include "core/models/support_models.h"
#include "core/services/auth/auth_state_store.h"
#include "core/utils/text_utils.h"
#include "platform/async/attempt.h"
#include "platform/async/spawn.h"
#include "platform/ui/navigator.h"

namespace nelvo {

using platform::Task;

namespace {

std::string decodedLinkPart(const std::string& part) {
  // GLib returns null for a malformed escape such as "%zz"; the part then passes on undecoded.
  char* raw = g_uri_unescape_string(part.c_str(), nullptr);
  if (!raw) return part;
  std::string out = raw;
  g_free(raw);
  return out;
}

std::optional<std::string> linkQueryValue(const char* query, const char* name) {
  if (!query) return std::nullopt;
  GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_WWW_FORM, nullptr);
  if (!params) return std::nullopt;
  std::optional<std::string> out;
  // The table owns the value, so it is copied out before the table is released.
  if (auto* value = static_cast<const char*>(g_hash_table_lookup(params, name))) out = value;
  g_hash_table_unref(params);
  return out;
}

}  // namespace

std::optional<std::string> SupportPushNavigation::ticketNumberFromDeepLink(const std::string& link) {
  std::string text = text::trim(link);
  if (text.empty()) return std::nullopt;
  // With a scheme added, the first segment parses as the host: "support_ticket/42" gives host
  // "support_ticket" and path "/42".
  if (text.find("://") == std::string::npos) text = "nelvo://" + text;
  GUri* uri = g_uri_parse(text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED), nullptr);
  if (!uri) return std::nullopt;
  const std::string host = text::lower(g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
  std::string rawPath = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
  const char* query = g_uri_get_query(uri);
  // The query text belongs to the parsed address, so it is read before the unref below.
  std::optional<std::string> queryTicket = linkQueryValue(query, "ticket_id");
  g_uri_unref(uri);
  if (!rawPath.empty() && rawPath.front() == '/') rawPath.erase(0, 1);
  const std::string path = text::lower(decodedLinkPart(rawPath));

  std::optional<std::string> number;
  if (host == "support_ticket" && !rawPath.empty()) {
    // Split first and decoded after, so an encoded slash stays inside the number and is judged by
    // the check at the end: "4%2F2" gives "4/2", not "4".
    number = decodedLinkPart(rawPath.substr(0, rawPath.find('/')));
  } else if (path.rfind("support_ticket/", 0) == 0) {
    // For "support_ticket/42/x" start is 15 and the next slash is at 17, so two characters are
    // taken: "42".
    const std::size_t start = std::string("support_ticket/").size();
    number = path.substr(start, path.find('/', start) == std::string::npos ? std::string::npos
                                                                            : path.find('/', start) - start);
  } else if (host == "support_tickets" || path == "support_tickets") {
    if (queryTicket && !text::trim(*queryTicket).empty()) number = text::trim(*queryTicket);
  }
  if (!number) return std::nullopt;
  // A number that could leave the ticket's path opens nothing.
  return SupportTicketNumber::usable(*number);
}

SupportPushNavigation::SupportPushNavigation(Dependencies dependencies) : d_(std::move(dependencies)) {}

SupportPushNavigation::~SupportPushNavigation() { alive_.reset(); }

Task<void> SupportPushNavigation::openTicket(std::string ticketId) {
  // Checked first, so an unusable number neither touches the session nor replaces a ticket that is
  // already waiting.
  auto usable = SupportTicketNumber::usable(ticketId);
  if (!usable) co_return;
  auto alive = alive_.token();
  co_await restoreSession();
  if (alive.expired()) co_return;
  if (d_.isAuthenticated && d_.isAuthenticated()) {
    // An older waiting ticket is dropped, or a later flush would open it over this one.
    pendingTicketId_.reset();
    pushTicketDetail(*usable);
    co_return;
  }
  // The slot and the listener are set before sign-in is offered, so a sign-in that completes
  // during that wait still finds the ticket.
  pendingTicketId_ = *usable;
  ensurePendingFlushListener();
  co_await routeToSignIn();
}

Task<void> SupportPushNavigation::routeToSignIn() {
  auto alive = alive_.token();
  co_await restoreSession();
  if (alive.expired()) co_return;
  // No page is offered here, but the ticket stays pending for a later sign-in.
  if (!d_.hasBillingAuth || !d_.hasBillingAuth()) co_return;
  platform::Navigator* navigator = d_.rootNavigator ? d_.rootNavigator() : nullptr;
  if (!navigator || !d_.signInPage) co_return;
  auto builder = d_.signInPage;
  platform::spawn(navigator->push(platform::namedPageRoute(builder, "auth_login")));
}

Task<void> SupportPushNavigation::restoreSession() {
  if (!d_.initialize) co_return;
  platform::Attempt<void> restored = co_await platform::attempt(d_.initialize());
  (void)restored;
}

void SupportPushNavigation::pushTicketDetail(const std::string& ticketId) {
  platform::Navigator* navigator = d_.rootNavigator ? d_.rootNavigator() : nullptr;
  if (navigator && d_.ticketPage) {
    // The route keeps its own copies, because ticketId refers to a local of the caller.
    auto builder = d_.ticketPage;
    platform::spawn(navigator->push(
        platform::namedPageRoute([builder, ticketId] { return builder(ticketId); }, "settings_support_detail")));
    return;
  }
  // Also reached when there is a navigator but no ticket page builder.
  if (d_.publish) d_.publish(NavigationRequestEvent("support_ticket", EventMap{{"ticket_id", ticketId}}));
}

void SupportPushNavigation::ensurePendingFlushListener() {
  // One listener serves all later tickets; whether it acts depends on the pending slot.
  if (listenerAttached_ || !d_.authState) return;
  listenerAttached_ = true;
  AuthStateStore* store = d_.authState;
  auto alive = alive_.token();
  authListener_ = store->addListener([this, store, alive] {
    if (alive.expired() || !store->accountSignedIn() || !pendingTicketId_) return;
    // After the next frame: the sign-in's own page changes go first.
    Glib::signal_idle().connect_once([this, alive] {
      if (!alive.expired()) flushPendingNavigation();
    });
  });
}

void SupportPushNavigation::flushPendingNavigation() {
  // Several store changes can queue several idle calls; the first one that opens the ticket
  // empties the slot and the rest stop here.
  if (!pendingTicketId_) return;
  if (!d_.isAuthenticated || !d_.isAuthenticated()) return;
  const std::string id = *pendingTicketId_;
  pendingTicketId_.reset();
  pushTicketDetail(id);
}

}  // namespace nelvo
