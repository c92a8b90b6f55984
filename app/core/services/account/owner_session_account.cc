#include "core/services/account/owner_session_account.h"

namespace nelvo {
// current() is answered by the composition root (app_services.cc).

}  // namespace nelvo
