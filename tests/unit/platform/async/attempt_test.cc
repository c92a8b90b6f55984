/*
 * Turns the outcome of a coroutine into an Attempt that holds either a value or an error, and
 * checks that a failure reaches the caller that way and not as an exception. Small tasks wait 10
 * ms and then return or throw, and runTask drives them under a virtual clock. The logged tests add
 * a step that is called with the error, while the caller still gets the Attempt.
 */
#include "platform/async/attempt.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/delay.h"
#include "platform/async/run.h"

namespace nelvo::platform {
using namespace std::chrono_literals;

namespace {

// Fails or succeeds after a real suspension on the clock, as services do.
Task<std::string> later(bool fail, std::string text) {
  co_await delay(Millis(10));
  if (fail) throw std::runtime_error(text);
  co_return text;
}

Task<void> laterVoid(bool fail) {
  co_await delay(Millis(10));
  if (fail) throw std::runtime_error("void step failed");
}

// Awaits the attempt from inside another coroutine, so the Attempt also travels through a
// co_return before the test sees it.
Task<Attempt<std::string>> attemptLater(bool fail, std::string text) {
  Attempt<std::string> r = co_await attempt(later(fail, text));
  co_return r;
}

// Needs a non-null pointer to something derived from std::exception, as any other type flies on to
// the caller. Nothing follows the handler because rethrow_exception never returns.
std::string whatOf(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  }
}

TEST(AttemptTest, GivesBackTheValueOrTheErrorWithoutThrowing) {
  ScopedVirtualClock clock;
  struct Case {
    bool fail;
    bool ok;
  } cases[] = {{false, true}, {true, false}};
  for (const auto& c : cases) {
    Attempt<std::string> r = runTask(attemptLater(c.fail, "the text"));
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_EQ(static_cast<bool>(r), c.ok);
    if (c.ok) {
      EXPECT_EQ(r.value(), "the text");
      EXPECT_EQ(r.error(), nullptr);
    } else {
      EXPECT_EQ(whatOf(r.error()), "the text");
      EXPECT_EQ(r.valueOr("fallback"), "fallback");
      // Looking at error() does not throw, but take() on a failed Attempt throws the stored error
      // again.
      EXPECT_THROW(r.take(), std::runtime_error);
    }
  }
}

TEST(AttemptTest, VoidTasksReportOnlyTheirError) {
  ScopedVirtualClock clock;
  auto ok = runTask(attempt(laterVoid(false)));
  EXPECT_TRUE(ok.ok());
  EXPECT_NO_THROW(ok.take());
  auto failed = runTask(attempt(laterVoid(true)));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(whatOf(failed.error()), "void step failed");
}

TEST(LoggedTest, HandsOnlyAFailureToTheStepAndCarriesOn) {
  ScopedVirtualClock clock;
  std::vector<std::string> lines;
  FailureLog step = [&lines](std::exception_ptr e) { lines.push_back(whatOf(e)); };

  auto good = runTask(logged(step, later(false, "fine")));
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(good.value(), "fine");
  EXPECT_TRUE(lines.empty());

  auto bad = runTask(logged(step, laterVoid(true)));
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(lines, std::vector<std::string>{"void step failed"});
}

TEST(LoggedTest, AFailingLogLineOrNoStepDoesNotEscape) {
  ScopedVirtualClock clock;
  // The step itself throws here, and the result must still be a failed Attempt.
  FailureLog throwing = [](std::exception_ptr) { throw std::runtime_error("log down"); };
  EXPECT_NO_THROW({
    auto r = runTask(logged(throwing, laterVoid(true)));
    EXPECT_FALSE(r.ok());
  });
  EXPECT_NO_THROW({
    auto r = runTask(logged(FailureLog{}, laterVoid(true)));
    EXPECT_FALSE(r.ok());
  });
}

}  // namespace

}  // namespace nelvo::platform
