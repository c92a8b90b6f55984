/*
 * Takes a promo campaign from a timer to a closed dialog. schedule() arms the timer, whose
 * callback spawns _present(); that passes the gates, gets a campaign by fetch or from an earlier
 * try, and hands it to showAndRecord(), or re-arms the timer when the moment is wrong. All of them
 * share one process-wide PromoBinderState. A new schedule() replaces a pending check but does not
 * stop a _present() that is already running.
 */
#include "ui/widgets/in_app_promo_ui_binder.h"

#include "core/ads/ad_prompt_gate.h"
#include "core/services/notifications/in_app_promo_api_service.h"
#include "core/services/notifications/in_app_promo_local_store.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"
#include "platform/async/spawn.h"

namespace nelvo {

using platform::Task;

namespace {

struct PromoBinderState {
  bool bound = false;
  bool presenting = false;
  std::optional<platform::TimerId> timer;
  // The clock the pending check was armed on (a test may swap the current one).
  platform::Clock* timerClock = nullptr;
  // Expires with the clock, which tells cancelPendingPromoCheck() that the raw timerClock pointer
  // must no longer be followed.
  std::weak_ptr<const void> timerClockLife;
  int finishedChecks = 0;
};


PromoBinderState& promoBinder() {
  static PromoBinderState s;
  return s;
}

// Counts a check as finished however it ends.
struct FinishedPromoCheck {
  ~FinishedPromoCheck() { ++promoBinder().finishedChecks; }
};

void cancelPendingPromoCheck() {
  auto& s = promoBinder();
  if (s.timer && s.timerClock && !s.timerClockLife.expired()) s.timerClock->cancel(*s.timer);
  s.timer.reset();
  s.timerClock = nullptr;
}

// Takes `api` by value so that the coroutine itself keeps the service alive until the reply is in.
platform::Task<void> dismissInBackground(std::shared_ptr<InAppPromoApiService> api, std::int64_t id) {
  bool accepted = co_await api->dismiss(id);
  (void)accepted;
}

}  // namespace

void InAppPromoUiBinder::bind() {
  if (promoBinder().bound) return;
  promoBinder().bound = true;
  schedule(kStartDelay, InAppPromoCampaign::kImmediate, std::nullopt);
}

void InAppPromoUiBinder::scheduleAfterVpnConnect() {
  schedule(kAfterConnectDelay, InAppPromoCampaign::kAfterVpnConnect, std::nullopt);
}

bool InAppPromoUiBinder::isBound() { return promoBinder().bound; }
bool InAppPromoUiBinder::isPresenting() { return promoBinder().presenting; }
bool InAppPromoUiBinder::hasPendingCheck() { return promoBinder().timer.has_value(); }
int InAppPromoUiBinder::finishedChecks() { return promoBinder().finishedChecks; }

void InAppPromoUiBinder::resetForTesting() {
  cancelPendingPromoCheck();
  // The cancel has to come first: this assignment drops the timer id and the clock it needs.
  promoBinder() = PromoBinderState();
}

void InAppPromoUiBinder::schedule(platform::Millis delay, std::string trigger,
                                  std::optional<InAppPromoCampaign> campaign) {
  // Must run before the fields below are overwritten, or the old timer could no longer be
  // cancelled and would fire as a second check.
  cancelPendingPromoCheck();
  auto& clock = platform::Clock::current();
  auto& s = promoBinder();
  s.timerClock = &clock;
  s.timerClockLife = clock.lifeToken();
  s.timer = clock.schedule(delay, [trigger, campaign] {
    // Cleared before the spawn, so that a retry armed by _present() is not wiped out here.
    promoBinder().timer.reset();
    promoBinder().timerClock = nullptr;
    platform::spawn(_present(trigger, campaign));
  });
}

Task<void> InAppPromoUiBinder::_present(std::string trigger, std::optional<InAppPromoCampaign> fromPush) {
  FinishedPromoCheck finished;
  const auto& d = dependencies();
  // A check that meets an open promo dialog is dropped, while one that meets another prompt is
  // armed again with the same trigger and campaign.
  if (promoBinder().presenting) co_return;
  if (AdPromptGate::isPromptInProgress() || (d.removedServerNoticePending && d.removedServerNoticePending())) {
    schedule(kPromptRetryDelay, trigger, fromPush);
    co_return;
  }
  if (!d.hasBearerToken || !d.hasBearerToken()) co_return;

  const bool handedIn = fromPush.has_value();
  std::optional<InAppPromoCampaign> campaign = std::move(fromPush);
  if (!campaign) {
    std::shared_ptr<InAppPromoApiService> api = d.api ? d.api() : nullptr;
    if (!api) co_return;
    // Built outside the await: g++ 12 mishandles records made inside one.
    auto fetch = api->fetchActive(trigger);
    std::optional<InAppPromoCampaign> fetched = co_await std::move(fetch);
    campaign = std::move(fetched);
  }
  if (!campaign || !campaign->isValid()) co_return;

  const bool afterConnectCheck = trigger == InAppPromoCampaign::kAfterVpnConnect;
  const bool afterConnectCampaign = campaign->trigger == InAppPromoTrigger::afterVpnConnect;
  // A fetched campaign must match the check in both directions. A handed-in one is refused only
  // when it is meant for after a connect and the check is not: an immediate campaign handed to an
  // after-connect check passes, but the same campaign freshly fetched is dropped.
  if (handedIn) {
    if (afterConnectCampaign && !afterConnectCheck) co_return;
  } else if (afterConnectCheck != afterConnectCampaign) {
    co_return;
  }

  const std::string id = campaign->campaignId();
  if (d.seen->wasDismissed(id)) co_return;
  if (!handedIn && d.seen->wasShown(id)) co_return;
  // The fetch took a while: another prompt may have opened meanwhile.
  if (promoBinder().presenting || AdPromptGate::isPromptInProgress()) co_return;

  Gtk::Widget* context = d.navigatorContext ? d.navigatorContext() : nullptr;
  if (!context) {
    schedule(kNavigatorRetryDelay, trigger, campaign);
    co_return;
  }

  // No await lies between the last look at these flags and raising them, so another check on this
  // thread cannot slip in.
  promoBinder().presenting = true;
  AdPromptGate::raise();
  auto shown = showAndRecord(*campaign, trigger, context);
  // A failure comes back as a value, so the two releases below run in that case too.
  auto outcome = co_await platform::attempt(std::move(shown));
  AdPromptGate::lower();
  promoBinder().presenting = false;
  if (!outcome) AppLogger::warning("In-app promo dialog failed: " + errorText(outcome.error()), "promo");
}

Task<void> InAppPromoUiBinder::showAndRecord(InAppPromoCampaign campaign, std::string trigger, Gtk::Widget* context) {
  const auto& d = dependencies();
  if (d.clearSnackBars) d.clearSnackBars();
  const std::string id = campaign.campaignId();
  // Recorded before the dialog opens: if the dialog fails, the campaign still counts as shown,
  // though the steps after the await are skipped.
  d.seen->markShown(id);
  std::optional<bool> answer;
  if (d.showDialog) {
    auto dialog = d.showDialog(campaign, *context);
    std::optional<bool> shown = co_await std::move(dialog);
    answer = shown;
  }
  // The local record comes first and the service is told in the background, so a slow reply does
  // not hold the prompt gate.
  d.seen->markDismissed(id);
  if (std::shared_ptr<InAppPromoApiService> api = d.api ? d.api() : nullptr)
    platform::spawn(dismissInBackground(api, campaign.id));
  const bool accepted = answer.value_or(false);
  AppLogger::info("In-app promo closed campaign=" + id + " trigger=" + trigger +
                      " accepted=" + (accepted ? "true" : "false"),
                  "promo");
}

}  // namespace nelvo
