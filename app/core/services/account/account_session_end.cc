/*
 * Turns a refused account token into a single end of the session. The report is checked against
 * the token held now, the end is posted to the loop, and a coroutine then clears the sign-in,
 * shows the sign-in page and starts taking the tunnel down. A flag held from the report until the
 * clearing is over absorbs further refusals.
 */
#include "core/services/account/account_session_end.h"

#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"
#include "platform/async/clock.h"
#include "platform/async/spawn.h"

namespace nelvo {

using platform::Task;

namespace {

constexpr const char* kSessionEndLog = "auth";

}  // namespace

AccountSessionEnd::AccountSessionEnd(Dependencies dependencies) : deps_(std::move(dependencies)) {}

AccountSessionEnd::~AccountSessionEnd() { alive_.reset(); }

void AccountSessionEnd::noteRefusedBearer(const std::string& bearer) {
  if (ending_ || bearer.empty() || !deps_.currentToken) return;
  const std::optional<std::string> held = deps_.currentToken();
  if (!held || *held != bearer) return;
  // Raised before the post, so a second refusal arriving ahead of the posted work does not queue
  // another end.
  ending_ = true;
  AppLogger::warning("The service refused the account token: ending the session", kSessionEndLog);
  platform::post(platform::guard(alive_.token(), [this] { platform::spawn(end(this, alive_.token())); }));
}

Task<void> AccountSessionEnd::end(AccountSessionEnd* self, platform::AliveToken alive) {
  if (self->deps_.clearSignIn) {
    Task<void> clearing = self->deps_.clearSignIn();
    auto cleared = co_await platform::attempt(std::move(clearing));
    // The object may have been destroyed during the wait, so this check must stay ahead of any
    // further use of self.
    if (alive.expired()) co_return;
    if (!cleared)
      AppLogger::error("Ending the session could not clear the sign-in: " + errorText(cleared.error()),
                       kSessionEndLog);
  }
  ++self->endedCount_;
  // Lowered even when the clearing failed, so a later refusal of a token still held can start a
  // new end.
  self->ending_ = false;
  // The page first, the tunnel after: the user is never left on a screen
  // of the account that is gone while the tunnel winds down.
  if (self->deps_.showSignIn) {
    try {
      self->deps_.showSignIn();
    } catch (const std::exception& e) {
      AppLogger::error(std::string("Ending the session could not show the sign-in page: ") + e.what(),
                       kSessionEndLog);
    }
  }
  if (self->deps_.takeTunnelDown) platform::spawn(self->deps_.takeTunnelDown());
  AppLogger::auth("Session ended after the service refused the account token");
}

}  // namespace nelvo
