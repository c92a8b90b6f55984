#pragma once
// Advertising and store-review hooks. This desktop client shows no
// advertisement and asks for no review: each placement is skipped with one
// warning line under "ads", and the review is always declined.
#include <string>

#include "platform/async/task.h"

namespace nelvo {

enum class AdPlacement { preConnectInterstitial, preSwitchInterstitial, postDisconnectInterstitial, settingsBanner };
enum class AdSkipReason { notAndroid };

// "pre_connect", "pre_switch", "post_disconnect", "settings_banner".
const char* adPlacementLogName(AdPlacement placement);

class AdService {
 public:
  static AdService& instance();

  // Each completes at once: "Ad skip <placement>: notAndroid" is logged and
  // the skip is reported to the analytics hooks.
  platform::Task<void> maybeShowPreConnectInterstitial();
  platform::Task<void> maybeShowPreSwitchInterstitial();
  platform::Task<void> maybeShowPostDisconnectInterstitial(std::string origin);

 private:
  static void skip(AdPlacement placement);
};

enum class PlayReviewSkipReason { notAndroid };

class PlayInAppReviewCoordinator {
 public:
  static PlayInAppReviewCoordinator& instance();

  // Always declined on this system.
  PlayReviewSkipReason evaluateAutoPromptEligibility(bool switchInProgress) const;
  platform::Task<void> maybeRequestAfterCleanDisconnect(bool switchInProgress);
  platform::Task<void> recordSuccessfulConnectDay();
  void noteUnhappySignal();
};

}  // namespace nelvo
