#pragma once
// When a campaign may open: 1800 ms after start (trigger "immediate") and
// 1100 ms after the post-connect prompts (trigger "after_vpn_connect"). One
// pending check at a time (the newest scheduling wins) on the current clock,
// one dialog at a time, never over another modal prompt (checked again
// every 1200 ms, as while a removed-server notice waits), and a campaign is
// shown once per device whatever the user chose. Without a navigator to show
// on, the same campaign is tried again 1500 ms later without a new fetch.
//
// The modal-prompt count and the presenting flag are released however the
// dialog ends: an answer, a tap outside, a failure or its host going away.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/models/in_app_promo_campaign.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

class InAppPromoApiService;
class InAppPromoLocalStore;

class InAppPromoUiBinder {
 public:
  static constexpr platform::Millis kStartDelay{1800};
  static constexpr platform::Millis kAfterConnectDelay{1100};
  static constexpr platform::Millis kPromptRetryDelay{1200};
  static constexpr platform::Millis kNavigatorRetryDelay{1500};

  // Connected by the composition root.
  struct Dependencies {
    std::function<std::shared_ptr<InAppPromoApiService>()> api;
    // The account holds a non-empty bearer token.
    std::function<bool()> hasBearerToken;
    // A removed-server notice waits to be shown.
    std::function<bool()> removedServerNoticePending;
    // The root navigator's context; none before the first frame.
    std::function<Gtk::Widget*()> navigatorContext;
    // Clears the root messenger's snack bars (queued and current).
    std::function<void()> clearSnackBars;
    std::function<platform::Task<std::optional<bool>>(InAppPromoCampaign, Gtk::Widget&)> showDialog;
    // The campaigns shown and closed on this device.
    InAppPromoLocalStore* seen = nullptr;
  };
  static const Dependencies& dependencies();

  // The first call schedules the start-up check; later calls do nothing.
  static void bind();
  static void scheduleAfterVpnConnect();

  static bool isBound();
  static bool isPresenting();
  static bool hasPendingCheck();
  // Checks that ran to their end (shown, skipped or rescheduled).
  static int finishedChecks();
  static void resetForTesting();

  // One check for `trigger`; `fromPush` is a campaign handed in (the
  // binder's own retries), which is then not fetched again.
  static platform::Task<void> _present(std::string trigger, std::optional<InAppPromoCampaign> fromPush);

 private:
  static void schedule(platform::Millis delay, std::string trigger, std::optional<InAppPromoCampaign> campaign);
  static platform::Task<void> showAndRecord(InAppPromoCampaign campaign, std::string trigger, Gtk::Widget* context);
};

}  // namespace nelvo
