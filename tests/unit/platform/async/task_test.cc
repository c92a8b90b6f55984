/*
 * Follows values and exceptions out of coroutines, either to the code that awaits them or, for a
 * spawned task without an awaiter, to the global error hook.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/delay.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/async/task.h"

namespace nelvo::platform {
using namespace std::chrono_literals;

namespace {

Task<int> addLater(int a, int b) {
  co_await delay(100ms);
  co_return a + b;
}

// Adds one per level, so chain(3) gives 3. A depth of 100000 would exhaust the stack if each level
// held a nested call while the next one ran.
Task<int> chain(int depth) {
  if (depth == 0) co_return 0;
  int below = co_await chain(depth - 1);
  co_return below + 1;
}

TEST(TaskTest, ResultsFlowThroughAwaitsAndDeepChainsDoNotOverflow) {
  ScopedVirtualClock clock;
  EXPECT_EQ(runTask(addLater(2, 3)), 5);
  EXPECT_EQ(clock->monotonicNow(), 100ms);
  EXPECT_EQ(runTask(chain(100000)), 100000);
}

Task<void> throwAfterDelay() {
  co_await delay(5ms);
  throw std::runtime_error("boom");
}

TEST(TaskTest, ExceptionsReachTheAwaiterAndDetachedOnesReachTheHook) {
  ScopedVirtualClock clock;
  EXPECT_THROW(runTask(throwAfterDelay()), std::runtime_error);

  std::string seen;
  setAsyncErrorHook([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      seen = ex.what();
    }
  });
  spawn(throwAfterDelay());
  clock->advance(10ms);
  EXPECT_EQ(seen, "boom");
  // The hook holds a reference to the local seen, so it must be gone before the test returns.
  setAsyncErrorHook(nullptr);
}

}  // namespace

}  // namespace nelvo::platform
