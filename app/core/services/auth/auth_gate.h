#pragma once
// Protects an action that needs a signed-in account: keeps the action for
// after sign-in and opens the sign-in screen.
#include <functional>

#include "core/services/account/owner_session_account.h"
#include "core/services/auth/auth_intent_store.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

class AuthGate {
 public:
  struct Dependencies {
    // Builds the unified sign-in screen.
    std::function<Gtk::Widget*()> signInPageBuilder;
    // Keeps the action to resume after sign-in.
    AuthIntentStore* intents = nullptr;
    // The account whose sign-in lets the action through.
    OwnerSessionAccountSource account;
  };
  // Connected by the composition root.
  static const Dependencies& dependencies();

  // True when an account is signed in. Otherwise saves `intent`, pushes the
  // page route "auth_login" on the navigator of `context` (when it is still
  // there) and yields false without waiting for the screen.
  static platform::Task<bool> ensureAuthenticated(Gtk::Widget* context, platform::AliveToken alive,
                                                  ActionIntent intent);
};

}  // namespace nelvo
