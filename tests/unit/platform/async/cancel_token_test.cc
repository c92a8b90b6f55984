/*
 * Runs an endless coroutine that waits on a cancellable delay and checks that cancelling the token
 * ends it with CancelledError.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/async/delay.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/async/task.h"

namespace nelvo::platform {
using namespace std::chrono_literals;

namespace {

Task<void> loopUntilCancelled(CancelToken token, int* iterations) {
  for (;;) {
    co_await delay(10ms, token);
    ++*iterations;
  }
}

TEST(CancelTokenTest, CancelledTaskStopsAtItsNextAwait) {
  ScopedVirtualClock clock;
  CancelToken token;
  int iterations = 0;
  auto result = std::make_shared<Completer<void>>();
  spawn(detail::completeFrom<void>(loopUntilCancelled(token, &iterations), result));
  clock->advance(35ms);
  // The waits end at 10, 20 and 30 ms; at 35 ms the fourth is still pending.
  EXPECT_EQ(iterations, 3);
  token.cancel();
  // The clock has not moved since the cancel, so the pending wait must end at once.
  ASSERT_TRUE(result->isCompleted());
  EXPECT_THROW(std::rethrow_exception(result->error()), CancelledError);
  clock->advance(100ms);
  EXPECT_EQ(iterations, 3);
}

}  // namespace

}  // namespace nelvo::platform
