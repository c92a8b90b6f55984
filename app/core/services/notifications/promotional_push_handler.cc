/*
 * Decides what happens to a promotional push and to a tap on one. A tap is routed at once when the
 * root navigator exists and otherwise parked in a process-wide slot, which
 * flushPendingNavigation() empties later. Both ways end in _dispatchTap(), which decodes the
 * payload and hands its fields to PushDeepLinkHandler.
 */
#include "core/services/notifications/promotional_push_handler.h"

#include "core/models/promotional_push_payload.h"
#include "core/services/notifications/marketing_push_preferences_cache.h"
#include "core/services/notifications/push_deep_link_handler.h"
#include "core/utils/app_logger.h"

namespace nelvo {

namespace {

std::optional<std::string>& pendingTap() {
  static std::optional<std::string> slot;
  return slot;
}

// Local notifications: this desktop system shows none.
void showLocalPromotionalNotification(const PromotionalPushPayload& payload) { (void)payload; }

}  // namespace

void PromotionalPushHandler::handleNotificationTap(const std::string& payload) {
  if (PushDeepLinkHandler::navigator()) {
    _dispatchTap(payload);
    return;
  }
  pendingTap() = payload;
}

void PromotionalPushHandler::flushPendingNavigation() {
  // Without a navigator the payload stays in the slot, so an early flush loses nothing.
  if (!pendingTap() || !PushDeepLinkHandler::navigator()) return;
  std::string payload = std::move(*pendingTap());
  // A moved-from optional still holds a value, so it needs the reset. Doing it before the dispatch
  // keeps a flush that runs during the navigation from routing the same tap twice.
  pendingTap().reset();
  _dispatchTap(payload);
}

void PromotionalPushHandler::_dispatchTap(const std::string& payload) {
  if (payload.empty()) return;
  const PromotionalPushPayload read = PromotionalPushPayload::fromNotificationPayload(payload);
  // An invalid payload is dropped here and does not even lead home.
  if (!read.isValid()) return;
  PushDeepLinkHandler::handleFromPushData(read.toJson());
}

void PromotionalPushHandler::displayIfAllowed(const RemoteMessage& message,
                                              const MarketingPushPreferencesCache& optIn) {
  if (message.dataText("type") != "promotional") return;
  if (!optIn.isOptedIn()) {
    AppLogger::info("Promo push suppressed — marketing opt-out", "push");
    return;
  }
  const PromotionalPushPayload payload = PromotionalPushPayload::fromRemoteMessage(message);
  if (payload.isValid()) showLocalPromotionalNotification(payload);
}

const std::optional<std::string>& PromotionalPushHandler::pendingPayload() { return pendingTap(); }

void PromotionalPushHandler::resetForTesting() { pendingTap().reset(); }

}  // namespace nelvo
