/*
 * Suspends a coroutine until a timer fires or its token is cancelled, whichever comes first; the
 * shared `resumed` flag keeps the other from resuming the handle again.
 */
#include "platform/async/delay.h"

namespace nelvo::platform {

void DelayAwaiter::await_suspend(std::coroutine_handle<> h) {
  shared_ = std::make_shared<Shared>();
  shared_->handle = h;
  shared_->clock = &Clock::current();
  std::weak_ptr<Shared> weak = shared_;
  shared_->timer = shared_->clock->schedule(duration_, [weak] {
    auto s = weak.lock();
    if (!s || s->resumed) return;
    s->resumed = true;
    s->handle.resume();
  });
  if (token_) {
    cancelReg_ = token_->onCancel([weak] {
      auto s = weak.lock();
      if (!s || s->resumed) return;
      s->resumed = true;
      s->cancelled = true;
      s->clock->cancel(s->timer);
      s->handle.resume();
    });
  }
}

void DelayAwaiter::await_resume() {
  if (token_ && cancelReg_) token_->removeCallback(cancelReg_);
  // Without shared state the coroutine never suspended, so a token cancelled beforehand is checked
  // directly.
  if ((shared_ && shared_->cancelled) || (!shared_ && token_ && token_->isCancelled())) throw CancelledError();
}

}  // namespace nelvo::platform
