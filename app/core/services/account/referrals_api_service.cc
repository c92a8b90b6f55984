/*
 * Maps the referral calls onto HTTP requests and their answers onto models or
 * ReferralsApiException. A public call builds its method, path and JSON text, then awaits
 * _request, which sends through session_ and hands back nothing but a 2xx answer. Refusals leave
 * through _parseError, so the public calls read success bodies only. The toggle goes one step
 * further and compares the returned item with the state that was asked for.
 */
#include "core/services/account/referrals_api_service.h"

#include "platform/io/json_read.h"

namespace nelvo {

using nlohmann::json;
using platform::Task;

namespace {

constexpr const char* kReferralsPath = "/referrals";
constexpr const char* kReferralCodesPath = "/referrals/codes";
constexpr const char* kReferralsFailure = "Referrals request failed";

// The body's own value wins over the header. Once "retry_after_seconds" is present and not null,
// the header is not consulted, even if that value does not parse as a number.
std::optional<std::int64_t> referralRetryAfter(const json& body, const platform::HttpResponse& response) {
  const json& value = ModelJson::member(body, "retry_after_seconds");
  if (value.is_number_integer()) return ModelJson::strictInt(value);
  if (!value.is_null()) return ModelJson::parseDecimal(ModelJson::textForm(value));
  // An HTTP date is no count of seconds and reads as absent.
  if (auto header = response.trimmedHeader("Retry-After")) return ModelJson::parseDecimal(*header);
  return std::nullopt;
}

// The item object of a toggle answer: "data" itself or its "item".
const json* referralItemObject(const json& data) {
  // Either key is enough to recognise an item. The pointer returned below refers into `data`, so
  // the parsed body has to outlive its use.
  auto holdsItem = [](const json& v) { return v.is_object() && (v.contains("id") || v.contains("code")); };
  if (holdsItem(data)) return &data;
  const json& item = ModelJson::member(data, "item");
  if (holdsItem(item)) return &item;
  return nullptr;
}

}  // namespace

ReferralsApiService::ReferralsApiService(std::shared_ptr<AccountTokenSource> account,
                                         std::optional<std::string> baseUrl,
                                         std::shared_ptr<platform::HttpClient> http,
                                         std::optional<platform::Millis> timeout)
    : session_(std::move(account), std::move(baseUrl), std::move(http), timeout, ApiHeaderSet::standard) {}

ReferralsApiException ReferralsApiService::_parseError(const platform::HttpResponse& response) {
  const int status = response.status;
  auto body = platform::parseJson(response.body);
  // Joining a reference and a temporary in one conditional yields a copy, and binding it here
  // keeps that copy alive to the end of the function.
  const json& message = body ? ModelJson::member(*body, "message") : json::object();
  // A missing message is still readable and gets the fallback text. A message of another type,
  // such as a number, makes the whole body unreadable, and its code, limit and wait are dropped
  // with it.
  const bool readable = body && body->is_object() && (message.is_null() || message.is_string());
  if (!readable)
    return ReferralsApiException(std::string(kReferralsFailure) + " (HTTP " + std::to_string(status) + ")", status);
  std::optional<std::int64_t> limit;
  const json& data = ModelJson::member(*body, "data");
  if (data.is_object()) limit = ReferralJson::integer(ModelJson::member(data, "limit"));
  std::optional<std::string> code = ModelJson::textOf(*body, "error_code");
  if (!code) code = ModelJson::textOf(*body, "error");
  // The last argument records whether the text came from the body, so serviceMessage() stays empty
  // when the fallback text stands in.
  return ReferralsApiException(message.is_string() ? message.get<std::string>() : kReferralsFailure, status,
                               std::move(code), limit, referralRetryAfter(*body, response), message.is_string());
}

std::optional<ReferralCodeItem> ReferralsApiService::_parseToggleResponse(const platform::HttpResponse& response,
                                                                          bool isActive) {
  auto body = platform::parseJson(response.body);
  if (!body || !body->is_object()) return std::nullopt;
  const json* source = referralItemObject(ModelJson::member(*body, "data"));
  if (!source) return std::nullopt;
  ReferralCodeItem item = ReferralCodeItem::fromJson(*source);
  // A 2xx status alone does not prove the change. Asked for false and answered with an active
  // item, this throws with the answer's status, for example 200, and the kStateMismatch code.
  if (item.isActive != isActive)
    throw ReferralsApiException("Referral code state did not update", response.status, std::string(kStateMismatch));
  return item;
}

// The parameters are taken by value so that the coroutine owns them while it is suspended.
Task<platform::HttpResponse> ReferralsApiService::_request(std::string method, std::string path,
                                                           std::optional<std::string> body) {
  std::optional<ApiResponse> sent = co_await session_.send(method, path, body);
  // This 401 is made up here: no token means no request. The code "not_authenticated" tells it
  // apart from a refusal by the service.
  if (!sent) throw ReferralsApiException("Sign in required", 401, std::string("not_authenticated"));
  if (!sent->http.ok()) throw _parseError(sent->http);
  co_return sent->http;
}

Task<ReferralsOverview> ReferralsApiService::getReferrals() {
  std::string method = "GET";
  std::string path = kReferralsPath;
  platform::HttpResponse response = co_await _request(method, path, std::nullopt);
  auto body = platform::parseJson(response.body);
  if (!body || !body->is_object()) throw ReferralModelFormatError("the answer is not a JSON object");
  const json& data = ModelJson::member(*body, "data");
  if (!data.is_null() && !data.is_object()) throw ReferralModelFormatError("\"data\" is not an object");
  // The overview may sit under "data" or be the body itself. A "data" of another type was refused
  // above rather than read as an empty overview.
  ReferralsOverview overview = ReferralsOverview::fromJson(data.is_object() ? data : *body);
  co_return overview;
}

Task<void> ReferralsApiService::createReferralCode(std::string code) {
  nlohmann::ordered_json payload;
  payload["code"] = ModelJson::trim(code);
  std::optional<std::string> text = payload.dump();
  std::string method = "POST";
  std::string path = kReferralCodesPath;
  // The answer is dropped, but a refusal still throws from _request.
  co_await _request(method, path, text);
}

Task<std::optional<ReferralCodeItem>> ReferralsApiService::toggleReferralCode(std::int64_t id, bool isActive) {
  nlohmann::ordered_json payload;
  payload["is_active"] = isActive;
  std::optional<std::string> text = payload.dump();
  std::string method = "PATCH";
  // An id of 42 gives "/referrals/codes/42".
  std::string path = std::string(kReferralCodesPath) + "/" + std::to_string(id);
  platform::HttpResponse response = co_await _request(method, path, text);
  std::optional<ReferralCodeItem> item = _parseToggleResponse(response, isActive);
  co_return item;
}

}  // namespace nelvo
