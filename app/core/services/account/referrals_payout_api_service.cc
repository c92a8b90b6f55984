/*
 * Sends the payout calls and reads their answers. _request is the shared gate: it turns a missing
 * token, a refusal or an undecodable body into exceptions and otherwise returns the status with
 * the parsed object. The public calls then look for their content in that object. When a payout
 * request or an onboarding link is absent from a 2xx answer, they throw with the kept status, so
 * the caller can tell this from a request that was never sent.
 */
#include "core/services/account/referrals_payout_api_service.h"

#include "platform/io/json_read.h"

namespace nelvo {

using nlohmann::json;
using platform::Task;

namespace {

constexpr const char* kPayoutsPath = "/referrals/payouts";
constexpr const char* kStripeConnectPath = "/referrals/payouts/stripe-connect";
constexpr const char* kPayoutFailure = "Payout request failed";

// A value that is not text counts as absent and is not converted.
std::optional<std::string> payoutTextMember(const json& object, const std::string& key) {
  const json& value = ModelJson::member(object, key);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::string> payoutErrorCode(const json& body) {
  // "error" is read only when "error_code" is missing or not text.
  auto code = payoutTextMember(body, "error_code");
  if (!code) code = payoutTextMember(body, "error");
  return code;
}

}  // namespace

ReferralsPayoutApiService::ReferralsPayoutApiService(std::shared_ptr<AccountTokenSource> account,
                                                     std::optional<std::string> baseUrl,
                                                     std::shared_ptr<platform::HttpClient> http,
                                                     std::optional<platform::Millis> timeout)
    // The payout calls carry the bearer-only set, without "X-Client".
    : session_(std::move(account), std::move(baseUrl), std::move(http), timeout, ApiHeaderSet::bearerOnly) {}

ReferralsPayoutApiException ReferralsPayoutApiService::_parseError(const platform::HttpResponse& response) {
  const int status = response.status;
  auto body = platform::parseJson(response.body);
  const json& message = body ? ModelJson::member(*body, "message") : json::object();
  // An absent message is accepted and replaced by the fallback text. A message that is neither
  // null nor text makes the answer unreadable, leaving just the status to report.
  const bool readable = body && body->is_object() && (message.is_null() || message.is_string());
  if (!readable)
    return ReferralsPayoutApiException(std::string(kPayoutFailure) + " (HTTP " + std::to_string(status) + ")",
                                       std::nullopt, std::nullopt, status);
  std::optional<std::int64_t> retryAfter;
  const json& retryValue = ModelJson::member(*body, "retry_after_seconds");
  if (retryValue.is_number_integer())
    retryAfter = ModelJson::strictInt(retryValue);
  else if (retryValue.is_string())
    retryAfter = ModelJson::parseDecimal(retryValue.get<std::string>());
  // The header steps in whenever the body gave no number, including when its text did not parse.
  // With an unparsable body text and a header of 30, the result is 30.
  if (!retryAfter)
    if (auto header = response.trimmedHeader("Retry-After")) retryAfter = ModelJson::parseDecimal(*header);
  ReferralsPayoutApiException refused(message.is_string() ? message.get<std::string>() : kPayoutFailure,
                                      payoutErrorCode(*body), retryAfter, status);
  refused.withValidationErrors(UserFacingErrors::validationErrorsFromJson(ModelJson::member(*body, "errors")));
  return refused;
}

Task<ReferralsPayoutApiService::Answer> ReferralsPayoutApiService::_request(std::string method, std::string path, std::optional<std::string> body) {
  std::optional<ApiResponse> sent = co_await session_.send(method, path, body);
  // No status is passed, so status() is empty and shows that nothing was sent.
  if (!sent) throw ReferralsPayoutApiException("Sign in required", std::string("not_authenticated"));
  const ApiResponse& response = *sent;
  if (!response.answered) throw PayoutModelFormatError("no answer");
  // Refusals are handled before decoding, so an error page that is not JSON still becomes a payout
  // exception with its HTTP status and not a format error.
  if (!response.http.ok()) throw _parseError(response.http);
  auto decoded = platform::parseJson(response.http.body);
  if (!decoded || !decoded->is_object()) throw PayoutModelFormatError("the answer is not a JSON object");
  Answer out;
  // The status travels with the body because callers may still have to throw over a 2xx answer
  // that lacks its content.
  out.status = response.http.status;
  out.body = std::move(*decoded);
  co_return out;
}

Task<PayoutsOverview> ReferralsPayoutApiService::getPayouts() {
  std::string method = "GET";
  std::string path = kPayoutsPath;
  Answer answer = co_await _request(method, path, std::nullopt);
  const json& body = answer.body;
  const json& data = ModelJson::member(body, "data");
  if (!data.is_null() && !data.is_object()) throw PayoutModelFormatError("\"data\" is not an object");
  // Without a "data" object the body itself is read as the overview.
  PayoutsOverview overview = PayoutsOverview::fromJson(data.is_object() ? data : body);
  co_return overview;
}

Task<PayoutRequest> ReferralsPayoutApiService::requestPayout(std::int64_t amountMinor, std::string notes) {
  nlohmann::ordered_json payload;
  payload["amount_minor"] = amountMinor;
  const std::string trimmed = ModelJson::trim(notes);
  // Leaving the key out keeps blank notes from being sent as an empty string.
  if (!trimmed.empty()) payload["notes"] = trimmed;
  std::optional<std::string> text = payload.dump();
  std::string method = "POST";
  std::string path = kPayoutsPath;
  Answer answer = co_await _request(method, path, text);
  const json& body = answer.body;
  const json& data = ModelJson::member(body, "data");
  const json& request = ModelJson::member(data, "request");
  const json* source = request.is_object() ? &request : nullptr;
  // The payout is looked for in "data.request" first, then in "data" itself. {"data":{"id":7}} is
  // accepted by the second rule, while {"data":{}} has neither key and ends in the exception
  // below.
  if (!source && data.is_object() && (data.contains("id") || data.contains("amount_minor"))) source = &data;
  if (source) {
    PayoutRequest created = PayoutRequest::fromJson(*source);
    co_return created;
  }
  // The status goes with it: a payout may exist behind an answer that says nothing.
  throw ReferralsPayoutApiException(payoutTextMember(body, "message").value_or(kPayoutFailure), std::nullopt,
                                    std::nullopt, answer.status);
}

Task<std::string> ReferralsPayoutApiService::createStripeConnectUrl() {
  // There is nothing to tell the service, but the POST still carries an empty JSON object as its
  // body.
  std::optional<std::string> text = std::string("{}");
  std::string method = "POST";
  std::string path = kStripeConnectPath;
  Answer answer = co_await _request(method, path, text);
  const json& body = answer.body;
  const json& url = ModelJson::member(ModelJson::member(body, "data"), "url");
  if (url.is_string()) {
    std::string trimmed = ModelJson::trim(url.get<std::string>());
    // An address of nothing but whitespace counts as missing and falls through to the exception.
    if (!trimmed.empty()) co_return trimmed;
  }
  // The body's own message and code are kept even though the status is 2xx, since they may say why
  // no link was given.
  throw ReferralsPayoutApiException(payoutTextMember(body, "message").value_or("Stripe Connect URL missing"),
                                    payoutErrorCode(body), std::nullopt, answer.status);
}

}  // namespace nelvo
