/*
 * Sends account API calls under a bearer token. send asks token() first and, only when it gets
 * one, builds the call and passes it to a NelvoApi made for that call alone. The session caches no
 * token itself, so a change in the token source shows at the next call.
 */
#include "core/services/account/account_api_session.h"

namespace nelvo {

using platform::Task;

namespace {

// Strips every trailing slash: "api//" becomes "api", and a text of slashes alone becomes empty.
std::string accountApiBaseWithoutSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

AccountApiSession::AccountApiSession(std::shared_ptr<AccountTokenSource> account, std::optional<std::string> baseUrl,
                                     std::shared_ptr<platform::HttpClient> http,
                                     std::optional<platform::Millis> timeout, ApiHeaderSet headers)
    : account_(std::move(account)),
      baseUrl_(baseUrl ? std::optional<std::string>(accountApiBaseWithoutSlashes(*baseUrl)) : std::nullopt),
      http_(std::move(http)),
      timeout_(timeout),
      headers_(headers) {}

Task<std::optional<std::string>> AccountApiSession::token() {
  std::optional<std::string> token = account_ ? account_->currentToken() : std::nullopt;
  // An empty token counts as missing. The restore is tried once per call and the token read again.
  if ((!token || token->empty()) && account_) {
    try {
      co_await account_->initialize();
    } catch (...) {
      // Without a restored session there is no token, which the caller answers.
    }
    token = account_->currentToken();
  }
  if (token && token->empty()) token.reset();
  co_return token;
}

Task<std::optional<ApiResponse>> AccountApiSession::send(std::string method, std::string path,
                                                         std::optional<std::string> body) {
  std::optional<std::string> bearer = co_await token();
  if (!bearer) co_return std::nullopt;
  ApiCall call(method, path);
  call.headers = headers_;
  call.body = std::move(body);
  call.withBearer(*bearer);
  if (timeout_) call.timeout = *timeout_;
  call.retry = ApiRetryRule::rateLimit;
  NelvoApi api(baseUrl_, http_);
  ApiResponse response = co_await api.send(std::move(call));
  // Throws before the return, so an empty result from send means no token and not a failed
  // connection.
  response.rethrowIfUnanswered();
  co_return response;
}

}  // namespace nelvo
