#pragma once
// What account-scoped calls need of the account service: its bearer choice
// (account token, else a valid owner session token) and the owner session
// upkeep. The account service implements it; the composition root hands the
// guard, the tunnel service and the sign-in gate a source of the current one.
#include <functional>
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
};

// Yields the account account-scoped calls use at the moment of the call (none
// until the account service is built). A source rather than the account,
// because a test may hand in an account of its own after the services exist.
using OwnerSessionAccountSource = std::function<std::shared_ptr<OwnerSessionAccount>()>;

}  // namespace nelvo
