#pragma once
// The count of modal prompts in progress, shared by every prompt that must
// not open over another (the campaign dialog, the server-removed notice).
#include <type_traits>

#include "platform/async/attempt.h"
#include "platform/async/task.h"

namespace nelvo {

class AdPromptGate {
 public:
  // A prompt is in progress while the count is at least 1.
  static bool isPromptInProgress() { return count() > 0; }
  static int count();
  static void raise();
  // Never below 0.
  static void lower();

  // Raises the count around `action`, lowering it again also when the action
  // fails (the failure then goes on to the caller); the action's result.
  template <typename T>
  static platform::Task<T> runBlocked(platform::Task<T> action) {
    raise();
    auto outcome = co_await platform::attempt(std::move(action));
    lower();
    if constexpr (std::is_void_v<T>) {
      outcome.take();
    } else {
      co_return outcome.take();
    }
  }
};

}  // namespace nelvo
