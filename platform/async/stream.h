#pragma once
// Broadcast streams. Listeners are called in a later loop turn (through the
// current Clock) unless the controller is synchronous. A listener added after
// an event was added does not receive that event.
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"

namespace nelvo::platform {

// RAII handle of one listener; cancelling (or destroying) it stops delivery at once.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      cancel();
      cancel_ = std::exchange(o.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }
  void cancel() {
    if (cancel_) std::exchange(cancel_, nullptr)();
  }
  bool active() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

namespace detail {
template <typename T>
struct StreamState {
  struct Listener {
    std::function<void(const T&)> onData;
    std::function<void()> onDone;
    bool active = true;
  };
  bool sync = false;
  bool closed = false;
  int waiting = 0;  // events posted and not yet delivered
  std::vector<std::shared_ptr<Listener>> listeners;

  void prune() {
    std::erase_if(listeners, [](const auto& l) { return !l->active; });
  }
};
}  // namespace detail

// Listen-only view of a controller.
template <typename T>
class Stream {
 public:
  Stream() = default;
  explicit Stream(std::shared_ptr<detail::StreamState<T>> s) : state_(std::move(s)) {}

  [[nodiscard]] Subscription listen(std::function<void(const T&)> onData, std::function<void()> onDone = nullptr) const {
    auto listener = std::make_shared<typename detail::StreamState<T>::Listener>();
    listener->onData = std::move(onData);
    listener->onDone = std::move(onDone);
    if (!state_) return Subscription();
    state_->listeners.push_back(listener);
    std::weak_ptr<detail::StreamState<T>> weakState = state_;
    std::weak_ptr<typename detail::StreamState<T>::Listener> weakListener = listener;
    return Subscription([weakState, weakListener] {
      if (auto l = weakListener.lock()) l->active = false;
      if (auto s = weakState.lock()) s->prune();
    });
  }

  // The next event that satisfies `pred` (any event without one).
  Task<T> firstWhere(std::function<bool(const T&)> pred = nullptr) const {
    auto completer = std::make_shared<Completer<T>>();
    Subscription sub = listen([completer, pred](const T& v) {
      if (!completer->isCompleted() && (!pred || pred(v))) completer->complete(v);
    });
    co_return co_await completer->wait();
  }

  bool valid() const { return static_cast<bool>(state_); }

 private:
  std::shared_ptr<detail::StreamState<T>> state_;
};

template <typename T>
class StreamController {
 public:
  explicit StreamController(bool sync = false) : state_(std::make_shared<detail::StreamState<T>>()) {
    state_->sync = sync;
  }
  StreamController(const StreamController&) = delete;
  StreamController& operator=(const StreamController&) = delete;

  Stream<T> stream() const { return Stream<T>(state_); }
  [[nodiscard]] Subscription listen(std::function<void(const T&)> onData, std::function<void()> onDone = nullptr) const {
    return stream().listen(std::move(onData), std::move(onDone));
  }

  void add(T value) {
    if (state_->closed) return;
    auto snapshot = state_->listeners;
    if (state_->sync) {
      deliver(snapshot, value);
    } else {
      ++state_->waiting;
      post([state = state_, snapshot = std::move(snapshot), value = std::move(value)] {
        --state->waiting;
        deliver(snapshot, value);
      });
    }
  }

  // Delivers at once, in the caller's loop round, when no event added before
  // waits for its turn; otherwise after those, as add() does. For a caller
  // with nothing of its own on the stack (a timer's tick, another stream's
  // delivery): the listeners run a round earlier, and the loop spends no
  // round of its own on passing the event on.
  void addPromptly(T value) {
    if (state_->closed) return;
    if (state_->sync || state_->waiting > 0) return add(std::move(value));
    auto snapshot = state_->listeners;
    deliver(snapshot, value);
  }

  void close() {
    if (state_->closed) return;
    state_->closed = true;
    auto snapshot = state_->listeners;
    auto done = [snapshot] {
      for (auto& l : snapshot)
        if (l->active && l->onDone) l->onDone();
    };
    if (state_->sync) done();
    else post(done);
  }

  bool isClosed() const { return state_->closed; }
  bool hasListener() const {
    for (auto& l : state_->listeners)
      if (l->active) return true;
    return false;
  }

 private:
  static void deliver(const std::vector<std::shared_ptr<typename detail::StreamState<T>::Listener>>& listeners,
                      const T& value) {
    for (auto& l : listeners)
      if (l->active && l->onData) l->onData(value);
  }
  std::shared_ptr<detail::StreamState<T>> state_;
};

}  // namespace nelvo::platform
