/*
 * Parses an in-app link with GLib's URI functions, reduces it to a target word and opens the
 * matching page. Push data enters through handleFromPushData(), which reports the campaign first;
 * other callers can go straight to parse() and navigate(). Everything that touches the screen asks
 * for the navigator anew and does nothing when there is none. The dependencies must be connected
 * before links are handled, and an unset function among them switches off just its own step.
 */
#include "core/services/notifications/push_deep_link_handler.h"

#include <glib.h>

#include "core/services/support/support_push_navigation.h"
#include "core/utils/text_utils.h"
#include "platform/async/spawn.h"
#include "platform/ui/navigator.h"

namespace nelvo {

namespace {

// A missing key and a blank value look the same to callers: both give an empty text.
std::string linkPayloadText(const std::map<std::string, std::string>& payload, const char* key) {
  auto it = payload.find(key);
  return it == payload.end() ? std::string() : text::trim(it->second);
}

bool hasControlCharacters(const std::string& text) {
  // The bytes are read as unsigned so that UTF-8 text passes: 0xC3, the first byte of "é", would
  // be negative as a signed char and count as below 0x20.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// GLib answers null for a part the link does not have, and a std::string must not be built from
// null.
std::string uriPart(const char* part) { return part ? std::string(part) : std::string(); }

// A link without a scheme ("notifications", "support_tickets?ticket_id=5")
// reads as a path of the in-app scheme.
GUri* parseUri(const std::string& text) {
  if (g_uri_peek_scheme(text.c_str()) == nullptr) {
    GUri* base = g_uri_parse("nelvo:///", G_URI_FLAGS_NONE, nullptr);
    if (!base) return nullptr;
    GUri* resolved = g_uri_parse_relative(base, text.c_str(), G_URI_FLAGS_NONE, nullptr);
    g_uri_unref(base);
    return resolved;
  }
  return g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
}

// The function and the ticket number are taken by value, so the spawned coroutine has its own
// copies after navigate() has returned.
platform::Task<void> openTicketQuietly(std::function<platform::Task<void>(std::string)> open, std::string ticket) {
  try {
    co_await open(std::move(ticket));
  } catch (...) {
    // The ticket page reports its own failures; a link has nobody to tell.
  }
}

}  // namespace

std::optional<PushDeepLinkHandler::Link> PushDeepLinkHandler::parse(const std::string& raw) {
  const std::string text = text::trim(raw);
  if (text.empty() || hasControlCharacters(text)) return std::nullopt;
  GUri* uri = parseUri(text);
  if (!uri) return std::nullopt;
  // Host and path point into the GUri, so they are copied before it is released.
  Link link{text, uriPart(g_uri_get_host(uri)), uriPart(g_uri_get_path(uri))};
  g_uri_unref(uri);
  return link;
}

std::string PushDeepLinkHandler::targetOf(const Link& link) {
  if (!link.host.empty()) return text::lower(link.host);
  std::string path = link.path;
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return text::lower(path);
}

platform::Navigator* PushDeepLinkHandler::navigator() {
  const auto& d = dependencies();
  return d.rootNavigator ? d.rootNavigator() : nullptr;
}

void PushDeepLinkHandler::logCampaignIfPresent(const std::map<std::string, std::string>& payload) {
  const std::string campaign = linkPayloadText(payload, "campaign_id");
  if (campaign.empty()) return;
  std::optional<std::string> correlation;
  // An absent correlation id stays absent, while an empty one is passed on as an empty text.
  if (payload.count("correlation_id")) correlation = payload.at("correlation_id");
  if (dependencies().reportCampaignOpen) dependencies().reportCampaignOpen(campaign, correlation);
}

void PushDeepLinkHandler::handleFromPushData(const std::map<std::string, std::string>& payload) {
  logCampaignIfPresent(payload);
  const std::string link = linkPayloadText(payload, "deep_link");
  // No link at all leaves the user on the current page, whereas a link that does not parse reaches
  // navigate() as none and goes home.
  if (link.empty()) return;
  navigate(parse(link));
}

void PushDeepLinkHandler::navigate(const std::optional<Link>& link) {
  if (!link) {
    goHome();
    return;
  }
  const std::string target = targetOf(*link);
  const auto& d = dependencies();
  // Reported before the target is matched, so unknown targets are counted too; a link that did not
  // parse is not.
  if (d.reportDeepLinkOpen) d.reportDeepLinkOpen(target);
  if (target == "settings") {
    _push(d.settingsPage, "settings");
    return;
  }
  if (target == "notifications") {
    _push(d.notificationsPage, "notifications");
    return;
  }
  // The number passes the ticket-number check before anything opens.
  if (auto ticket = SupportPushNavigation::ticketNumberFromDeepLink(link->text); ticket && d.openTicket) {
    platform::spawn(openTicketQuietly(d.openTicket, *ticket));
    return;
  }
  goHome();
}

void PushDeepLinkHandler::goHome() {
  platform::Navigator* nav = navigator();
  if (nav && nav->canPop()) nav->popUntilFirst();
}

void PushDeepLinkHandler::_push(const std::function<Gtk::Widget*()>& page, const char* routeName) {
  platform::Navigator* nav = navigator();
  if (!nav || !page) return;
  platform::spawn(nav->push(platform::namedPageRoute(page, routeName)));
}

}  // namespace nelvo
