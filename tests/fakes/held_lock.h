#pragma once
// A run that holds an operation lock of the real lock service until it is
// released (or the holder goes).
#include <functional>
#include <memory>
#include <string>

#include "core/services/foundation/unified_lock_service.h"
#include "platform/async/completer.h"
#include "platform/async/spawn.h"

namespace nelvo::test {

class HeldLock {
 public:
  HeldLock(UnifiedLockService& locks, const std::string& name, bool allowConcurrent = true)
      : gate_(std::make_shared<platform::Completer<void>>()) {
    platform::spawn(runHolding(locks, name, gate_, allowConcurrent));
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  void release() {
    if (!gate_->isCompleted()) gate_->complete();
  }

 private:
  static platform::Task<void> holdUntil(std::shared_ptr<platform::Completer<void>> gate) { co_await gate->wait(); }
  static platform::Task<void> runHolding(UnifiedLockService& locks, std::string name,
                                         std::shared_ptr<platform::Completer<void>> gate, bool allowConcurrent) {
    // Built in locals: a temporary made inside the awaited expression would
    // be destroyed twice by this compiler.
    std::function<platform::Task<void>()> action = [gate] { return holdUntil(gate); };
    try {
      platform::Task<void> run = locks.executeOperation<void>(std::move(name), std::move(action), allowConcurrent);
      co_await std::move(run);
    } catch (...) {
      // a refused or timed-out caller: the run itself keeps going
    }
  }
  std::shared_ptr<platform::Completer<void>> gate_;
};

}  // namespace nelvo::test
