#pragma once
#include <coroutine>
#include <memory>

#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/spawn.h"
#include "platform/async/task.h"

namespace nelvo::platform {

// Suspends for `duration` on the current clock. With a token, cancellation
// ends the wait at once with CancelledError.
class DelayAwaiter {
 public:
  DelayAwaiter(Millis duration, std::optional<CancelToken> token) : duration_(duration), token_(std::move(token)) {}
  bool await_ready() const { return token_ && token_->isCancelled(); }
  void await_suspend(std::coroutine_handle<> h);
  void await_resume();

 private:
  struct Shared {
    std::coroutine_handle<> handle;
    bool resumed = false;
    bool cancelled = false;
    Clock* clock = nullptr;
    TimerId timer = 0;
  };
  Millis duration_;
  std::optional<CancelToken> token_;
  std::shared_ptr<Shared> shared_;
  std::uint64_t cancelReg_ = 0;
};

inline DelayAwaiter delay(Millis duration) { return DelayAwaiter(duration, std::nullopt); }
inline DelayAwaiter delay(Millis duration, CancelToken token) { return DelayAwaiter(duration, std::move(token)); }

// Yields to a later loop turn.
inline DelayAwaiter nextTurn() { return DelayAwaiter(Millis(0), std::nullopt); }

namespace detail {
template <typename T>
Task<void> completeFrom(Task<T> task, std::shared_ptr<Completer<T>> target) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      target->complete();
    } else {
      target->complete(co_await std::move(task));
    }
  } catch (...) {
    target->completeError(std::current_exception());
  }
}
}  // namespace detail

// Awaits `task` for at most `limit`; then fails with TimeoutError and cancels
// `onTimeout`, which the work should watch so that it does not go on running
// beside a retry.
template <typename T>
Task<T> withTimeout(Task<T> task, Millis limit, std::optional<CancelToken> onTimeout = std::nullopt) {
  auto result = std::make_shared<Completer<T>>();
  spawn(detail::completeFrom<T>(std::move(task), result));
  std::weak_ptr<Completer<T>> weak = result;
  Timer timer = Timer::oneShot(limit, [weak, onTimeout]() mutable {
    auto c = weak.lock();
    if (!c || c->isCompleted()) return;
    c->completeError(std::make_exception_ptr(TimeoutError()));
    if (onTimeout) onTimeout->cancel();
  });
  if constexpr (std::is_void_v<T>) {
    co_await result->wait();
  } else {
    co_return co_await result->wait();
  }
}

}  // namespace nelvo::platform
