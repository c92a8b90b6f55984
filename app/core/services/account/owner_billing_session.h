#pragma once
// The owner session: a token the service hands out with the tunnel session of
// the account's primary VPN profile. It stands in for the account token on
// account-scoped calls, is slid forward by the service's
// "x-owner-session-expires-in" header and renewed by a new tunnel
// authentication when the service refuses it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/http/sanctum_api_client.h"
#include "core/models/vpn_auth_result.h"
#include "core/models/vpn_profile_context.h"
#include "core/models/wall_time.h"
#include "core/services/account/owner_session_account.h"

namespace nelvo {

class SecureCredentialStore;
class UserModeStore;

class OwnerBillingSession : public OwnerSessionAccount {
 public:
  // The stored-credential tunnel authentication of the connection layer,
  // which renews the owner session through the profile context it applies.
  using StoredCredentialAuthenticator = std::function<platform::Task<VpnAuthResult>()>;

  static constexpr std::int64_t kDefaultTtlSeconds = 86400;

  // The session is kept in `store`; the profile's kind sets `modes`.
  OwnerBillingSession(std::shared_ptr<AccountTokenSource> account, SecureCredentialStore& store,
                      UserModeStore& modes);

  struct Dependencies {
    // The renewal path.
    StoredCredentialAuthenticator storedCredentialAuthenticator;
  };
  // Connected by the composition root.
  static const Dependencies& dependencies();

  platform::Task<void> initialize() override;
  bool isAuthenticated() const override;
  bool hasValidOwnerSession() const override;
  bool isUsingOwnerSessionBearer() const override;
  std::optional<std::string> billingBearerToken() const override;
  platform::Task<void> applyOwnerSessionSlideFromHeaders(platform::HttpHeaders headers) override;
  platform::Task<bool> refreshOwnerSessionViaVpnAuth() override;

  platform::Task<void> applyVpnProfileContext(VpnProfileContext context);
  platform::Task<void> clearOwnerSession();
  // Forgets the session held in memory; the store is left to the caller
  // (a sign-in of another account removes it in its own write).
  void forgetHeldSession();
  // Reads token, end and primary flag from the store; clears them when the
  // session is not valid.
  platform::Task<void> load();

  const std::optional<std::string>& ownerToken() const { return token_; }
  const std::optional<WallTime>& ownerExpiresAt() const { return expiresAt_; }
  const std::optional<bool>& isPrimary() const { return primary_; }

 private:
  std::shared_ptr<AccountTokenSource> account_;
  SecureCredentialStore& store_;
  UserModeStore& modes_;
  std::optional<std::string> token_;
  std::optional<WallTime> expiresAt_;
  std::optional<bool> primary_;
};

}  // namespace nelvo
