#pragma once
#include <coroutine>
#include <exception>
#include <functional>

#include "platform/async/task.h"

namespace nelvo::platform {

// Receives exceptions that escape a detached task (and any other async error
// with no awaiting caller). The default hook prints to stderr.
using AsyncErrorHook = std::function<void(std::exception_ptr)>;
void setAsyncErrorHook(AsyncErrorHook hook);
void reportAsyncError(std::exception_ptr error) noexcept;

namespace detail {
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { reportAsyncError(std::current_exception()); }
  };
};
template <typename T>
Detached runDetached(Task<T> task) {
  co_await std::move(task);
}
}  // namespace detail

// Starts `task` now and lets it run to its end on its own. It runs
// synchronously up to its first suspension.
template <typename T>
void spawn(Task<T> task) {
  detail::runDetached(std::move(task));
}

}  // namespace nelvo::platform
