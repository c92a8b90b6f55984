#pragma once
// Account-scoped REST calls: adds the account's bearer token, and sends
// nothing at all when no account is signed in.
#include <memory>
#include <optional>
#include <string>

#include "core/http/nelvo_api_headers.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

// What the account-token client needs of the account service.
class AccountTokenSource {
 public:
  virtual ~AccountTokenSource() = default;
  virtual std::optional<std::string> currentToken() const = 0;
  // Loads the stored session; errors are the caller's to ignore.
  virtual platform::Task<void> initialize() = 0;
};

// The one process-wide HTTP client of the account clients.
class NelvoHttpClient {
 public:
  static platform::HttpClient& shared() { return platform::HttpClient::shared(); }
};

platform::HttpHeaders toHttpHeaders(const HeaderMap& headers);

class SanctumApiClient {
 public:
  SanctumApiClient(std::shared_ptr<AccountTokenSource> account, std::shared_ptr<platform::HttpClient> http);

  platform::Task<std::optional<platform::HttpResponse>> get(std::string uri);
  platform::Task<std::optional<platform::HttpResponse>> post(std::string uri, std::string body);
  platform::Task<std::optional<platform::HttpResponse>> patch(std::string uri, std::string body);
  platform::Task<std::optional<platform::HttpResponse>> del(std::string uri, std::optional<std::string> body = std::nullopt);

 private:
  platform::Task<std::optional<std::string>> sanctumToken();
  platform::Task<std::optional<platform::HttpResponse>> sendWith(std::string method, std::string uri,
                                                                 std::optional<std::string> body, bool withJsonBody);
  std::shared_ptr<AccountTokenSource> account_;
  std::shared_ptr<platform::HttpClient> http_;
};

}  // namespace nelvo
