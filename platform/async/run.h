#pragma once
// Drivers that run the main loop until a task ends: the entry points of tests
// and of command-line tools. The UI never blocks on these.
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"
#include "platform/async/task.h"

namespace nelvo::platform {

// Iterates the default GLib main context until `done()` is true or `realLimit`
// of real time passed (false then). With a VirtualClock installed, virtual time
// moves to the next timer whenever the loop is idle and no I/O is in flight.
bool runLoopUntil(const std::function<bool()>& done, Millis realLimit = Millis(30000));

// Runs the loop for `duration` of real time (or, with a VirtualClock, advances it).
void runLoopFor(Millis duration);

// Runs `task` to its end on the main loop and returns its result (rethrows its
// exception). Throws TimeoutError when it has not ended within `realLimit`.
template <typename T>
T runTask(Task<T> task, Millis realLimit = Millis(30000)) {
  auto result = std::make_shared<Completer<T>>();
  spawn(detail::completeFrom<T>(std::move(task), result));
  if (!runLoopUntil([&] { return result->isCompleted(); }, realLimit))
    throw TimeoutError("task did not finish within the test limit");
  if (result->error()) std::rethrow_exception(result->error());
  if constexpr (!std::is_void_v<T>) return std::move(result->value());
}

}  // namespace nelvo::platform
