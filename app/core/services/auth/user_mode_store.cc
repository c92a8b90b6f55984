#include "core/services/auth/user_mode_store.h"

#include "platform/io/preferences.h"

namespace nelvo {
namespace {

constexpr const char* kModeKey = "nelvo_user_mode";
constexpr const char* kChooserSeenKey = "nelvo_auth_chooser_seen";

std::optional<UserMode>& memoryMode() {
  static std::optional<UserMode> mode;
  return mode;
}

}  // namespace

void UserModeStore::resetForTesting() { memoryMode().reset(); }

void UserModeStore::forgetHeldMode() { memoryMode().reset(); }

platform::Task<std::optional<UserMode>> UserModeStore::getMode() {
  if (memoryMode()) co_return memoryMode();
  auto& prefs = platform::Preferences::instance();
  if (!prefs.containsKey(kModeKey)) co_return std::nullopt;
  auto stored = prefs.getString(kModeKey);
  if (stored && *stored == "shared") {
    prefs.remove(kModeKey);
    co_return std::nullopt;
  }
  co_return UserMode::owner;
}

platform::Task<void> UserModeStore::setMode(UserMode mode) {
  memoryMode() = mode;
  auto& prefs = platform::Preferences::instance();
  if (mode == UserMode::owner) {
    prefs.setString(kModeKey, "owner");
  } else {
    prefs.remove(kModeKey);
  }
  prefs.setBool(kChooserSeenKey, true);
  co_return;
}

platform::Task<void> UserModeStore::clear() {
  memoryMode().reset();
  auto& prefs = platform::Preferences::instance();
  prefs.remove(kModeKey);
  prefs.remove(kChooserSeenKey);
  co_return;
}

}  // namespace nelvo
