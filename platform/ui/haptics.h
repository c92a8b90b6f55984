#pragma once
// Haptic feedback. A desktop has no haptic device: the signals do nothing
// beyond being counted (so tests can see that a gesture asked for one).
namespace nelvo::platform {

enum class HapticKind { kSelectionClick, kLightImpact, kLongPress };

class Haptics {
 public:
  static void selectionClick() { request(HapticKind::kSelectionClick); }
  static void lightImpact() { request(HapticKind::kLightImpact); }
  static void longPress() { request(HapticKind::kLongPress); }
  static void request(HapticKind kind);
  static int count(HapticKind kind);
  static void resetCounts();
};

}  // namespace nelvo::platform
