/*
 * Answers from the mode held in memory first and from the stored preference second, so a mode set
 * in this run wins over what an earlier run left.
 */
#include "core/services/auth/user_mode_store.h"

#include "platform/io/preferences.h"

namespace nelvo {
namespace {

constexpr const char* kModeKey = "nelvo_user_mode";
constexpr const char* kChooserSeenKey = "nelvo_auth_chooser_seen";

}  // namespace

platform::Task<std::optional<UserMode>> UserModeStore::getMode() {
  if (held_) co_return held_;
  if (!prefs_.containsKey(kModeKey)) co_return std::nullopt;
  auto stored = prefs_.getString(kModeKey);
  // A stored "shared" is dropped and read as no choice; any other stored value reads as owner.
  if (stored && *stored == "shared") {
    prefs_.remove(kModeKey);
    co_return std::nullopt;
  }
  co_return UserMode::owner;
}

platform::Task<void> UserModeStore::setMode(UserMode mode) {
  held_ = mode;
  if (mode == UserMode::owner) {
    prefs_.setString(kModeKey, "owner");
  } else {
    // Without this an owner entry from before would answer again in the next run.
    prefs_.remove(kModeKey);
  }
  prefs_.setBool(kChooserSeenKey, true);
  co_return;
}

platform::Task<void> UserModeStore::clear() {
  held_.reset();
  prefs_.remove(kModeKey);
  prefs_.remove(kChooserSeenKey);
  co_return;
}

}  // namespace nelvo
