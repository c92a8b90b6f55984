/*
 * Announces connects on the app event bus and passes failed ones on to the catalogue feedback and
 * to analytics. publishCompleted first compares the outcome with last_ and lastAt_, then hands a
 * failure to the feedback, publishes the event, remembers it and starts the analytics call.
 * Exceptions derived from std::exception that arise while publishing are logged and not passed on,
 * so a failing listener or service does not break the connect that reports here.
 */
#include "core/services/vpn/connect_event_publisher.h"

#include "core/ads/analytics_service.h"
#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/services/cache/server_list_store.h"
#include "core/services/vpn/catalog_feedback_api_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/text_utils.h"
#include "platform/async/spawn.h"

namespace nelvo {

void ConnectEventPublisher::publishStarted(const std::string& flowType, const std::string& serverId,
                                           const std::optional<std::string>& serverName) {
  try {
    bus_.publish(VpnConnectionStartedEvent(serverId, serverName, flowType));
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Failed to publish VpnConnectionStartedEvent: ") + e.what());
  }
}

bool ConnectEventPublisher::publishCompleted(const ConnectCompletion& c) {
  const platform::Millis now = platform::Clock::current().monotonicNow();
  // The error text is not compared: two failures for the same server with different errors count
  // as one outcome. A dropped repeat leaves lastAt_ alone, so the window runs from the last
  // published event: after one at 10000 ms, a repeat at 11999 is dropped and one at 12000 is
  // published.
  if (last_ && lastAt_ && last_->success == c.success && last_->serverId == c.serverId &&
      now - *lastAt_ < kDuplicateWindow) {
    AppLogger::info(std::string("Skipping duplicate VpnConnectionCompletedEvent (success=") +
                        (c.success ? "true" : "false") + " serverId=" + c.serverId.value_or("null") + ")",
                    "vpn");
    return false;
  }
  try {
    // A failure may come as text, as an exception or as both. One with neither still goes out on
    // the bus, but reaches neither the feedback nor analytics.
    const bool hasError = c.error.has_value() || c.failure;
    if (!c.success && hasError) {
      const std::string id = text::trim(c.serverId.value_or(""));
      std::optional<std::string> stableKey;
      // An id that is missing or only blanks is handed on as none, and no row is looked up for it.
      if (!id.empty()) {
        if (VpnServerRow row = servers_.serverById(id)) {
          stableKey = CatalogFeedbackApiService::catalogStableKey(row->alias, row->hostname.value_or(""),
                                                                  row->ipAddress.value_or(""));
        }
      }
      feedback_.reportFailureFireAndForget(
          c.failure, c.error, id.empty() ? std::nullopt : std::optional<std::string>(id), stableKey);
    }
    std::optional<EventDuration> duration;
    if (c.duration) duration = std::chrono::duration_cast<EventDuration>(*c.duration);
    bus_.publish(VpnConnectionCompletedEvent(c.success, c.error, c.serverId, duration));
    // Remembered only once publish has returned, so an outcome whose publishing threw does not
    // make the next one a duplicate.
    last_ = Published{c.success, c.serverId};
    lastAt_ = now;
    // The cast cuts off fractions, so 2900 ms counts as 2 seconds; a missing duration counts as 0.
    const std::int64_t seconds =
        c.duration ? std::chrono::duration_cast<std::chrono::seconds>(*c.duration).count() : 0;
    if (c.success) {
      platform::spawn(AnalyticsService::vpnConnected(c.serverId.value_or(""), c.name.value_or(""),
                                                     c.country.value_or(""), c.city.value_or(""), seconds));
    } else if (hasError) {
      platform::spawn(AnalyticsService::vpnConnectFailed(c.serverId.value_or(""), c.source, c.error.value_or(""),
                                                         seconds));
    }
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Failed to publish VpnConnectionCompletedEvent: ") + e.what());
    return false;
  }
  return true;
}

}  // namespace nelvo
