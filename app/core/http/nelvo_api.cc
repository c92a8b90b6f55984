/*
 * Turns a call description into an HTTP request, sends it, and reports the outcome as one response
 * value. Sending builds the URL and headers, run performs the exchange with or without retries,
 * and decode reads the envelope and decides whether the answer is a failure. Standard exceptions
 * from the exchange end up in the response, not at the awaiting caller, who can raise them again
 * with rethrowIfUnanswered. The observer for refused tokens is shared by all instances.
 */
#include "core/http/nelvo_api.h"

#include "core/constants/app_constants.h"
#include "core/utils/app_logger.h"
#include "platform/async/errors.h"

namespace nelvo {

using nlohmann::json;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::Task;

namespace {

std::string stripUrlTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::optional<std::string> apiTextMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A static null lets member() return a reference even when there is nothing to refer to.
const json& nullJson() {
  static const json value;
  return value;
}

NelvoApi::RefusedBearerObserver& refusedBearerObserver() {
  static NelvoApi::RefusedBearerObserver observer;
  return observer;
}

void tellRefusedBearer(const std::string& bearer) {
  // Calls a copy, so an observer that replaces the registered one does not destroy the function
  // being run.
  const NelvoApi::RefusedBearerObserver observer = refusedBearerObserver();
  if (!observer) return;
  try {
    observer(bearer);
  } catch (const std::exception& e) {
    // A failing observer is only logged; the answer that triggered it must still reach the caller.
    AppLogger::warning(std::string("Refused-token observer failed: ") + e.what(), "network");
  }
}

}  // namespace

ApiCall::ApiCall(std::string m, std::string p) : method(std::move(m)), path(std::move(p)) {}

ApiCall& ApiCall::jsonBody(const nlohmann::ordered_json& value) {
  body = value.dump();
  return *this;
}

ApiCall& ApiCall::jsonBody(const nlohmann::json& value) {
  body = value.dump();
  return *this;
}

ApiCall& ApiCall::withBearer(std::string token) {
  bearer = std::move(token);
  return *this;
}

ApiCall& ApiCall::withQuery(std::string name, std::string value) {
  query.emplace_back(std::move(name), std::move(value));
  return *this;
}

ApiCall& ApiCall::withHeader(const std::string& name, const std::string& value) {
  extraHeaders.set(name, value);
  return *this;
}

// True only for a boolean true: a missing member, "true" as text or 1 all give false. Code that
// looks for a refusal must therefore also check that the member is a boolean.
bool ApiResponse::successFlag() const {
  const nlohmann::json& v = member("success");
  return v.is_boolean() && v.get<bool>();
}

// Gives JSON null for a missing key and for an answer that is not an object, so callers can test
// the type without checking presence first. The reference points into this response and must not
// outlive it.
const nlohmann::json& ApiResponse::member(const std::string& key) const {
  if (!isObject()) return nullJson();
  auto it = json->find(key);
  return it == json->end() ? nullJson() : *it;
}

void ApiResponse::rethrowIfUnanswered() const {
  if (!answered && thrown) std::rethrow_exception(thrown);
}

NelvoApi::NelvoApi() = default;

void NelvoApi::setRefusedBearerObserver(RefusedBearerObserver observer) {
  refusedBearerObserver() = std::move(observer);
}

NelvoApi::NelvoApi(std::optional<std::string> baseUrl, std::shared_ptr<platform::HttpClient> http)
    : baseUrl_(baseUrl ? std::optional<std::string>(stripUrlTrailingSlashes(*baseUrl)) : std::nullopt),
      http_(std::move(http)) {}

std::string NelvoApi::urlOf(const ApiCall& call) const {
  // The base is read for each call when none was given, so a changed default applies to the next
  // request. A given base has lost its trailing slashes, so the path must bring its own.
  std::string url = (baseUrl_ ? *baseUrl_ : AppConstants::apiBaseUrl()) + call.path;
  // A path that already has a query is extended: "/a?x=1" with y=2 becomes "/a?x=1&y=2".
  char separator = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : call.query) {
    url += separator;
    url += platform::HttpClient::percentEncode(name) + "=" + platform::HttpClient::percentEncode(value);
    separator = '&';
  }
  return url;
}

HeaderMap NelvoApi::headersOf(const ApiCall& call) {
  // A call can declare a JSON body without carrying one; the content type is then still announced.
  const bool withBody = call.body.has_value() || call.declareJsonBody;
  HeaderMap h;
  switch (call.headers) {
    case ApiHeaderSet::standard:
      h = call.bearer ? NelvoApiHeaders::bearer(*call.bearer, withBody)
                      : (withBody ? NelvoApiHeaders::jsonWithBody() : NelvoApiHeaders::json());
      break;
    case ApiHeaderSet::bearerOnly:
      h = NelvoApiHeaders::bearerOnly(call.bearer.value_or(""), withBody);
      break;
    case ApiHeaderSet::tunnel:
      if (call.bearer) h.set("Authorization", "Bearer " + *call.bearer);
      if (withBody) h.set("Content-Type", "application/json");
      h.set("Accept", "application/json");
      break;
    case ApiHeaderSet::acceptOnly:
      h.set("Accept", "application/json");
      if (call.bearer) h.set("Authorization", "Bearer " + *call.bearer);
      break;
    case ApiHeaderSet::none:
      break;
  }
  // Applied last, after the chosen set, and even when that set is none.
  for (const auto& [name, value] : call.extraHeaders.entries()) h.set(name, value);
  return h;
}

ApiResponse NelvoApi::decode(HttpResponse response) {
  ApiResponse out;
  out.answered = true;
  out.http = std::move(response);
  if (!out.http.body.empty()) {
    // Parsing without exceptions gives a discarded value for bad text, and json then stays empty,
    // which the checks below rely on.
    json parsed = json::parse(out.http.body, nullptr, false);
    if (!parsed.is_discarded()) out.json = std::move(parsed);
  }
  std::optional<std::string> message, code;
  std::optional<ValidationErrors> errors;
  if (out.isObject()) {
    message = apiTextMember(*out.json, "message");
    code = apiTextMember(*out.json, "error_code");
    // "error" counts only when "error_code" is missing or not a string.
    if (!code) code = apiTextMember(*out.json, "error");
    errors = UserFacingErrors::validationErrorsFromJson(out.member("errors"));
  }
  const int status = out.http.status;
  // The order matters: a failed status wins over an unreadable body, so a 502 with an HTML page is
  // an HTTP failure, not a malformed answer. An empty 2xx body is a success.
  if (!out.http.ok()) {
    out.error = ApiError::fromAnswer(status, code, message, errors);
  } else if (!out.http.body.empty() && !out.json) {
    ApiError e = ApiError::connectionFailed(ApiErrorKind::malformed, "answer is not JSON");
    // connectionFailed leaves the status empty, but here an answer did arrive.
    e.httpStatus = status;
    out.error = std::move(e);
  } else if (out.member("success").is_boolean() && !out.successFlag()) {
    out.error = ApiError::fromAnswer(status, code, message, errors);
  }
  return out;
}

Task<ApiResponse> NelvoApi::call(ApiCall call) {
  static const NelvoApi defaults;
  return defaults.send(std::move(call));
}

// Not a coroutine itself: the URL and headers are fixed when it is called, and run gets what it
// needs by value, so nothing of this object is read after suspension.
Task<ApiResponse> NelvoApi::send(ApiCall call) const {
  HttpRequest request;
  request.method = call.method;
  request.url = urlOf(call);
  const HeaderMap headers = headersOf(call);
  for (const auto& [name, value] : headers.entries()) request.headers.emplace_back(name, value);
  if (call.body) {
    request.body = *call.body;
    request.contentType = "application/json";
  }
  request.timeout = call.timeout;
  // The shared client is not owned here, hence the deleter that does nothing.
  auto http = http_ ? http_ : std::shared_ptr<platform::HttpClient>(&platform::HttpClient::shared(),
                                                                     [](platform::HttpClient*) {});
  std::optional<std::string> bearer;
  // An empty token counts as none, so its 401 is not reported to the observer.
  if (call.bearer && !call.bearer->empty()) bearer = call.bearer;
  return run(std::move(http), std::move(request), call.retry, std::move(call.onRetry), std::move(bearer));
}

Task<ApiResponse> NelvoApi::run(std::shared_ptr<platform::HttpClient> http, HttpRequest request, ApiRetryRule retry,
                                std::function<void(int, int, long long)> onRetry, std::optional<std::string> bearer) {
  ApiResponse failed;
  try {
    HttpResponse response;
    if (retry == ApiRetryRule::none) {
      response = co_await http->send(std::move(request));
    } else {
      ApiRetryOptions options;
      // Rules other than rateLimit still repeat 429 and 5xx answers, but hand transport errors
      // over at once.
      options.retryErrors = retry == ApiRetryRule::rateLimit;
      options.onRetry = std::move(onRetry);
      std::string method = request.method;
      // Each attempt sends a fresh copy, because the request may be needed again.
      auto attempt = [http, request]() { return http->send(request); };
      response = co_await ApiRateLimitRetry::withRetry(attempt, method, std::move(options));
    }
    // Checked after the retries and before decoding, so the observer hears of a 401 once per call,
    // before the caller gets the response.
    if (bearer && response.status == 401) tellRefusedBearer(*bearer);
    co_return decode(std::move(response));
  } catch (const platform::HttpTimeoutError& e) {
    failed.error = ApiError::connectionFailed(ApiErrorKind::timeout, std::string(e.what()));
    failed.thrown = std::current_exception();
  } catch (const platform::CancelledError& e) {
    ApiError error;
    error.kind = ApiErrorKind::cancelled;
    error.message = std::string(e.what());
    failed.error = std::move(error);
    failed.thrown = std::current_exception();
  } catch (const std::exception& e) {
    failed.error = ApiError::connectionFailed(ApiErrorKind::network, std::string(e.what()));
    failed.thrown = std::current_exception();
  }
  co_return failed;
}

}  // namespace nelvo
