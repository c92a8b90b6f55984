/*
 * The bare co_return makes this empty step a coroutine that callers can await.
 */
#include "core/services/auth/owner_login_completion.h"

namespace nelvo {

platform::Task<void> OwnerLoginCompletion::afterDashboardSignIn() { co_return; }

}  // namespace nelvo
