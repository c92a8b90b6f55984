/*
 * Carries one social sign-in attempt from the button press to navigation and reports to the host
 * screen through three handlers. signIn() marks the host busy, clears old errors, runs
 * SocialAuthFlow::signIn() and turns an exception into either a success or a quiet end. finish()
 * then navigates or delivers the error. The widget may go away during a co_await, so handlers
 * called after one are guarded by stillShown().
 */
#include "ui/screens/auth/social_sign_in_actions.h"

#include <utility>

#include "app_services.h"
#include "core/services/account/account_auth_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "nelvo_vpn_app.h"
#include "platform/async/attempt.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/navigator.h"
#include "ui/screens/auth/social_auth_flow.h"

namespace nelvo {

namespace {

// Alive and on a route of its navigator (a popped page lingers while it
// fades out, and is no longer shown).
bool stillShown(Gtk::Widget* context, const platform::AliveToken& alive) {
  // The token is tested before the pointer is used, because context dangles once the widget is
  // destroyed.
  if (!context || alive.expired()) return false;
  auto* navigator = platform::Navigator::maybeOf(*context);
  // A living widget outside any navigator counts as shown.
  return !navigator || navigator->holds(*context);
}

platform::Task<void> finish(Gtk::Widget* context, platform::AliveToken alive, SocialAuthFlowResult result,
                            SocialSignInActions::ErrorCode onErrorCode, SocialSignInActions::ErrorMessage onErrorMessage,
                            SocialSignInActions::BusyChanged onBusyChanged) {
  if (result.success) {
    // If the section is gone by now, navigation starts from the root navigator's context, so a
    // completed sign-in still leads on.
    Gtk::Widget* element = stillShown(context, alive) ? context : rootNavigatorKey().currentContext();
    co_await SocialAuthFlow::navigateAfterSignIn(std::move(result), element);
    if (stillShown(context, alive) && onBusyChanged) onBusyChanged(false);
    co_return;
  }
  if (stillShown(context, alive)) {
    if (onErrorMessage) onErrorMessage(result.message);
    // The code is empty when the account service was not reached, for example when the token
    // source itself failed.
    if (onErrorCode) onErrorCode(result.accountResult ? result.accountResult->errorCode : std::nullopt);
    if (onBusyChanged) onBusyChanged(false);
  }
}

}  // namespace

platform::Task<void> SocialSignInActions::signIn(Gtk::Widget* context, SocialAuthEntryContext entryContext,
                                                 ErrorCode onErrorCode, ErrorMessage onErrorMessage,
                                                 BusyChanged onBusyChanged,
                                                 std::shared_ptr<SocialAuthTokenSource> source,
                                                 std::optional<std::string> vpnUsername) {
  // Taken before the first suspension, while context is still valid. With a null context
  // stillShown() is false, so only the three calls below reach the handlers.
  platform::AliveToken alive = context ? platform::aliveTokenOf(*context) : platform::AliveToken();
  if (onBusyChanged) onBusyChanged(true);
  if (onErrorMessage) onErrorMessage(std::nullopt);
  if (onErrorCode) onErrorCode(std::nullopt);
  // What tells an attempt that signed in from one that only found an
  // earlier session.
  const std::optional<std::string> heldToken = (*AppServices::current().accountAuthService()).currentToken();

  platform::Task<SocialAuthFlowResult> flow =
      SocialAuthFlow::signIn(context, entryContext, std::move(source), std::move(vpnUsername));
  platform::Attempt<SocialAuthFlowResult> attempted = co_await platform::attempt(std::move(flow));
  std::optional<SocialAuthFlowResult> result;
  if (attempted) {
    result = std::move(attempted.value());
  } else {
    AppLogger::error("Social sign-in threw after OAuth/API", "auth", errorDetails(attempted.error()));
    const std::optional<std::string> token = (*AppServices::current().accountAuthService()).currentToken();
    // With "A" held at the start, finding "A" again proves nothing and the attempt ends quietly;
    // finding "B" means this attempt signed in before it threw.
    if (token && !token->empty() && token != heldToken) {
      SocialAuthFlowResult signedIn;
      signedIn.success = true;
      signedIn.destination = SocialAuthDestination::main;
      result = std::move(signedIn);
    } else if (stillShown(context, alive) && onErrorMessage) {
      onErrorMessage(std::nullopt);
    }
  }

  // An empty result is a throw without a new token. Like a cancel, it only releases the busy
  // state.
  if (!result || result->cancelled) {
    if (stillShown(context, alive) && onBusyChanged) onBusyChanged(false);
    co_return;
  }

  // Built before the await: the handlers are copied into the task here.
  platform::Task<void> rest = finish(context, alive, std::move(*result), onErrorCode, onErrorMessage, onBusyChanged);
  platform::Attempt<void> finished = co_await platform::attempt(std::move(rest));
  if (!finished) {
    if (stillShown(context, alive) && onBusyChanged) onBusyChanged(false);
    finished.take();
  }
}

}  // namespace nelvo
