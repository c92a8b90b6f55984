#pragma once
// What account-scoped calls need of the account service: its bearer choice
// (account token, else a valid owner session token) and the owner session
// upkeep. The account service implements it and registers itself as the
// current one; the guard, the tunnel service and the sign-in gate use it.
#include <memory>
#include <optional>
#include <string>

#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

class OwnerSessionAccount {
 public:
  virtual ~OwnerSessionAccount() = default;
  // Loads the stored account and owner session.
  virtual platform::Task<void> initialize() = 0;
  // An account token is held and not empty.
  virtual bool isAuthenticated() const = 0;
  virtual bool hasValidOwnerSession() const = 0;
  virtual bool isUsingOwnerSessionBearer() const = 0;
  virtual std::optional<std::string> billingBearerToken() const = 0;
  virtual platform::Task<void> applyOwnerSessionSlideFromHeaders(platform::HttpHeaders headers) = 0;
  virtual platform::Task<bool> refreshOwnerSessionViaVpnAuth() = 0;

  // The process-wide account (none until the account service is built).
  static std::shared_ptr<OwnerSessionAccount> current();
};

}  // namespace nelvo
