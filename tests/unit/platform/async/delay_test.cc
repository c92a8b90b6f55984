/*
 * Races a cancellable delay against a time limit on a virtual clock, once with the limit first and
 * once with the work first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/async/delay.h"
#include "platform/async/run.h"
#include "platform/async/task.h"

namespace nelvo::platform {
using namespace std::chrono_literals;

namespace {

Task<int> slowWork(Millis d, CancelToken token) {
  co_await delay(d, token);
  co_return 7;
}

TEST(WithTimeoutTest, TimeoutFailsAndCancelsTheWork) {
  ScopedVirtualClock clock;
  CancelToken token;
  EXPECT_THROW(runTask(withTimeout(slowWork(60000ms, token), 30000ms, token)), TimeoutError);
  EXPECT_TRUE(token.isCancelled());
  EXPECT_EQ(clock->monotonicNow(), 30000ms);
  // The first token stays cancelled, so the second run needs its own.
  CancelToken fresh;
  EXPECT_EQ(runTask(withTimeout(slowWork(10ms, fresh), 30000ms, fresh)), 7);
}

}  // namespace

}  // namespace nelvo::platform
