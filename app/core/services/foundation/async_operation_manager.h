/*
 * Ties a typed action to an untyped record, so one queue can hold operations with different result
 * types. execute wraps the action in the record's run closure, submits the record and waits on a
 * completer. runAction puts the value into a slot shared with that caller, reports the outcome and
 * then completes the completer. The record carries status and error, the slot carries the value. A
 * started run keeps a raw pointer to the manager, which must therefore outlive it.
 */
#pragma once
// Runs asynchronous operations with at most 10 at once; the rest wait in a
// queue ordered by priority, then arrival.
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"
#include "platform/async/task.h"

namespace nelvo {

// Ordered from most to least urgent. The queue compares the numbers, and the name table and the
// pool's counters are indexed by them, so a new value has to be fitted into all of these.
enum class OperationPriority { critical, high, normal, low, background };
// operationStatusText indexes its names by these numbers, so both lists must keep the same order.
enum class OperationStatus { pending, queued, running, completed, failed, timeout };
std::string operationPriorityText(OperationPriority p);  // "OperationPriority.high"
std::string operationStatusText(OperationStatus s);      // "OperationStatus.timeout"

struct OperationConfig {
  std::optional<std::string> name;
  OperationPriority priority = OperationPriority::normal;
  // Counts from the start of the run, so time in the queue is not charged. Empty means no limit.
  std::optional<platform::Millis> timeout;
  int maxRetries = 0;
  std::vector<std::string> tags;
  nlohmann::json metadata = nlohmann::json::object();
};

// The type-independent part of one operation's record.
struct AsyncOperationRecord {
  std::string id;
  std::string name;
  OperationConfig config;
  std::int64_t createdAtMs = 0;
  OperationStatus status = OperationStatus::pending;
  // Empty until the operation gets a slot; the gap from createdAtMs is the time it waited.
  std::optional<std::int64_t> startTimeMs;
  std::optional<std::int64_t> endTimeMs;
  int retryCount = 0;
  // True after a failure or timeout as well. finish sets it once, and cleanUp removes only records
  // that have it.
  bool isCompleted = false;
  std::exception_ptr error;
  platform::Millis duration{0};
  // Starts the action; set by execute.
  std::function<void()> run;
  nlohmann::json toJson() const;
};

// Counts slots but does not refuse any: acquire makes no check, so canExecute must be asked first,
// and each acquire needs one release with the same priority.
class ResourcePool {
 public:
  static constexpr int kMaxConcurrent = 10;
  // Priority plays no part here: with ten background operations running, a critical one waits too.
  bool canExecute(OperationPriority) const { return running_ < kMaxConcurrent; }
  void acquire(OperationPriority p) {
    ++running_;
    ++perPriority_[static_cast<int>(p)];
  }
  void release(OperationPriority p);
  int running() const { return running_; }

 private:
  int running_ = 0;
  int perPriority_[5] = {0, 0, 0, 0, 0};
  std::int64_t lastReleaseMs_ = 0;
};

class AsyncOperationManager {
 public:
  // Starts the periodic clean-up of old records (every 300 s).
  void start();

  // Runs `action` under the manager; yields its value or fails with its error
  // (a TimeoutException "Operation timed out" when the configured limit passes).
  template <typename T>
  platform::Task<T> execute(std::function<platform::Task<T>()> action, OperationConfig config);

  const std::map<std::string, std::shared_ptr<AsyncOperationRecord>>& operations() const { return operations_; }
  int runningCount() const { return pool_.running(); }
  std::size_t queuedCount() const { return queue_.size(); }
  void cleanUp();
  void resetForTesting();
  // Records the end of a run (first time only) and starts waiting operations.
  void finish(const std::shared_ptr<AsyncOperationRecord>& op, OperationStatus status, std::exception_ptr error,
              platform::Millis startedAt);

 private:
  std::shared_ptr<AsyncOperationRecord> createRecord(const OperationConfig& config);
  void submit(const std::shared_ptr<AsyncOperationRecord>& op);
  void processQueue();
  void startRunning(const std::shared_ptr<AsyncOperationRecord>& op);
  std::exception_ptr failureOf(const AsyncOperationRecord& op) const;

  template <typename T>
  static platform::Task<void> runAction(AsyncOperationManager* self, std::shared_ptr<AsyncOperationRecord> op,
                                        std::function<platform::Task<T>()> action,
                                        std::shared_ptr<std::optional<T>> slot,
                                        std::shared_ptr<platform::Completer<void>> done);
  friend struct AsyncOperationAccess;

  std::map<std::string, std::shared_ptr<AsyncOperationRecord>> operations_;
  // Holds waiting operations only, kept in start order by submit.
  std::list<std::shared_ptr<AsyncOperationRecord>> queue_;
  ResourcePool pool_;
  bool processing_ = false;
  std::uint64_t counter_ = 0;
  std::vector<platform::Timer> cleanupTimers_;
};

// Marks a finished run of an operation; used by the template below.
void asyncOperationFinished(AsyncOperationManager* self, const std::shared_ptr<AsyncOperationRecord>& op,
                            bool timedOut, std::exception_ptr error, platform::Millis startedAt);
std::exception_ptr asyncOperationTimeout(platform::Millis limit);

// The by-value parameters live in the coroutine's frame, so record, slot and completer last as
// long as the run. The action must live there too: if it is a lambda coroutine, its captures sit
// in the function object and not in the task it returns.
template <typename T>
platform::Task<void> AsyncOperationManager::runAction(AsyncOperationManager* self,
                                                      std::shared_ptr<AsyncOperationRecord> op,
                                                      std::function<platform::Task<T>()> action,
                                                      std::shared_ptr<std::optional<T>> slot,
                                                      std::shared_ptr<platform::Completer<void>> done) {
  auto startedAt = platform::Clock::current().monotonicNow();
  bool timedOut = false;
  std::exception_ptr error;
  try {
    if (op->config.timeout) {
      slot->emplace(co_await platform::withTimeout<T>(action(), *op->config.timeout));
    } else {
      slot->emplace(co_await action());
    }
  } catch (const platform::TimeoutError&) {
    timedOut = true;
  } catch (...) {
    error = std::current_exception();
  }
  // The outcome has to be recorded before the completer fires, because execute reads status and
  // slot once it resumes.
  asyncOperationFinished(self, op, timedOut, error, startedAt);
  done->complete();
}

// Operations without a value use std::monostate.
template <typename T>
platform::Task<T> AsyncOperationManager::execute(std::function<platform::Task<T>()> action, OperationConfig config) {
  auto op = createRecord(config);
  // The optional lets the value be built later, so T needs no default constructor.
  auto slot = std::make_shared<std::optional<T>>();
  auto done = std::make_shared<platform::Completer<void>>();
  op->run = [this, op, action, slot, done] { platform::spawn(runAction<T>(this, op, action, slot, done)); };
  submit(op);
  co_await done->wait();
  // Checked before the slot, since a failed run leaves that empty and the caller should get the
  // real error.
  if (auto failure = failureOf(*op)) std::rethrow_exception(failure);
  if (!slot->has_value()) throw std::runtime_error("Operation completed successfully but returned null result");
  co_return std::move(**slot);
}

}  // namespace nelvo
