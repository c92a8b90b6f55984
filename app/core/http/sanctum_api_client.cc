/*
 * Sends account requests through NelvoApi with the bearer token of the account source, and gives
 * back no response when no token can be had. The verb methods hand their arguments to sendWith,
 * which first asks sanctumToken for a token and then returns the raw HTTP answer.
 */
#include "core/http/sanctum_api_client.h"

#include "core/http/nelvo_api.h"

namespace nelvo {

platform::HttpHeaders toHttpHeaders(const HeaderMap& headers) {
  platform::HttpHeaders out;
  for (const auto& [n, v] : headers.entries()) out.emplace_back(n, v);
  return out;
}

SanctumApiClient::SanctumApiClient(std::shared_ptr<AccountTokenSource> account,
                                   std::shared_ptr<platform::HttpClient> http)
    : account_(std::move(account)), http_(std::move(http)) {}

platform::Task<std::optional<std::string>> SanctumApiClient::sanctumToken() {
  auto token = account_->currentToken();
  // An empty token counts as none and leads to one attempt at restoring the session.
  if (!token || token->empty()) {
    try {
      co_await account_->initialize();
    } catch (...) {
      // Without a restored session there is no token, which the next line answers.
    }
    // initialize returns no value, so its outcome is read from the source again.
    token = account_->currentToken();
  }
  if (token && !token->empty()) co_return token;
  co_return std::nullopt;
}

platform::Task<std::optional<platform::HttpResponse>> SanctumApiClient::sendWith(std::string method, std::string uri,
                                                                                 std::optional<std::string> body,
                                                                                 bool withJsonBody) {
  auto token = co_await sanctumToken();
  if (!token) co_return std::nullopt;
  // The callers hand over whole URLs (built with AppConstants::apiUrl).
  ApiCall call(std::move(method), std::move(uri));
  call.withBearer(*token);
  call.declareJsonBody = withJsonBody;
  call.body = std::move(body);
  // Giving a base URL keeps the default one from being put in front of the uri.
  NelvoApi api(std::string(), http_);
  ApiResponse answer = co_await api.send(std::move(call));
  // Errors of the HTTP client reach the caller.
  answer.rethrowIfUnanswered();
  // A 4xx or 5xx answer is returned like any other, without a look at answer.error, so an empty
  // result means that there was no token.
  co_return answer.http;
}

platform::Task<std::optional<platform::HttpResponse>> SanctumApiClient::get(std::string uri) {
  return sendWith("GET", std::move(uri), std::nullopt, false);
}
platform::Task<std::optional<platform::HttpResponse>> SanctumApiClient::post(std::string uri, std::string body) {
  return sendWith("POST", std::move(uri), std::move(body), true);
}
platform::Task<std::optional<platform::HttpResponse>> SanctumApiClient::patch(std::string uri, std::string body) {
  return sendWith("PATCH", std::move(uri), std::move(body), true);
}
platform::Task<std::optional<platform::HttpResponse>> SanctumApiClient::del(std::string uri,
                                                                            std::optional<std::string> body) {
  return sendWith("DELETE", std::move(uri), std::move(body), true);
}

}  // namespace nelvo
