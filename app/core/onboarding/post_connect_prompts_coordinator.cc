/*
 * Answers every request for a prompt with none, yet writes a lasting flag when told that one was
 * shown. Only markShown() touches the preferences, which are held by reference and so must outlive
 * the coordinator.
 */
#include "core/onboarding/post_connect_prompts_coordinator.h"

#include "platform/io/preferences.h"

namespace nelvo {

PostConnectPromptsCoordinator::PostConnectPromptsCoordinator(platform::Preferences& preferences,
                                                             NotificationPermissionProbe notificationsGranted,
                                                             bool option)
    : preferences_(preferences), notificationsGranted_(std::move(notificationsGranted)), option_(option) {}

platform::Task<std::optional<PostConnectPrompt>> PostConnectPromptsCoordinator::nextPrompt() {
  co_return std::nullopt;
}

platform::Task<void> PostConnectPromptsCoordinator::markShown(PostConnectPrompt prompt) {
  platform::Preferences& store = preferences_;
  // Every value but notifications takes the battery key, so a new enumerator would need its own
  // case here.
  store.setBool(prompt == PostConnectPrompt::notifications ? "post_connect_prompts_notifications_shown"
                                                           : "post_connect_prompts_battery_shown",
                true);
  co_return;
}

}  // namespace nelvo
