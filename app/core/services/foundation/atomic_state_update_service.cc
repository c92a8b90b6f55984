/*
 * Runs an update in up to maxRetries timed attempts, one update of a type at a time. A caller that
 * finds the line taken leaves a completer in it and sleeps; the update that ends wakes the front
 * one, so turns follow call order. An operation's exception ends up as text in the result.
 */
#include "core/services/foundation/atomic_state_update_service.h"
#include "core/utils/error_text.h"

#include "core/utils/dev_trace.h"
#include "platform/async/delay.h"

namespace nelvo {

namespace {

std::string typeName(AtomicOperationType) { return "settingsUpdate"; }

}  // namespace

platform::Task<AtomicOperationResult> AtomicStateUpdateService::executeAtomicOperation(AtomicOperationConfig config,
                                                                                      Operation operation) {
  auto& clock = platform::Clock::current();
  const auto started = clock.monotonicNow();
  const std::string type = typeName(config.type);
  devTrace("Starting atomic operation: " + type + " (ID: " + type + "_" + std::to_string(clock.wallNowMs()) + ")");

  // References into a std::map survive later inserts, so this one stays valid across the waits
  // below.
  Line& line = lines_[config.type];
  if (line.running || !line.waiting.empty()) {
    devTrace("Operation " + type + " already in progress, waiting...");
    auto turn = std::make_shared<platform::Completer<void>>();
    line.waiting.push_back(turn);
    co_await turn->wait();
  }
  line.running = true;

  std::optional<std::string> lastError;
  bool gotValue = false;
  for (int attempt = 1; attempt <= config.maxRetries && !gotValue; ++attempt) {
    // Each attempt needs its own token, as one cancelled by an overrun would stop the next attempt
    // too.
    platform::CancelToken token;
    try {
      gotValue = co_await platform::withTimeout<bool>(operation(token), config.timeout, token);
      // Drops the text of an earlier exception: a throw followed by a plain false reports
      // "Operation failed after 2 attempts".
      if (!gotValue) lastError.reset();
    } catch (...) {
      lastError = errorText(std::current_exception());
      devTrace("Attempt " + std::to_string(attempt) + " failed for " + type + ": " + *lastError);
    }
    // The pause grows by a second per attempt, and the line stays taken meanwhile.
    if (!gotValue && attempt < config.maxRetries) co_await platform::delay(platform::Millis(1000 * attempt));
  }

  // Hand the line to the next waiting update.
  if (line.waiting.empty()) {
    line.running = false;
  } else {
    // The line stays taken: ownership passes straight to the next caller.
    auto next = line.waiting.front();
    line.waiting.pop_front();
    next->complete();
  }

  if (!gotValue) {
    std::string text = lastError.value_or("Operation failed after " + std::to_string(config.maxRetries) + " attempts");
    devTrace("Atomic operation failed: " + type + " - " + text);
    co_return AtomicOperationResult{false, text};
  }
  auto took = platform::Clock::current().monotonicNow() - started;
  devTrace("Atomic operation completed: " + type + " in " + std::to_string(took.count()) + "ms");
  co_return AtomicOperationResult{true, std::nullopt};
}

}  // namespace nelvo
