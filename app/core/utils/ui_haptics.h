#pragma once
// Haptic signals for controls. A platform failure is ignored: the caller
// goes on as if the signal had been given.
#include "platform/async/task.h"

namespace nelvo {

class UiHaptics {
 public:
  // Switches and clearing actions: a selection click.
  static platform::Task<void> toggle();
  // Refresh and list actions: a selection click.
  static platform::Task<void> selection();
  // A long press: a light impact.
  static platform::Task<void> longPress();
};

}  // namespace nelvo
