/*
 * Checks that copies of a Completer share one result, which the first completion fixes for waiters
 * before and after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "platform/async/task.h"

namespace nelvo::platform {
using namespace std::chrono_literals;

namespace {

TEST(CompleterTest, AllWaitersResumeWithTheValueAndLateCompletionIsIgnored) {
  Completer<std::string> c;
  std::vector<std::string> got;
  auto waiter = [](Completer<std::string> comp, std::vector<std::string>* out) -> Task<void> {
    out->push_back(co_await comp.wait());
  };
  spawn(waiter(c, &got));
  spawn(waiter(c, &got));
  EXPECT_TRUE(c.complete(std::string("v")));
  EXPECT_FALSE(c.complete(std::string("w")));
  // This waiter starts after the completion and must get the stored "v" at once, as nothing
  // completes the Completer again.
  spawn(waiter(c, &got));
  EXPECT_EQ(got, (std::vector<std::string>{"v", "v", "v"}));
}

}  // namespace

}  // namespace nelvo::platform
