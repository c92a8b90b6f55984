#include "core/services/account/auth_logout_service.h"

#include <exception>

#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/user_mode_store.h"
#include "core/services/social_auth/social_auth_token_source.h"
#include "core/utils/app_logger.h"
#include "platform/async/attempt.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"

namespace nelvo {

using platform::Millis;
using platform::Task;

namespace {

Task<void> signOutProviders(std::vector<std::shared_ptr<SocialAuthTokenSource>> sources) {
  for (auto& source : sources) {
    try {
      co_await platform::withTimeout(source->signOut(), Millis(3000));
    } catch (...) {
      // Provider sign-out is best effort: the local sign-out already happened.
    }
  }
}

Task<void> clearConfigCache(AuthLogoutService::ConfigCacheLogout hook) {
  try {
    if (hook) co_await platform::withTimeout(hook(), Millis(5000));
  } catch (...) {
    // The config cache is cleared best effort; sign-out does not wait on it.
  }
}

}  // namespace

Task<void> AuthLogoutService::performFullLogout() {
  if (const auto& endLease = dependencies_.endSessionLease) {
    // First: the end needs the account token that the steps below clear.
    Task<void> ending = endLease("logout");
    auto ended = co_await platform::attempt(std::move(ending));
    (void)ended;  // a lease that cannot be ended never keeps the user signed in
  }
  co_await tunnel_.logout();
  co_await account_.logout();
  // A storage failure does not keep the user signed in: every step still
  // runs, and the failure is reported to the caller at the end.
  std::exception_ptr storageFailure;
  try {
    co_await store_.clearAll();
  } catch (const CredentialStoreError& e) {
    storageFailure = std::current_exception();
    AppLogger::warning(std::string("Sign-out could not clear the credential store: ") + e.what(), "auth");
  }
  co_await modes_.clear();
  if (dependencies_.providers) platform::spawn(signOutProviders(dependencies_.providers()));
  platform::spawn(clearConfigCache(dependencies_.configCacheLogout));
  AppLogger::auth("Signed out of account and tunnel");
  if (storageFailure) std::rethrow_exception(storageFailure);
}

}  // namespace nelvo
