/*
 * Runs operations through a limited set of slots and holds back those that find none free. execute
 * makes a record and hands it to submit, which starts the action or queues it. When the action
 * ends, asyncOperationFinished turns the outcome into a status, and finish stores it, frees the
 * slot and lets processQueue start what waits. Finished records stay in the map until cleanUp,
 * driven by the timer from start, drops them.
 */
#include "core/services/foundation/async_operation_manager.h"
#include "core/utils/error_text.h"

#include <ctime>

#include "core/exceptions/app_exception.h"
#include "core/utils/dev_trace.h"

namespace nelvo {

namespace {

// Gives local time without a zone offset, and an empty text for an absent time. The remainder
// supplies the milliseconds: 1500 is second 1 with ".500".
std::string isoLocal(std::optional<std::int64_t> ms) {
  if (!ms) return "";
  std::time_t secs = static_cast<std::time_t>(*ms / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(*ms % 1000));
  return buf;
}

// An exception_ptr can only be examined by rethrowing it. This looks for the application's own
// TimeoutException; the platform's TimeoutError is caught earlier, in runAction.
bool isAppTimeout(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const TimeoutException&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string operationPriorityText(OperationPriority p) {
  static const char* names[] = {"critical", "high", "normal", "low", "background"};
  return std::string("OperationPriority.") + names[static_cast<int>(p)];
}

std::string operationStatusText(OperationStatus s) {
  static const char* names[] = {"pending", "queued", "running", "completed", "failed", "timeout"};
  return std::string("OperationStatus.") + names[static_cast<int>(s)];
}

nlohmann::json AsyncOperationRecord::toJson() const {
  nlohmann::json cfg = {{"timeout", config.timeout ? nlohmann::json(config.timeout->count()) : nlohmann::json()},
                        {"maxRetries", config.maxRetries},
                        {"tags", config.tags},
                        {"metadata", config.metadata}};
  return {{"id", id},
          {"name", name},
          {"status", operationStatusText(status)},
          {"priority", operationPriorityText(config.priority)},
          {"createdAt", isoLocal(createdAtMs)},
          {"startTime", isoLocal(startTimeMs)},
          {"endTime", isoLocal(endTimeMs)},
          {"retryCount", retryCount},
          {"age", platform::Clock::current().wallNowMs() - createdAtMs},
          {"isCompleted", isCompleted},
          {"config", cfg}};
}

void ResourcePool::release(OperationPriority p) {
  // Neither counter goes below zero; a negative running_ would let more than kMaxConcurrent
  // operations start.
  if (running_ > 0) --running_;
  auto& n = perPriority_[static_cast<int>(p)];
  if (n > 0) --n;
  lastReleaseMs_ = platform::Clock::current().wallNowMs();
}

void AsyncOperationManager::start() {
  // The callback holds a raw this, so the manager must outlive the timer.
  cleanupTimers_.push_back(platform::Timer::periodic(platform::Millis(300000), [this] { cleanUp(); }));
  devTrace("AsyncOperationManager started (event-driven mode)");
}

std::shared_ptr<AsyncOperationRecord> AsyncOperationManager::createRecord(const OperationConfig& config) {
  auto op = std::make_shared<AsyncOperationRecord>();
  auto now = platform::Clock::current().wallNowMs();
  // The counter keeps ids distinct within one millisecond, as in op_1000_1 and op_1000_2.
  op->id = "op_" + std::to_string(now) + "_" + std::to_string(++counter_);
  op->name = config.name.value_or("Operation_" + op->id);
  op->config = config;
  op->createdAtMs = now;
  operations_[op->id] = op;
  return op;
}

void AsyncOperationManager::submit(const std::shared_ptr<AsyncOperationRecord>& op) {
  if (pool_.canExecute(op->config.priority)) {
    startRunning(op);
    return;
  }
  op->status = OperationStatus::queued;
  // Passes entries that are as urgent or more so, which puts the newcomer behind its equals: a new
  // normal joining high, normal, low lands just before low.
  auto it = queue_.begin();
  while (it != queue_.end() && static_cast<int>((*it)->config.priority) <= static_cast<int>(op->config.priority)) ++it;
  queue_.insert(it, op);
  devTrace("Operation queued: " + op->name + " (priority: " + operationPriorityText(op->config.priority) + ")");
  processQueue();
}

void AsyncOperationManager::processQueue() {
  // An action that ends before startRunning returns leads through finish back into this method.
  // The flag turns that inner call away, and the outer loop finds the freed slot itself.
  if (processing_ || queue_.empty()) return;
  processing_ = true;
  while (!queue_.empty()) {
    auto head = queue_.front();
    // Looking at the head is enough: the limit is the same for each priority, so when the head
    // cannot run, nothing behind it can.
    if (!pool_.canExecute(head->config.priority)) break;
    queue_.pop_front();
    startRunning(head);
  }
  processing_ = false;
}

void AsyncOperationManager::startRunning(const std::shared_ptr<AsyncOperationRecord>& op) {
  op->status = OperationStatus::running;
  if (!op->startTimeMs) op->startTimeMs = platform::Clock::current().wallNowMs();
  pool_.acquire(op->config.priority);
  devTrace("Executing operation: " + op->name);
  // The closure set by execute holds op itself. Left in op->run it would form an ownership cycle,
  // and the record would never be freed, even after cleanUp.
  auto run = std::move(op->run);
  op->run = nullptr;
  run();
}

std::exception_ptr asyncOperationTimeout(platform::Millis limit) {
  return std::make_exception_ptr(TimeoutException("Operation timed out", limit));
}

void asyncOperationFinished(AsyncOperationManager* self, const std::shared_ptr<AsyncOperationRecord>& op,
                            bool timedOut, std::exception_ptr error, platform::Millis startedAt) {
  // A timeout comes either as the flag from runAction or as a TimeoutException thrown by the
  // action. Both end in a new exception carrying the configured limit, or 0 ms if none was set.
  if (error && isAppTimeout(error)) timedOut = true;
  if (timedOut) {
    self->finish(op, OperationStatus::timeout, asyncOperationTimeout(op->config.timeout.value_or(platform::Millis(0))),
                 startedAt);
  } else if (error) {
    self->finish(op, OperationStatus::failed, error, startedAt);
  } else {
    self->finish(op, OperationStatus::completed, nullptr, startedAt);
  }
}

void AsyncOperationManager::finish(const std::shared_ptr<AsyncOperationRecord>& op, OperationStatus status,
                                   std::exception_ptr error, platform::Millis startedAt) {
  // A second report would overwrite the outcome and release a slot that another operation may hold
  // by now.
  if (op->isCompleted) return;
  op->status = status;
  op->error = error;
  // Measured on the monotonic clock, so a change of the system time does not distort it.
  op->duration = platform::Clock::current().monotonicNow() - startedAt;
  op->endTimeMs = platform::Clock::current().wallNowMs();
  op->isCompleted = true;
  // Must come before processQueue, which would otherwise still count this slot as taken.
  pool_.release(op->config.priority);
  if (status == OperationStatus::completed)
    devTrace("Operation completed: " + op->name + " (" + std::to_string(op->duration.count()) + "ms)");
  else
    devTrace("Operation failed: " + op->name + " - " + (error ? errorText(error) : operationStatusText(status)));
  processQueue();
}

std::exception_ptr AsyncOperationManager::failureOf(const AsyncOperationRecord& op) const {
  // The stored error wins; the text made from the status covers a failing finish that was given no
  // error.
  if (op.error) return op.error;
  if (op.status == OperationStatus::failed || op.status == OperationStatus::timeout)
    return std::make_exception_ptr(std::runtime_error("Operation failed with status: " + operationStatusText(op.status)));
  return nullptr;
}

void AsyncOperationManager::cleanUp() {
  auto now = platform::Clock::current().wallNowMs();
  int removed = 0;
  for (auto it = operations_.begin(); it != operations_.end();) {
    const auto& op = it->second;
    // Unfinished records are kept however old they are; finished ones go once more than an hour
    // has passed since their end.
    if (op->isCompleted && op->endTimeMs && now - *op->endTimeMs > 3600 * 1000) {
      it = operations_.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  if (removed > 0) devTrace("Cleaned up " + std::to_string(removed) + " completed operations");
}

void AsyncOperationManager::resetForTesting() {
  operations_.clear();
  queue_.clear();
  pool_ = ResourcePool();
  processing_ = false;
  counter_ = 0;
  cleanupTimers_.clear();
}

}  // namespace nelvo
