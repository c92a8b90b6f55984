#pragma once
// The analytics hooks of the whole application. This desktop client collects
// nothing: every hook completes at once and sends, stores and logs nothing.
// The hooks exist so callers keep one shape; a test can watch what would
// have been reported through its own sink.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/async/task.h"

namespace nelvo {

struct AnalyticsEvent {
  std::string name;
  nlohmann::json parameters = nlohmann::json::object();
};

class AnalyticsService {
 public:
  using Sink = std::function<void(const AnalyticsEvent&)>;
  // Tests only: every event reaches `sink` (none: events go nowhere).
  static void setSinkForTesting(Sink sink);

  static platform::Task<void> logEvent(std::string name, nlohmann::json parameters = nlohmann::json::object());
  static platform::Task<void> logScreenView(std::string screenName);
  static platform::Task<void> logBreadcrumb(std::string text);
  static platform::Task<void> analyticsConsentChanged(std::string value);
  static platform::Task<void> appEntryRouted(std::string destination, bool vpnOk, bool accountOk);
  static platform::Task<void> nelvoOnboardingStep(int step, std::string beat);
  static platform::Task<void> authLaunchChoice(std::string choice);
  static platform::Task<void> saveConnectSuccess(std::string method);
  static platform::Task<void> authRegisterFailure(std::optional<std::string> errorMessage,
                                                  std::optional<std::string> errorCode);
  static platform::Task<void> authSocialSuccess(bool isNewUser, bool fromSignup);
  static platform::Task<void> authSocialFailure(std::optional<std::string> errorMessage,
                                                std::optional<std::string> errorCode,
                                                std::optional<int> httpStatus, std::string failureStep);
  static platform::Task<void> authSocialCancelled();
  static platform::Task<void> authLogout(std::string userMode);
  static platform::Task<void> appUpdateAvailable(std::string priority, bool mandatory);
  static platform::Task<void> appUpdateDialogShown(bool mandatory);
  static platform::Task<void> appUpdateStarted();
  static platform::Task<void> adEvent(std::string placement, std::string result);
  static platform::Task<void> vpnConnected(std::string serverId, std::string serverName, std::string serverCountry,
                                           std::string serverCity, std::int64_t durationSec);
  static platform::Task<void> vpnConnectFailed(std::string serverId, std::string origin, std::string errorMessage,
                                               std::int64_t durationSec);
  static platform::Task<void> vpnServerSwitchCompleted(std::string toServerId, std::int64_t durationSec,
                                                       std::string errorCategory);
  // Also leaves the breadcrumb "vpn_phase=" followed by the phase.
  static platform::Task<void> syncVpnCrashContext(std::string phase, std::string serverId, std::string lastOrigin,
                                                  bool switchInProgress);
  static platform::Task<void> favoriteToggled(std::string serverId, bool added);
  static platform::Task<void> serverPickerOpen(bool focusSearch);
  static platform::Task<void> serverPickerSelect(std::string serverId);
  static platform::Task<void> leakTestRun(std::string overallStatus, std::string ipv4, std::string ipv6,
                                          std::string dns);
  static platform::Task<void> leakDetected(std::string leakTypes);
  static platform::Task<void> deepLinkOpen(std::string target);
  static platform::Task<void> promotionalPushOpen(std::string campaignId, std::optional<std::string> correlationId);
  static platform::Task<void> supportInboxOpen(int ticketCount);
  static platform::Task<void> supportTicketOpen(std::string ticketStatus);
  static platform::Task<void> supportTicketCreate();
  static platform::Task<void> supportTicketReview(int rating);
  static platform::Task<void> referralLinkShare(std::string channel);
  static platform::Task<void> payoutRequestSubmit(bool eligible);
  static platform::Task<void> payoutStripeConnectFailure(std::optional<std::string> errorCode);

  // The category word of a connection error text: "unknown", "auth", "tap",
  // "timeout", "stale_config", "cancelled" or "other".
  static std::string categorizeErrorMessage(const std::string& text);
  // The category word of a failed account call, by its code first, then its
  // message.
  static std::string categorizeAuthError(const std::optional<std::string>& message,
                                         const std::optional<std::string>& code);
  // The ticket-count bucket: "0", "1_2", "3_5", "6_10" or "11_plus".
  static std::string supportInboxBucket(int ticketCount);
};

}  // namespace nelvo
