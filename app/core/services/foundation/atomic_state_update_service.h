#pragma once
// Runs settings updates so that updates of one kind never overlap: each waits
// for the ones called before it, gets a time limit per attempt and one retry.
// An attempt that overruns is cancelled before the next one starts, so one
// update never runs twice at the same time.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"

namespace nelvo {

enum class AtomicOperationType { settingsUpdate };

struct AtomicOperationConfig {
  AtomicOperationType type = AtomicOperationType::settingsUpdate;
  platform::Millis timeout{5000};
  int maxRetries = 2;
  bool requiresLock = true;
  std::vector<std::string> requiredLocks;
  static AtomicOperationConfig withDefaults() { return AtomicOperationConfig{}; }
};

struct AtomicOperationResult {
  bool success = false;
  std::optional<std::string> error;
};

class AtomicStateUpdateService {
 public:

  // `operation` receives a token that is cancelled when its attempt overruns;
  // it yields a value (success) or nothing (failure). Never fails.
  using Operation = std::function<platform::Task<bool>(platform::CancelToken)>;
  platform::Task<AtomicOperationResult> executeAtomicOperation(AtomicOperationConfig config, Operation operation);

 private:
  struct Line {
    bool running = false;
    std::deque<std::shared_ptr<platform::Completer<void>>> waiting;
  };
  std::map<AtomicOperationType, Line> lines_;
};

}  // namespace nelvo
