/*
 * Fetches the active promo campaign and reports dismissals, both along the same path. An ApiCall
 * is built, promoRequest() wraps it in a function that takes a bearer, and AccountOwnerApiGuard
 * gets that function together with the account. A call that got no answer travels up as an
 * exception and is logged in the public method; an HTTP error status comes back as an ordinary
 * answer and is not logged here.
 */
#include "core/services/notifications/in_app_promo_api_service.h"

#include "core/http/nelvo_api.h"
#include "core/services/account/account_owner_api_guard.h"
#include "core/services/account/owner_session_account.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"

namespace nelvo {

using platform::Task;

namespace {

struct PromoEndpoint {
  std::optional<std::string> baseUrl;
  std::shared_ptr<platform::HttpClient> http;
};

// The guard works on plain answers; a call that got none throws here and the
// caller logs it.
Task<platform::HttpResponse> sendPromoCall(PromoEndpoint endpoint, ApiCall call, std::string bearer) {
  // All parameters are taken by value because the coroutine can still be suspended when the
  // caller's variables are gone.
  call.withBearer(std::move(bearer));
  NelvoApi api(endpoint.baseUrl, endpoint.http);
  ApiResponse response = co_await api.send(std::move(call));
  response.rethrowIfUnanswered();
  co_return response.http;
}

// The returned function owns copies of the endpoint and the call and hands fresh copies to each
// run, so a second run with another bearer starts from the same unsent call.
AccountOwnerApiGuard::RequestFn promoRequest(PromoEndpoint endpoint, ApiCall call) {
  return [endpoint, call](std::string bearer) { return sendPromoCall(endpoint, call, std::move(bearer)); };
}

}  // namespace

InAppPromoApiService::InAppPromoApiService(std::shared_ptr<OwnerSessionAccount> account,
                                           std::optional<std::string> baseUrl,
                                           std::shared_ptr<platform::HttpClient> http)
    : account_(std::move(account)), baseUrl_(std::move(baseUrl)), http_(std::move(http)) {}

Task<std::optional<InAppPromoCampaign>> InAppPromoApiService::fetchActive(std::string trigger) {
  std::optional<InAppPromoCampaign> found;
  try {
    ApiCall call("GET", kActivePath);
    call.withQuery("trigger", trigger);
    auto request = promoRequest(PromoEndpoint{baseUrl_, http_}, std::move(call));
    platform::HttpResponse answer = co_await AccountOwnerApiGuard::send(account_, std::move(request));
    if (answer.ok()) {
      ApiResponse decoded = NelvoApi::decode(std::move(answer));
      const nlohmann::json& data = decoded.data();
      // The order of these tests matters: on a const json object, operator[] with a missing key is
      // undefined, so contains() must come before the lookup.
      if (data.is_object() && data.contains("promo") && data["promo"].is_object()) {
        InAppPromoCampaign campaign = InAppPromoCampaign::fromJson(data["promo"]);
        // A campaign that decodes but is not valid counts as no campaign.
        if (campaign.isValid()) found = std::move(campaign);
      }
    }
  } catch (...) {
    AppLogger::warning("In-app promo fetch error: " + errorText(std::current_exception()), "promo");
  }
  co_return found;
}

Task<bool> InAppPromoApiService::dismiss(std::int64_t campaignId) {
  bool accepted = false;
  try {
    // Campaign 42 posts to "/promos/42/dismiss", with an empty JSON object as the body.
    ApiCall call("POST", "/promos/" + std::to_string(campaignId) + "/dismiss");
    call.body = std::string("{}");
    call.declareJsonBody = true;
    auto request = promoRequest(PromoEndpoint{baseUrl_, http_}, std::move(call));
    platform::HttpResponse answer = co_await AccountOwnerApiGuard::send(account_, std::move(request));
    accepted = answer.ok();
  } catch (...) {
    AppLogger::warning("In-app promo dismiss error: " + errorText(std::current_exception()), "promo");
  }
  co_return accepted;
}

}  // namespace nelvo
