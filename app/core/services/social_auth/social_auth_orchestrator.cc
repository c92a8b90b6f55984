/*
 * Hands a Google id token to the account service and wraps its answer; the path plan is accepted
 * but does not affect the call.
 */
#include "core/services/social_auth/social_auth_orchestrator.h"

#include "platform/io/json_read.h"
#include "core/services/account/account_auth_service.h"

namespace nelvo {

SocialAuthPathPlan SocialAuthPathPolicy::plan(const std::optional<std::string>&) { return {}; }

bool SocialAuthPathPolicy::isPasswordCollisionConflict(const std::optional<std::string>& errorCode) {
  if (!errorCode) return false;
  // " Account_Exists_Use_Password " matches too; a missing code does not.
  return ModelJson::lower(ModelJson::trim(*errorCode)) == "account_exists_use_password";
}

platform::Task<SocialAuthOrchestrationResult> SocialAuthOrchestrator::authenticate(
    std::string idToken, SocialAuthPathPlan, std::optional<std::string> vpnUsername) {
  SocialAuthOrchestrationResult out;
  out.result = co_await backend_.service().signInWithSocial(std::move(idToken), std::move(vpnUsername));
  co_return out;
}

}  // namespace nelvo
