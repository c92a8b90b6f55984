/*
 * Handles one push message received in the background, in two stages. The first works out whether
 * a data-only message has something to display, and the second runs the side effects of its type.
 * The second stage does not depend on the first: a suppressed notice, or a message with its own
 * notification part, still marks the cascade or requests the server list.
 */
#include "core/services/notifications/push_notification_service.h"

#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/services/auth/account_alert_dedupe.h"
#include "core/services/notifications/promotional_push_handler.h"
#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

std::string backgroundText(const std::optional<RemoteNotification>& n, bool title) {
  if (!n) return "";
  const auto& value = title ? n->title : n->body;
  return text::trim(value.value_or(""));
}

// This desktop system shows no local notifications.
void showLocalNotification(const std::string& title, const std::string& body) {
  (void)title;
  (void)body;
}

}  // namespace

platform::Task<void> PushNotificationService::handleBackgroundMessage(RemoteMessage message) {
  const std::string type = message.dataText("type");
  const bool dataOnly = !message.notification.has_value();
  if (type == "promotional") {
    if (dataOnly) PromotionalPushHandler::displayIfAllowed(message, optIn_);
  } else if (dataOnly) {
    std::string title;
    std::string body;
    // A reply's own fields come first and the general ones fill the gaps: with a subject but no
    // preview, the title is the subject and the body comes from "body".
    if (type == "support_ticket_reply") {
      title = text::trim(message.dataText("subject"));
      body = text::trim(message.dataText("preview"));
    }
    if (title.empty()) title = backgroundText(message.notification, true);
    if (title.empty()) title = text::trim(message.dataText("title"));
    if (body.empty()) body = backgroundText(message.notification, false);
    if (body.empty()) body = text::trim(message.dataText("body"));
    // A notice needs both texts, and a server list update stays silent even when it carries them.
    bool skip = title.empty() || body.empty() || type == "servers_updated";
    if (!skip && type == "vpn_session_expired") {
      // This read must come before the mark further down, or the message would find the cascade it
      // started itself and suppress its own notice.
      const bool cascade = co_await alerts_.isPersistedCascadeActive();
      skip = cascade;
    }
    if (!skip) showLocalNotification(title, body);
  }
  if (type == "vpn_session_expired") alerts_.markPersistedAccessLossCascade();
  if (type == "servers_updated") {
    EventMap metadata = EventMap::object();
    auto revision = message.data.find("servers_revision");
    // The revision is added just when the message carries one, so listeners can tell a missing
    // revision from an empty one.
    if (revision != message.data.end()) metadata["servers_revision"] = revision->second;
    bus_.publish(ServerListRefreshRequestEvent("fcm_background", false, metadata));
  }
}

}  // namespace nelvo
