#pragma once
// "Await, and keep the failure as a value": a task's result or the error it
// raised, without a try block around the co_await (a co_await cannot sit in a
// catch block, which is why hand-written forms park the error in a local).
//
//   auto r = co_await attempt(load());
//   if (!r) ... r.error() ...; else use(r.value());
//
//   co_await logged(onFailure, refresh());   // the failure goes to onFailure
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/async/task.h"

namespace nelvo::platform {

// The outcome of an awaited task: its value, or the error it raised.
template <typename T = void>
class Attempt {
 public:
  Attempt(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  explicit Attempt(std::exception_ptr error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  // Null on success.
  const std::exception_ptr& error() const { return error_; }
  // Only on success.
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  // The value, or `fallback` when the task failed.
  T valueOr(T fallback) const { return value_ ? *value_ : std::move(fallback); }
  // The value, or the error raised again.
  T take() {
    if (error_) std::rethrow_exception(error_);
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
  std::exception_ptr error_;
};

template <>
class Attempt<void> {
 public:
  Attempt() = default;
  explicit Attempt(std::exception_ptr error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const std::exception_ptr& error() const { return error_; }
  void take() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::exception_ptr error_;
};

namespace detail {
template <typename T>
Task<Attempt<T>> attemptTask(Task<T> task) {
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await std::move(task);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) co_return Attempt<void>(failure);
    co_return Attempt<void>();
  } else {
    std::optional<T> value;
    try {
      T got = co_await std::move(task);
      value.emplace(std::move(got));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) co_return Attempt<T>(failure);
    co_return Attempt<T>(std::move(*value));
  }
}
}  // namespace detail

// Awaits `task`; its value, or the error it raised, without throwing.
template <typename T>
Task<Attempt<T>> attempt(Task<T> task) {
  return detail::attemptTask<T>(std::move(task));
}

// Writes a swallowed failure to the log. The application supplies the ones
// it uses (the line's text, level and category, and the error's text form).
using FailureLog = std::function<void(std::exception_ptr)>;

namespace detail {
template <typename T>
Task<Attempt<T>> loggedTask(FailureLog step, Task<T> task) {
  Attempt<T> outcome = co_await detail::attemptTask<T>(std::move(task));
  if (!outcome.ok() && step) {
    try {
      step(outcome.error());
    } catch (...) {
      // The log is the last resort: a failing log line cannot be reported anywhere.
    }
  }
  co_return outcome;
}
}  // namespace detail

// Awaits `task`; when it fails, hands the error to `step` and carries on. The
// outcome is still given back for callers that branch on it.
template <typename T>
Task<Attempt<T>> logged(FailureLog step, Task<T> task) {
  return detail::loggedTask<T>(std::move(step), std::move(task));
}

}  // namespace nelvo::platform
