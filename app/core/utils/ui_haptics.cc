#include "core/utils/ui_haptics.h"

#include "platform/ui/haptics.h"

namespace nelvo {

namespace {
void signal(platform::HapticKind kind) {
  try {
    platform::Haptics::request(kind);
  } catch (...) {
    // Haptics are a nicety: a device that refuses one changes nothing.
  }
}
}  // namespace

platform::Task<void> UiHaptics::toggle() {
  signal(platform::HapticKind::kSelectionClick);
  co_return;
}

platform::Task<void> UiHaptics::selection() {
  signal(platform::HapticKind::kSelectionClick);
  co_return;
}

platform::Task<void> UiHaptics::longPress() {
  signal(platform::HapticKind::kLightImpact);
  co_return;
}

}  // namespace nelvo
