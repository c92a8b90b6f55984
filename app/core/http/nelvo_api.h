#pragma once
// The one REST call layer: every call to the service's API goes through
// here. It owns the request URL (API base URL without trailing slashes, the
// path, the query), the header sets, the retry rule and the reading of the
// answer's envelope ({"success", "data", "message", "error_code" or "error",
// "errors"}). An endpoint is a few typed lines:
//
//   ApiCall call("POST", "/auth/forgot-password");
//   call.jsonBody(body);
//   ApiResponse answer = co_await NelvoApi::call(std::move(call));
//   if (answer.error) ... answer.error->code ...
//
// A call never throws for a missing answer: the response carries an ApiError
// of kind network, timeout or cancelled (and the original exception, for the
// few callers whose contract is to pass it on).
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/http/api_error.h"
#include "core/http/api_rate_limit_retry.h"
#include "core/http/nelvo_api_headers.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

// Which headers a call sends (before its extra headers).
enum class ApiHeaderSet {
  // "X-Client", "User-Agent", "Accept", "Content-Type" with a body,
  // "Authorization" with a bearer.
  standard,
  // "Authorization", "User-Agent", "Accept", "Content-Type" with a body.
  bearerOnly,
  // The tunnel calls: "Authorization" with a bearer, "Content-Type" with a
  // body, "Accept".
  tunnel,
  // "Accept", "Authorization" with a bearer.
  acceptOnly,
  // Nothing of ours: an anonymous request (no client tag, no token).
  none,
};

enum class ApiRetryRule {
  none,
  // Rate limits and server errors (ApiRateLimitRetry), safe for the method.
  rateLimit,
  // Rate limits and server errors only; an error without answer goes to the
  // caller at once.
  answersOnly,
};

struct ApiCall {
  ApiCall(std::string method, std::string path);

  std::string method;
  // Begins with "/", relative to the API base URL.
  std::string path;
  // Appended percent-encoded, in this order.
  std::vector<std::pair<std::string, std::string>> query;
  // JSON text of the body; none sends no body.
  std::optional<std::string> body;
  // The account-scoped calls' token: "Authorization: Bearer <token>".
  std::optional<std::string> bearer;
  ApiHeaderSet headers = ApiHeaderSet::standard;
  // "Content-Type: application/json" even without a body (the account-token
  // client sends its DELETE this way).
  bool declareJsonBody = false;
  // Sent after the header set; replaces a header of the same name.
  HeaderMap extraHeaders;
  platform::Millis timeout{30000};
  ApiRetryRule retry = ApiRetryRule::none;
  // Called before each wait of a retry (status, attempt just made, delay).
  std::function<void(int, int, long long)> onRetry;

  ApiCall& jsonBody(const nlohmann::ordered_json& value);
  ApiCall& jsonBody(const nlohmann::json& value);
  ApiCall& withBearer(std::string token);
  ApiCall& withQuery(std::string name, std::string value);
  ApiCall& withHeader(const std::string& name, const std::string& value);
};

struct ApiResponse {
  // An answer arrived (any status).
  bool answered = false;
  // The answer as received; status 0 when none arrived.
  platform::HttpResponse http;
  // The body decoded, when it is JSON.
  std::optional<nlohmann::json> json;
  // Why the call failed: no answer, a failed status, "success" false, or a
  // 2xx body that is not JSON. Each endpoint still decides what it reports.
  std::optional<ApiError> error;
  // The exception that ended a call without answer.
  std::exception_ptr thrown;

  int status() const { return http.status; }
  // Answered with a 2xx status.
  bool ok() const { return answered && http.ok(); }
  // The body is a JSON object.
  bool isObject() const { return json && json->is_object(); }
  // The envelope's "success" is true.
  bool successFlag() const;
  // A member of the body object; null when absent or the body is no object.
  const nlohmann::json& member(const std::string& key) const;
  const nlohmann::json& data() const { return member("data"); }
  // Throws the exception of a call that got no answer; nothing otherwise.
  void rethrowIfUnanswered() const;
};

class NelvoApi {
 public:
  // Base URL from AppConstants at each call, the process-wide HTTP client.
  NelvoApi();
  // A fixed base URL (trailing slashes removed) and client; none = defaults.
  NelvoApi(std::optional<std::string> baseUrl, std::shared_ptr<platform::HttpClient> http);

  // One call through the default instance.
  static platform::Task<ApiResponse> call(ApiCall call);
  platform::Task<ApiResponse> send(ApiCall call) const;

  std::string urlOf(const ApiCall& call) const;

  // Told of every call made with a bearer that the service answered 401:
  // the one place where a refused account token is noticed. The observer
  // decides whether the bearer is the account token held now. None: nobody.
  using RefusedBearerObserver = std::function<void(const std::string& bearer)>;
  static void setRefusedBearerObserver(RefusedBearerObserver observer);
  static HeaderMap headersOf(const ApiCall& call);
  // Reads an answer's envelope.
  static ApiResponse decode(platform::HttpResponse response);

 private:
  static platform::Task<ApiResponse> run(std::shared_ptr<platform::HttpClient> http, platform::HttpRequest request,
                                         ApiRetryRule retry, std::function<void(int, int, long long)> onRetry,
                                         std::optional<std::string> bearer);
  std::optional<std::string> baseUrl_;
  std::shared_ptr<platform::HttpClient> http_;
};

// Sets a result record's ApiError and the fields it keeps beside it (message,
// error code, validation errors) from that error.
template <class Record>
void fillFromApiError(Record& record, ApiError error) {
  if constexpr (requires { record.message = error.message; }) record.message = error.message;
  if constexpr (requires { record.errorCode = error.code; }) record.errorCode = error.code;
  if constexpr (requires { record.validationErrors = error.validationErrors; })
    record.validationErrors = error.validationErrors;
  record.error = std::move(error);
}

}  // namespace nelvo
