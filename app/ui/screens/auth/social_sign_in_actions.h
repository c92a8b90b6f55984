#pragma once
// The Google button's handler: runs one sign-in attempt and keeps the host
// screen's busy state, error text and error code through its handlers.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/services/social_auth/social_auth_token_source.h"
#include "platform/async/task.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

class SocialSignInActions {
 public:
  using BusyChanged = std::function<void(bool)>;
  using ErrorMessage = std::function<void(std::optional<std::string>)>;
  using ErrorCode = std::function<void(std::optional<std::string>)>;

  // `context` is the Google section; once it is no longer shown the handlers
  // are not called again, and a success navigates through the root
  // navigator. A flow that throws counts as a success only when this attempt
  // produced an account token (another than the one held at its start);
  // otherwise it ends quietly.
  static platform::Task<void> signIn(Gtk::Widget* context, SocialAuthEntryContext entryContext, ErrorCode onErrorCode,
                                     ErrorMessage onErrorMessage, BusyChanged onBusyChanged,
                                     std::shared_ptr<SocialAuthTokenSource> source,
                                     std::optional<std::string> vpnUsername = std::nullopt);
};

}  // namespace nelvo
