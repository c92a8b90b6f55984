/*
 * Carries a value or an exception from one coroutine to the coroutine that awaits it. Calling a
 * task coroutine only builds its frame; the body starts when the task is awaited or resumed
 * through handle(). Awaiting stores the awaiting coroutine in the promise and jumps into the
 * frame, and the final awaiter jumps back once the body has ended. The result or error waits in
 * the promise, which lives in the frame, and the Task object owns that frame, so it has to outlive
 * both the run and the reading of the result.
 */
#pragma once
// Lazy C++20 coroutine task with symmetric transfer.
//
// Rules that keep g++ 12 happy (see the architecture notes):
//  - every awaiter has a user-provided constructor (aggregate awaiters holding a
//    std::string are destroyed twice);
//  - never capture in a coroutine lambda: pass values as parameters.
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace nelvo::platform {

template <typename T = void>
class Task;

namespace detail {

struct TaskFinalAwaiter {
  TaskFinalAwaiter() noexcept {}
  bool await_ready() const noexcept { return false; }
  template <typename P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
    // Without a continuation, as in a task started by hand, the no-op handle gives control back to
    // whoever called resume().
    auto cont = h.promise().continuation;
    if (cont) return cont;
    return std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

struct TaskPromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  std::suspend_always initial_suspend() const noexcept { return {}; }
  // Suspending at the end keeps the promise alive for the reader of the result and leaves
  // destruction of the frame to Task::reset(). A frame that ran past this point would free itself
  // and then be destroyed a second time.
  TaskFinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::TaskPromiseBase {
    // Stays empty when the body throws, so readers check error first. The optional also spares T a
    // default constructor.
    std::optional<T> value;
    Task get_return_object() noexcept { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    template <typename U>
    void return_value(U&& v) {
      value.emplace(std::forward<U>(v));
    }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task() noexcept = default;
  explicit Task(Handle h) noexcept : handle_(h) {}
  Task(Task&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      // The old frame is destroyed before the new one is taken over; without the self-check a
      // self-move would destroy the very frame it should keep.
      reset();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const noexcept { return static_cast<bool>(handle_); }
  bool done() const noexcept { return handle_ && handle_.done(); }

  class Awaiter {
   public:
    explicit Awaiter(Handle h) noexcept : h_(h) {}
    // A finished frame must not be resumed again, so its result is read without suspending.
    bool await_ready() const noexcept { return !h_ || h_.done(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
      // Has to be set before the frame runs, because the body may reach its end without suspending
      // and then looks for the continuation at once.
      h_.promise().continuation = awaiting;
      return h_;
    }
    T await_resume() {
      auto& p = h_.promise();
      if (p.error) std::rethrow_exception(p.error);
      // The value is moved out, so a result can be taken once; a second read would find a
      // moved-from object.
      return std::move(*p.value);
    }

   private:
    Handle h_;
  };
  Awaiter operator co_await() && noexcept { return Awaiter(handle_); }
  Awaiter operator co_await() & noexcept { return Awaiter(handle_); }

  // For drivers that start a task by hand (spawn, test runners).
  Handle handle() const noexcept { return handle_; }
  // Result of a finished task; rethrows its exception.
  T takeResult() {
    auto& p = handle_.promise();
    if (p.error) std::rethrow_exception(p.error);
    return std::move(*p.value);
  }

 private:
  // The frame must be suspended here. Destroying it also destroys its locals, including tasks they
  // own.
  void reset() noexcept {
    if (handle_) {
      handle_.destroy();
      handle_ = {};
    }
  }
  Handle handle_;
};

template <>
class [[nodiscard]] Task<void> {
 public:
  struct promise_type : detail::TaskPromiseBase {
    Task get_return_object() noexcept { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    void return_void() noexcept {}
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task() noexcept = default;
  explicit Task(Handle h) noexcept : handle_(h) {}
  Task(Task&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const noexcept { return static_cast<bool>(handle_); }
  bool done() const noexcept { return handle_ && handle_.done(); }

  class Awaiter {
   public:
    explicit Awaiter(Handle h) noexcept : h_(h) {}
    bool await_ready() const noexcept { return !h_ || h_.done(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
      h_.promise().continuation = awaiting;
      return h_;
    }
    void await_resume() {
      // An empty Task<void> counts as ready, so the handle is checked before the promise is
      // touched.
      if (h_ && h_.promise().error) std::rethrow_exception(h_.promise().error);
    }

   private:
    Handle h_;
  };
  Awaiter operator co_await() && noexcept { return Awaiter(handle_); }
  Awaiter operator co_await() & noexcept { return Awaiter(handle_); }

  Handle handle() const noexcept { return handle_; }
  void takeResult() {
    if (handle_.promise().error) std::rethrow_exception(handle_.promise().error);
  }

 private:
  void reset() noexcept {
    if (handle_) {
      handle_.destroy();
      handle_ = {};
    }
  }
  Handle handle_;
};

// An already finished task with a value (handy in interfaces and fakes).
template <typename T>
Task<T> ready(T value) {
  // Runs on the first await or resume, so done() is still false right after the call.
  co_return value;
}
inline Task<void> readyVoid() { co_return; }

}  // namespace nelvo::platform
