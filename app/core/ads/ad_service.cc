#include "core/ads/ad_service.h"

#include "core/ads/analytics_service.h"
#include "core/utils/app_logger.h"
#include "platform/async/spawn.h"

namespace nelvo {

const char* adPlacementLogName(AdPlacement placement) {
  switch (placement) {
    case AdPlacement::preConnectInterstitial:
      return "pre_connect";
    case AdPlacement::preSwitchInterstitial:
      return "pre_switch";
    case AdPlacement::postDisconnectInterstitial:
      return "post_disconnect";
    case AdPlacement::settingsBanner:
      return "settings_banner";
  }
  return "unknown";
}

AdService& AdService::instance() {
  static auto* service = new AdService();
  return *service;
}

void AdService::skip(AdPlacement placement) {
  const std::string name = adPlacementLogName(placement);
  AppLogger::warning("Ad skip " + name + ": notAndroid", "ads");
  // The hook completes at once; nothing waits on it.
  auto reported = AnalyticsService::adEvent(name, "notAndroid");
  platform::spawn(std::move(reported));
}

platform::Task<void> AdService::maybeShowPreConnectInterstitial() {
  skip(AdPlacement::preConnectInterstitial);
  co_return;
}

platform::Task<void> AdService::maybeShowPreSwitchInterstitial() {
  skip(AdPlacement::preSwitchInterstitial);
  co_return;
}

platform::Task<void> AdService::maybeShowPostDisconnectInterstitial(std::string origin) {
  (void)origin;
  skip(AdPlacement::postDisconnectInterstitial);
  co_return;
}

PlayInAppReviewCoordinator& PlayInAppReviewCoordinator::instance() {
  static auto* coordinator = new PlayInAppReviewCoordinator();
  return *coordinator;
}

PlayReviewSkipReason PlayInAppReviewCoordinator::evaluateAutoPromptEligibility(bool) const {
  return PlayReviewSkipReason::notAndroid;
}

platform::Task<void> PlayInAppReviewCoordinator::maybeRequestAfterCleanDisconnect(bool) { co_return; }

platform::Task<void> PlayInAppReviewCoordinator::recordSuccessfulConnectDay() { co_return; }

void PlayInAppReviewCoordinator::noteUnhappySignal() {}

}  // namespace nelvo
