#pragma once
// The screens' side of Google sign-in: one attempt obtains a Google id token
// from a token source, signs in to the account service with it and
// establishes the owner tunnel session; after a success the sign-in screens
// are replaced by the main screen.
#include <memory>
#include <optional>
#include <string>

#include "core/services/account/account_auth_result.h"
#include "core/services/social_auth/social_auth_token_source.h"
#include "platform/async/task.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

class AppLocalizations;

// main: the owner tunnel session is ready (or still being provisioned);
// vpnLogin: it was not established from the account.
enum class SocialAuthDestination { main, vpnLogin };

struct SocialAuthFlowResult {
  bool success = false;
  // The token source answered no id token: the user gave up.
  bool cancelled = false;
  // The text shown after a failure.
  std::optional<std::string> message;
  // The account service's answer, when the service was reached.
  std::optional<AccountAuthResult> accountResult;
  // Where a success goes.
  std::optional<SocialAuthDestination> destination;
};

class SocialAuthFlow {
 public:
  // One attempt. `context` is the widget the attempt was started from; it
  // only chooses the language of the texts and may be gone by the end.
  static platform::Task<SocialAuthFlowResult> signIn(Gtk::Widget* context, SocialAuthEntryContext entryContext,
                                                     std::shared_ptr<SocialAuthTokenSource> source,
                                                     std::optional<std::string> vpnUsername = std::nullopt);

  // After a success: the main screen replaces the sign-in screens, through
  // the entry gate around `element` (or around the root navigator's page).
  // The navigation is applied now and once more after the next frame; a
  // process-wide flag makes that second application do nothing once the
  // first has completed.
  static platform::Task<void> navigateAfterSignIn(SocialAuthFlowResult result, Gtk::Widget* element);

  // The text for a failing token source, by its error code.
  static std::string desktopErrorText(const AppLocalizations& l, const std::string& code);

  // Whether the last navigation has been applied (tests look at it).
  static bool navigationApplied();
};

}  // namespace nelvo
