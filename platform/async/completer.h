#pragma once
// Bridges callback APIs (GIO, libsoup, timers) into coroutines.
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/async/task.h"

namespace nelvo::platform {

template <typename T = void>
class Completer {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  struct State {
    bool done = false;
    std::optional<Stored> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
  };

 public:
  Completer() : state_(std::make_shared<State>()) {}

  bool isCompleted() const { return state_->done; }

  // Completes with a value; false when already completed (the call is ignored).
  template <typename U = Stored>
  bool complete(U&& value = U{}) {
    if (state_->done) return false;
    state_->value.emplace(std::forward<U>(value));
    finish();
    return true;
  }
  bool completeError(std::exception_ptr error) {
    if (state_->done) return false;
    state_->error = std::move(error);
    finish();
    return true;
  }

  // After completion: the error (null on success) and the value.
  std::exception_ptr error() const { return state_->error; }
  Stored& value() const { return *state_->value; }

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<State> s) : s_(std::move(s)) {}
    bool await_ready() const noexcept { return s_->done; }
    void await_suspend(std::coroutine_handle<> h) { s_->waiters.push_back(h); }
    T await_resume() {
      if (s_->error) std::rethrow_exception(s_->error);
      if constexpr (!std::is_void_v<T>) return *s_->value;
    }

   private:
    std::shared_ptr<State> s_;
  };
  // Awaitable any number of times; each waiter gets a copy of the value.
  Awaiter wait() const { return Awaiter(state_); }
  Awaiter operator co_await() const { return wait(); }

 private:
  void finish() {
    state_->done = true;
    auto keep = state_;  // a waiter may destroy this completer
    auto waiters = std::move(keep->waiters);
    keep->waiters.clear();
    for (auto h : waiters) h.resume();
  }
  std::shared_ptr<State> state_;
};

}  // namespace nelvo::platform
