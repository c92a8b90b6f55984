#include "core/ads/analytics_service.h"

#include <initializer_list>
#include <utility>

#include "core/utils/text_utils.h"

namespace nelvo {

using platform::Task;
using nlohmann::json;

namespace {

AnalyticsService::Sink& sink() {
  static auto* s = new AnalyticsService::Sink();
  return *s;
}

bool containsAnyWord(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* word : words)
    if (text.find(word) != std::string::npos) return true;
  return false;
}

// Nothing is collected on this system; only a test's sink sees the event.
void record(std::string name, json parameters) {
  if (sink()) sink()(AnalyticsEvent{std::move(name), std::move(parameters)});
}

}  // namespace

void AnalyticsService::setSinkForTesting(Sink s) { sink() = std::move(s); }

Task<void> AnalyticsService::logEvent(std::string name, json parameters) {
  record(std::move(name), std::move(parameters));
  co_return;
}

Task<void> AnalyticsService::logScreenView(std::string screenName) {
  record("screen_view", {{"screen_name", screenName}});
  co_return;
}

Task<void> AnalyticsService::logBreadcrumb(std::string text) {
  record("breadcrumb", {{"text", text}});
  co_return;
}

Task<void> AnalyticsService::analyticsConsentChanged(std::string value) {
  record("analytics_consent_changed", {{"value", value}});
  co_return;
}

Task<void> AnalyticsService::appEntryRouted(std::string destination, bool vpnOk, bool accountOk) {
  record("app_entry_routed", {{"destination", destination}, {"vpn_ok", vpnOk}, {"account_ok", accountOk}});
  co_return;
}

Task<void> AnalyticsService::nelvoOnboardingStep(int step, std::string beat) {
  record("nelvo_onboarding_step", {{"step", step}, {"beat", beat}});
  co_return;
}

Task<void> AnalyticsService::authLaunchChoice(std::string choice) {
  record("auth_launch_choice", {{"choice", choice}});
  co_return;
}

Task<void> AnalyticsService::saveConnectSuccess(std::string method) {
  record("save_connect_success", {{"method", method}});
  co_return;
}

Task<void> AnalyticsService::authRegisterFailure(std::optional<std::string> errorMessage,
                                                 std::optional<std::string> errorCode) {
  json parameters = {{"error_category", categorizeAuthError(errorMessage, errorCode)},
                     {"error_code", errorCode.value_or("")}};
  record("auth_register_failure", std::move(parameters));
  co_return;
}

Task<void> AnalyticsService::authSocialSuccess(bool isNewUser, bool fromSignup) {
  json parameters = {{"provider", "google"}, {"is_new_user", isNewUser}};
  if (fromSignup) parameters["from_signup"] = true;
  record("auth_social_success", std::move(parameters));
  co_return;
}

Task<void> AnalyticsService::authSocialFailure(std::optional<std::string> errorMessage,
                                               std::optional<std::string> errorCode, std::optional<int> httpStatus,
                                               std::string failureStep) {
  json parameters = {{"provider", "google"},
                     {"error_category", categorizeAuthError(errorMessage, errorCode)},
                     {"error_code", errorCode.value_or("")},
                     {"failure_step", failureStep}};
  if (httpStatus) parameters["http_status"] = *httpStatus;
  record("auth_social_failure", std::move(parameters));
  co_return;
}

Task<void> AnalyticsService::authSocialCancelled() {
  record("auth_social_cancelled", {{"provider", "google"}});
  co_return;
}

Task<void> AnalyticsService::authLogout(std::string userMode) {
  record("auth_logout", {{"user_mode", userMode}});
  co_return;
}

Task<void> AnalyticsService::appUpdateAvailable(std::string priority, bool mandatory) {
  record("app_update_available", {{"priority", priority}, {"mandatory", mandatory}});
  co_return;
}

Task<void> AnalyticsService::appUpdateDialogShown(bool mandatory) {
  record("app_update_dialog_shown", {{"mandatory", mandatory}});
  co_return;
}

Task<void> AnalyticsService::appUpdateStarted() {
  record("app_update_started", {{"mode", "desktop_download"}});
  co_return;
}

Task<void> AnalyticsService::adEvent(std::string placement, std::string result) {
  record("ad_event", {{"placement", placement}, {"result", result}});
  co_return;
}

Task<void> AnalyticsService::vpnConnected(std::string serverId, std::string serverName, std::string serverCountry,
                                          std::string serverCity, std::int64_t durationSec) {
  record("vpn_connected", {{"server_id", serverId},
                                      {"server_name", serverName},
                                      {"server_country", serverCountry},
                                      {"server_city", serverCity},
                                      {"duration_sec", durationSec}});
  co_return;
}

Task<void> AnalyticsService::vpnConnectFailed(std::string serverId, std::string origin, std::string errorMessage,
                                              std::int64_t durationSec) {
  record("vpn_connect_failed", {{"server_id", serverId},
                                           {"origin", origin},
                                           {"error_category", categorizeErrorMessage(errorMessage)},
                                           {"duration_sec", durationSec}});
  co_return;
}

Task<void> AnalyticsService::vpnServerSwitchCompleted(std::string toServerId, std::int64_t durationSec,
                                                      std::string errorCategory) {
  record("vpn_server_switch_completed",
                    {{"to_server_id", toServerId}, {"duration_sec", durationSec}, {"error_category", errorCategory}});
  co_return;
}

Task<void> AnalyticsService::syncVpnCrashContext(std::string phase, std::string serverId, std::string lastOrigin,
                                                 bool switchInProgress) {
  record("vpn_crash_context", {{"phase", phase},
                                          {"server_id", serverId},
                                          {"last_origin", lastOrigin},
                                          {"switch_in_progress", switchInProgress}});
  record("breadcrumb", {{"text", "vpn_phase=" + phase}});
  co_return;
}

Task<void> AnalyticsService::favoriteToggled(std::string serverId, bool added) {
  record("favorite_toggled", {{"server_id", serverId}, {"action", added ? "added" : "removed"}});
  co_return;
}

Task<void> AnalyticsService::serverPickerOpen(bool focusSearch) {
  record("server_picker_open", {{"focus_search", focusSearch}});
  co_return;
}

Task<void> AnalyticsService::serverPickerSelect(std::string serverId) {
  record("server_picker_select", {{"server_id", serverId}});
  co_return;
}

Task<void> AnalyticsService::leakTestRun(std::string overallStatus, std::string ipv4, std::string ipv6,
                                         std::string dns) {
  record("leak_test_run", {{"overall_status", overallStatus}, {"ipv4", ipv4}, {"ipv6", ipv6}, {"dns", dns}});
  co_return;
}

Task<void> AnalyticsService::leakDetected(std::string leakTypes) {
  record("leak_detected", {{"leak_types", leakTypes}});
  co_return;
}

Task<void> AnalyticsService::deepLinkOpen(std::string target) {
  record("deep_link_open", {{"target", target}});
  co_return;
}

Task<void> AnalyticsService::promotionalPushOpen(std::string campaignId, std::optional<std::string> correlationId) {
  json parameters = {{"campaign_id", campaignId}};
  if (correlationId) parameters["correlation_id"] = *correlationId;
  record("promotional_push_open", std::move(parameters));
  co_return;
}

Task<void> AnalyticsService::supportInboxOpen(int ticketCount) {
  record("support_inbox_open", {{"ticket_count", supportInboxBucket(ticketCount)}});
  co_return;
}

Task<void> AnalyticsService::supportTicketOpen(std::string ticketStatus) {
  json parameters = json::object();
  if (!ticketStatus.empty()) parameters["ticket_status"] = ticketStatus;
  record("support_ticket_open", std::move(parameters));
  co_return;
}

Task<void> AnalyticsService::supportTicketCreate() {
  record("support_ticket_create", {{"category", "general"}});
  co_return;
}

Task<void> AnalyticsService::supportTicketReview(int rating) {
  record("support_ticket_review", {{"rating", rating}});
  co_return;
}

Task<void> AnalyticsService::referralLinkShare(std::string channel) {
  record("referral_link_share", {{"channel", channel}});
  co_return;
}

Task<void> AnalyticsService::payoutRequestSubmit(bool eligible) {
  record("payout_request_submit", {{"eligible", eligible}});
  co_return;
}

Task<void> AnalyticsService::payoutStripeConnectFailure(std::optional<std::string> errorCode) {
  json parameters = json::object();
  if (errorCode) parameters["error_code"] = *errorCode;
  record("payout_stripe_connect_failure", std::move(parameters));
  co_return;
}

std::string AnalyticsService::categorizeErrorMessage(const std::string& text) {
  if (text.empty()) return "unknown";
  const std::string lower = text::lower(text);
  if (containsAnyWord(lower, {"auth", "credential"})) return "auth";
  if (containsAnyWord(lower, {"tap", "adapter"})) return "tap";
  if (containsAnyWord(lower, {"timeout", "timed out"})) return "timeout";
  if (containsAnyWord(lower, {"config", "stale"})) return "stale_config";
  if (containsAnyWord(lower, {"cancel"})) return "cancelled";
  return "other";
}

std::string AnalyticsService::categorizeAuthError(const std::optional<std::string>& message,
                                                  const std::optional<std::string>& code) {
  const std::string c = code ? text::lower(text::trim(*code)) : std::string();
  if (!c.empty()) {
    if (containsAnyWord(c, {"invalid", "credential"})) return "invalid_credentials";
    if (containsAnyWord(c, {"network", "timeout"})) return "network";
    if (containsAnyWord(c, {"rate", "429"})) return "rate_limited";
    if (containsAnyWord(c, {"verify", "unverified"})) return "email_unverified";
    if (containsAnyWord(c, {"cancel"})) return "cancelled";
    if (containsAnyWord(c, {"session"})) return "session";
    if (containsAnyWord(c, {"forbidden", "403"})) return "forbidden";
    if (containsAnyWord(c, {"server", "500"})) return "server";
  }
  if (!message || message->empty()) return "unknown";
  const std::string m = text::lower(*message);
  if (containsAnyWord(m, {"password", "credential", "invalid", "incorrect"})) return "invalid_credentials";
  if (containsAnyWord(m, {"network", "socket", "timeout", "connection"})) return "network";
  if (containsAnyWord(m, {"verif"})) return "email_unverified";
  if (containsAnyWord(m, {"session"})) return "session";
  if (containsAnyWord(m, {"rate", "too many"})) return "rate_limited";
  if (containsAnyWord(m, {"cancel"})) return "cancelled";
  return "other";
}

std::string AnalyticsService::supportInboxBucket(int ticketCount) {
  if (ticketCount <= 0) return "0";
  if (ticketCount <= 2) return "1_2";
  if (ticketCount <= 5) return "3_5";
  if (ticketCount <= 10) return "6_10";
  return "11_plus";
}

}  // namespace nelvo
