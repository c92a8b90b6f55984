#pragma once
#include <functional>
#include <map>
#include <memory>

#include "platform/async/errors.h"

namespace nelvo::platform {

// Shared cancellation flag. Copies share one state; a default-constructed
// token is live and can be cancelled like any other.
class CancelToken {
 public:
  CancelToken() : state_(std::make_shared<State>()) {}

  void cancel() {
    if (state_->cancelled) return;
    state_->cancelled = true;
    auto callbacks = std::move(state_->callbacks);
    state_->callbacks.clear();
    for (auto& [id, cb] : callbacks)
      if (cb) cb();
  }
  bool isCancelled() const { return state_->cancelled; }
  void throwIfCancelled() const {
    if (state_->cancelled) throw CancelledError();
  }
  // Runs `cb` on cancellation (at once when already cancelled). Returns an id for removeCallback.
  std::uint64_t onCancel(std::function<void()> cb) {
    if (state_->cancelled) {
      cb();
      return 0;
    }
    auto id = ++state_->nextId;
    state_->callbacks.emplace(id, std::move(cb));
    return id;
  }
  void removeCallback(std::uint64_t id) { state_->callbacks.erase(id); }
  bool operator==(const CancelToken& o) const { return state_ == o.state_; }

 private:
  struct State {
    bool cancelled = false;
    std::uint64_t nextId = 0;
    std::map<std::uint64_t, std::function<void()>> callbacks;
  };
  std::shared_ptr<State> state_;
};

}  // namespace nelvo::platform
