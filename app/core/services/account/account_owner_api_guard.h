#pragma once
// Every account-scoped REST call goes through here: it picks the bearer,
// answers a made-up 401 without calling when there is none, slides the owner
// session on success, and renews a refused owner session once and retries
// once.
#include <functional>
#include <optional>
#include <string>

#include "core/services/account/owner_session_account.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

class AccountOwnerApiGuard {
 public:
  // Performs one REST call with the given bearer.
  using RequestFn = std::function<platform::Task<platform::HttpResponse>(std::string bearer)>;

  static platform::Task<platform::HttpResponse> send(std::shared_ptr<OwnerSessionAccount> account, RequestFn request);
  static bool isUnauthenticatedResponseBody(const std::string& body);
  static std::optional<std::int64_t> parseOwnerSessionExpiresInHeader(const platform::HttpHeaders& headers);
  // The answer given when no bearer is held.
  static platform::HttpResponse unauthenticatedResponse();
};

}  // namespace nelvo
