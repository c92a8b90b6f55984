#include "core/services/account/owner_session_account.h"

namespace nelvo {
namespace {
std::shared_ptr<OwnerSessionAccount>& slot() {
  static std::shared_ptr<OwnerSessionAccount> account;
  return account;
}
}  // namespace

std::shared_ptr<OwnerSessionAccount> OwnerSessionAccount::current() { return slot(); }
void OwnerSessionAccount::setCurrent(std::shared_ptr<OwnerSessionAccount> account) { slot() = std::move(account); }

}  // namespace nelvo
