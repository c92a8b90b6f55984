/*
 * Lets a guarded action through for a signed-in account and otherwise leads the user to sign in.
 * The account is initialized before it is asked.
 */
#include "core/services/auth/auth_gate.h"

#include "core/services/account/owner_session_account.h"
#include "core/utils/app_logger.h"
#include "platform/ui/navigator.h"

namespace nelvo {
platform::Task<bool> AuthGate::ensureAuthenticated(Gtk::Widget* context, platform::AliveToken alive,
                                                   ActionIntent intent) {
  auto account = dependencies().account ? dependencies().account() : nullptr;
  if (account) {
    co_await account->initialize();
    if (account->isAuthenticated()) co_return true;
  }
  // Saved before the widget check, so the action is kept even if no sign-in screen can be opened.
  co_await dependencies().intents->save(std::move(intent));
  // The widget may have gone during the awaits above, so the token is tested before the pointer is
  // used.
  if (alive.expired() || !context) co_return false;
  auto* navigator = platform::Navigator::maybeOf(*context);
  auto builder = dependencies().signInPageBuilder;
  if (!navigator || !builder) {
    AppLogger::warning("Sign-in screen unavailable for a guarded action", "auth");
    co_return false;
  }
  // The push happens now; the screen's result is not awaited.
  auto pending = navigator->push(platform::namedPageRoute(builder, "auth_login"));
  (void)pending;
  co_return false;
}

}  // namespace nelvo
