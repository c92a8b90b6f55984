#pragma once
// Ends the signed-in session once the service has refused the account token.
//
// The REST layer reports every 401 answered to a call that carried a bearer
// (NelvoApi::setRefusedBearerObserver); only a bearer equal to the account
// token held now counts, so a late answer to an old token, the owner
// session's bearer or the revocation request of a sign-out change nothing.
// The end then runs once, whatever number of calls were refused together:
//   1. the sign-in is cleared: the session's secrets and the account's
//      in-memory state (account data stays, keyed by the account's id);
//   2. the sign-in page is shown alone, with the line that the session ended;
//   3. the tunnel is taken down the ordinary way when it is up, while the
//      sign-in page is already on screen.
// The end starts in the next loop turn, never inside the call that noticed
// the refusal.
#include <functional>
#include <optional>
#include <string>

#include "platform/async/task.h"
#include "platform/ui/alive_token.h"

namespace nelvo {

class AccountSessionEnd {
 public:
  struct Dependencies {
    // The account token held now; none when no account is signed in.
    std::function<std::optional<std::string>()> currentToken;
    // Clears the sign-in; a failure is logged and the end goes on.
    std::function<platform::Task<void>()> clearSignIn;
    // Shows the sign-in page alone, with the line that the session ended.
    std::function<void()> showSignIn;
    // Takes the tunnel down when it is up; not awaited by the end.
    std::function<platform::Task<void>()> takeTunnelDown;
  };

  explicit AccountSessionEnd(Dependencies dependencies);
  ~AccountSessionEnd();
  AccountSessionEnd(const AccountSessionEnd&) = delete;
  AccountSessionEnd& operator=(const AccountSessionEnd&) = delete;

  // A call made with `bearer` was answered 401.
  void noteRefusedBearer(const std::string& bearer);
  // An end has started and not yet finished.
  bool ending() const { return ending_; }
  // How many sessions this process ended for a refused token.
  int endedCount() const { return endedCount_; }

 private:
  static platform::Task<void> end(AccountSessionEnd* self, platform::AliveToken alive);

  Dependencies deps_;
  bool ending_ = false;
  int endedCount_ = 0;
  platform::AliveScope alive_;
};

}  // namespace nelvo
