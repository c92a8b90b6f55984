#pragma once
// The one-time prompts the main screen may show after a connection. Both
// belong to another operating system, so this client never offers one; the
// record of a prompt shown is still kept.
#include <functional>
#include <optional>

#include "platform/async/task.h"

namespace nelvo::platform {
class Preferences;
}

namespace nelvo {

enum class PostConnectPrompt { battery, notifications };

class PostConnectPromptsCoordinator {
 public:
  using NotificationPermissionProbe = std::function<platform::Task<bool>()>;

  // Shown prompts are recorded in `preferences`; the probe and the option
  // are not consulted on this system.
  explicit PostConnectPromptsCoordinator(platform::Preferences& preferences,
                                         NotificationPermissionProbe notificationsGranted = nullptr,
                                         bool option = false);

  // Always none.
  platform::Task<std::optional<PostConnectPrompt>> nextPrompt();
  // Stores true under the prompt's "post_connect_prompts_..._shown" key.
  platform::Task<void> markShown(PostConnectPrompt prompt);

 private:
  platform::Preferences& preferences_;
  NotificationPermissionProbe notificationsGranted_;
  bool option_;
};

}  // namespace nelvo
