#pragma once
// Named operation locks. An operation runs under its name; a second run of the
// same name, or of a name in a conflict group with an active one, is refused.
//
// Ownership: each run gets an owner token, and only that run releases its lock
// when it ends, so an old run finishing late can never free a newer run's lock.
// A lock whose run is still going stays active however long it takes; the 45 s
// expiry only frees entries whose run is gone.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/attempt.h"
#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"

namespace nelvo {

enum class OperationCategory { connection, auth, ui, other };
const char* operationCategoryName(OperationCategory c);

enum class LockEventType { locked, released };

struct LockEvent {
  std::string operation;
  OperationCategory category;
  LockEventType type;
  std::int64_t timeMs;  // wall time, epoch milliseconds
  std::string toString() const;
};

// Identifies the run that holds a lock.
struct LockOwner {
  std::string operation;
  std::uint64_t runId = 0;
};

class UnifiedLockService {
 public:
  static constexpr platform::Millis kLockTimeout{45000};

  // Runs `action` under the lock `name`. Fails with an argument error for an
  // unknown name, OperationAlreadyActiveException, or OperationConflictException
  // (unless `allowConcurrent`, which skips only the conflict groups).
  // "connect_vpn" and "disconnect_vpn" have no time limit; other names give the
  // caller a time-out after 45 s while the lock stays with the run until it ends.
  //
  // With `cancelOnTimeout`, reaching the 45 s cancels that token instead, and
  // the caller gets the time-out only once the run has ended and its lock is
  // gone: nothing the caller does next can run beside a run still working.
  template <typename T>
  platform::Task<T> executeOperation(std::string name, std::function<platform::Task<T>(LockOwner)> action,
                                     bool allowConcurrent = false,
                                     std::optional<std::string> description = std::nullopt,
                                     std::optional<platform::CancelToken> cancelOnTimeout = std::nullopt);
  template <typename T>
  platform::Task<T> executeOperation(std::string name, std::function<platform::Task<T>()> action,
                                     bool allowConcurrent = false,
                                     std::optional<std::string> description = std::nullopt,
                                     std::optional<platform::CancelToken> cancelOnTimeout = std::nullopt) {
    return executeOperation<T>(
        std::move(name), std::function<platform::Task<T>(LockOwner)>([action](LockOwner) { return action(); }),
        allowConcurrent, std::move(description), std::move(cancelOnTimeout));
  }

  bool isOperationActive(const std::string& name) const;
  // Manual release. Without an owner, a lock whose run is still going is not
  // released (the attempt is logged); with the owner's token it is.
  void releaseLock(const std::string& name, std::optional<LockOwner> owner = std::nullopt);
  void releaseCategoryLocks(OperationCategory category);
  std::optional<platform::Millis> getOperationDuration(const std::string& name) const;
  platform::Stream<LockEvent> lockEvents() const { return events_.stream(); }

  static bool isValidOperation(const std::string& name);
  static std::optional<OperationCategory> categoryOf(const std::string& name);

  // Tests start from a clean state.
  void resetForTesting();

 private:
  struct Entry {
    OperationCategory category;
    std::optional<std::string> description;
    platform::Millis acquiredAt;  // monotonic
    std::int64_t acquiredWallMs;
    std::uint64_t runId;
    bool running;
  };
  bool isActiveEntry(const Entry& e) const;
  // Steps without a pause: validation and taking the lock. Throws on refusal.
  LockOwner acquire(const std::string& name, bool allowConcurrent, const std::optional<std::string>& description);
  void finishRun(const LockOwner& owner);
  void emit(const std::string& name, OperationCategory category, LockEventType type);

  template <typename T>
  static platform::Task<T> runOwned(UnifiedLockService* self, LockOwner owner,
                                    std::function<platform::Task<T>(LockOwner)> action);
  template <typename T>
  static platform::Task<T> awaitCompleter(std::shared_ptr<platform::Completer<T>> done) {
    if constexpr (std::is_void_v<T>) {
      co_await done->wait();
    } else {
      T value = co_await done->wait();
      co_return value;
    }
  }
  template <typename T>
  static platform::Task<T> runCancelledOnTimeout(platform::Task<T> run, platform::CancelToken token);

  std::map<std::string, Entry> locks_;
  std::uint64_t nextRunId_ = 1;
  platform::StreamController<LockEvent> events_;
};

template <typename T>
platform::Task<T> UnifiedLockService::runOwned(UnifiedLockService* self, LockOwner owner,
                                               std::function<platform::Task<T>(LockOwner)> action) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await action(owner);
      self->finishRun(owner);
    } else {
      T value = co_await action(owner);
      self->finishRun(owner);
      co_return value;
    }
  } catch (...) {
    self->finishRun(owner);
    throw;
  }
}

void lockTraceCompleted(const std::string& name);
void lockTraceFailed(const std::string& name, std::exception_ptr error);

template <typename T>
platform::Task<T> UnifiedLockService::runCancelledOnTimeout(platform::Task<T> run, platform::CancelToken token) {
  auto done = std::make_shared<platform::Completer<T>>();
  auto timedOut = std::make_shared<bool>(false);
  std::weak_ptr<platform::Completer<T>> weak = done;
  // Armed before the run starts: a wait of the run's own that ends at the
  // same moment comes after the bound.
  platform::Timer bound = platform::Timer::oneShot(kLockTimeout, [weak, timedOut, token]() mutable {
    auto running = weak.lock();
    if (!running || running->isCompleted()) return;
    *timedOut = true;
    token.cancel();
  });
  platform::spawn(platform::detail::completeFrom<T>(std::move(run), done));
  platform::Task<T> finished = awaitCompleter<T>(done);
  auto outcome = co_await platform::attempt(std::move(finished));
  bound.cancel();
  if (*timedOut) throw platform::TimeoutError();
  if constexpr (std::is_void_v<T>) {
    outcome.take();
  } else {
    co_return outcome.take();
  }
}

template <typename T>
platform::Task<T> UnifiedLockService::executeOperation(std::string name,
                                                       std::function<platform::Task<T>(LockOwner)> action,
                                                       bool allowConcurrent, std::optional<std::string> description,
                                                       std::optional<platform::CancelToken> cancelOnTimeout) {
  LockOwner owner = acquire(name, allowConcurrent, description);
  const bool unlimited = name == "connect_vpn" || name == "disconnect_vpn";
  const auto bounded = [&](platform::Task<T> run) {
    if (cancelOnTimeout) return runCancelledOnTimeout<T>(std::move(run), *cancelOnTimeout);
    return platform::withTimeout<T>(std::move(run), kLockTimeout);
  };
  try {
    if constexpr (std::is_void_v<T>) {
      if (unlimited) co_await runOwned<T>(this, owner, std::move(action));
      else co_await bounded(runOwned<T>(this, owner, std::move(action)));
      lockTraceCompleted(name);
    } else {
      T value = unlimited ? co_await runOwned<T>(this, owner, std::move(action))
                          : co_await bounded(runOwned<T>(this, owner, std::move(action)));
      lockTraceCompleted(name);
      co_return value;
    }
  } catch (...) {
    lockTraceFailed(name, std::current_exception());
    throw;
  }
}

}  // namespace nelvo
