/*
 * Holds the owner session in memory beside its stored copy and chooses between it and the account
 * token as bearer. A profile context sets or clears the session, response headers move its end,
 * and a renewal runs the tunnel authentication with stored credentials. Loading fills the memory
 * from the store and clears both when no valid session results.
 */
#include "core/services/account/owner_billing_session.h"

#include "core/services/account/account_owner_api_guard.h"
#include "core/services/account/app_session_identity.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/user_mode_store.h"

namespace nelvo {
OwnerBillingSession::OwnerBillingSession(std::shared_ptr<AccountTokenSource> account, SecureCredentialStore& store,
                                         UserModeStore& modes)
    : account_(std::move(account)), store_(store), modes_(modes) {}

platform::Task<void> OwnerBillingSession::initialize() {
  if (account_) {
    try {
      co_await account_->initialize();
    } catch (...) {
      // A session that cannot be restored leaves the account signed out (isAuthenticated).
    }
  }
  // Runs even when the account could not be restored, because the owner session can serve as
  // bearer on its own.
  co_await load();
}

bool OwnerBillingSession::isAuthenticated() const {
  if (!account_) return false;
  auto token = account_->currentToken();
  return token && !token->empty();
}

bool OwnerBillingSession::hasValidOwnerSession() const {
  if (!token_ || token_->empty()) return false;
  // A token without an end counts as valid; one with an end stops being valid at that very
  // instant.
  return !expiresAt_ || WallTimes::now() < *expiresAt_;
}

bool OwnerBillingSession::isUsingOwnerSessionBearer() const { return !isAuthenticated() && hasValidOwnerSession(); }

std::optional<std::string> OwnerBillingSession::billingBearerToken() const {
  if (account_) {
    auto token = account_->currentToken();
    // The account token wins whenever it is not empty, even while an owner session is valid.
    if (token && !token->empty()) return token;
  }
  if (hasValidOwnerSession()) return token_;
  return std::nullopt;
}

platform::Task<void> OwnerBillingSession::applyVpnProfileContext(VpnProfileContext context) {
  primary_ = context.isPrimary;
  if (context.isSharedProfile()) {
    co_await modes_.setMode(UserMode::shared);
    co_await clearOwnerSession();
    co_return;
  }
  if (!context.isPrimary) {
    co_await clearOwnerSession();
    co_return;
  }
  co_await modes_.setMode(UserMode::owner);
  // A primary profile that brings no token leaves the session already held untouched.
  if (!context.ownerSessionToken || context.ownerSessionToken->empty()) co_return;
  // Without a lifetime from the service the default of 86400 seconds applies, so the session ends
  // 24 hours from now.
  std::int64_t ttl = context.ownerSessionExpiresIn.value_or(kDefaultTtlSeconds);
  WallTime end = WallTimes::now() + std::chrono::seconds(ttl);
  token_ = context.ownerSessionToken;
  expiresAt_ = end;
  co_await store_.saveOwnerSession(*token_, end, context.profileId, context.accountId);
}

platform::Task<void> OwnerBillingSession::applyOwnerSessionSlideFromHeaders(platform::HttpHeaders headers) {
  // Answers to calls made with the account token say nothing about the owner session, so they
  // leave its end alone.
  if (!isUsingOwnerSessionBearer()) co_return;
  auto seconds = AccountOwnerApiGuard::parseOwnerSessionExpiresInHeader(headers);
  if (!seconds || *seconds <= 0) co_return;
  // Counted from now, not added to the old end: 3600 received at 12:00 gives 13:00, even if the
  // old end was 12:50.
  WallTime end = WallTimes::now() + std::chrono::seconds(*seconds);
  expiresAt_ = end;
  co_await store_.saveOwnerSessionExpiresAt(end);
}

platform::Task<bool> OwnerBillingSession::refreshOwnerSessionViaVpnAuth() {
  bool stored = co_await AppSessionIdentity::hasStoredVpnCredentials(store_);
  if (!stored) co_return false;
  VpnAuthResult outcome;
  if (auto authenticator = dependencies().storedCredentialAuthenticator) {
    outcome = co_await authenticator();
  } else {
    outcome.message = "Owner tunnel connect requires account session exchange";
  }
  // Checked before the held session: a token the service refused may still look valid by its local
  // end, and must not pass as renewed after the credentials were rejected.
  if (outcome.failure && outcome.failure->reason == VpnAuthFailureReason::invalidCredentials) co_return false;
  if (hasValidOwnerSession()) co_return true;
  co_return outcome.profileContext && outcome.profileContext->hasOwnerBillingSession();
}

void OwnerBillingSession::forgetHeldSession() {
  token_.reset();
  expiresAt_.reset();
  primary_.reset();
}

platform::Task<void> OwnerBillingSession::clearOwnerSession() {
  // Memory goes first, so the old token is no longer offered as bearer while the store is still
  // being cleared.
  forgetHeldSession();
  co_await store_.clearOwnerSession();
}

platform::Task<void> OwnerBillingSession::load() {
  auto& store = store_;
  token_ = co_await store.getOwnerSessionToken();
  expiresAt_ = co_await store.getOwnerSessionExpiresAt();
  primary_ = co_await store.getIsPrimaryVpnProfile();
  // Validity is judged after token and end are both read; an expired or absent token also empties
  // the stored session.
  if (!hasValidOwnerSession()) co_await clearOwnerSession();
}

}  // namespace nelvo
