#pragma once
// What the referral programme's API services share: the account token
// (restored once from the stored session when missing), the API base, the
// HTTP client, the header set and the shared retry rule. A POST is repeated
// only after a 429 or a connection that never opened.
#include <memory>
#include <optional>
#include <string>

#include "core/http/nelvo_api.h"
#include "core/http/sanctum_api_client.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

class AccountApiSession {
 public:
  // `baseUrl`: the API base URL; none reads the build's base at each call.
  // `http`: none uses the process-wide client. `timeout`: none keeps the
  // client's own limit.
  AccountApiSession(std::shared_ptr<AccountTokenSource> account, std::optional<std::string> baseUrl,
                    std::shared_ptr<platform::HttpClient> http, std::optional<platform::Millis> timeout,
                    ApiHeaderSet headers);

  // The bearer token; none when no account is signed in.
  platform::Task<std::optional<std::string>> token();
  // Sends one call with the token. None when there is no token (nothing is
  // sent); a call that got no answer rethrows the transport's error.
  platform::Task<std::optional<ApiResponse>> send(std::string method, std::string path,
                                                  std::optional<std::string> body);

 private:
  std::shared_ptr<AccountTokenSource> account_;
  std::optional<std::string> baseUrl_;
  std::shared_ptr<platform::HttpClient> http_;
  std::optional<platform::Millis> timeout_;
  ApiHeaderSet headers_;
};

}  // namespace nelvo
