#pragma once
// The count of modal prompts in progress, shared by every prompt that must
// not open over another (the campaign dialog, the server-removed notice).
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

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
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
      try {
        co_await std::move(action);
      } catch (...) {
        failure = std::current_exception();
      }
      lower();
      if (failure) std::rethrow_exception(failure);
    } else {
      std::optional<T> result;
      try {
        T value = co_await std::move(action);
        result.emplace(std::move(value));
      } catch (...) {
        failure = std::current_exception();
      }
      lower();
      if (failure) std::rethrow_exception(failure);
      co_return std::move(*result);
    }
  }
};

}  // namespace nelvo
