/*
 * Checks that atomic state updates of one type run one at a time, and how a slow or unsuccessful
 * update is retried and reported. The same fake update serves both tests: it logs its begin and
 * end and counts how many copies run at once. A virtual clock gives the waiting times exactly.
 */
#include <gtest/gtest.h>

#include "core/services/foundation/atomic_state_update_service.h"
#include "app_services.h"
#include "core/utils/dev_trace.h"
#include "platform/async/delay.h"
#include "platform/async/run.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace std::chrono_literals;

namespace {

Task<bool> settingsUpdate(CancelToken token, std::vector<std::string>* log, std::string name, Millis took, bool value,
                          int* running, int* maxRunning) {
  ++*running;
  *maxRunning = std::max(*maxRunning, *running);
  log->push_back("begin " + name);
  try {
    co_await delay(took, token);
  } catch (...) {
    // A cancelled delay throws, and the count must drop on that path too, or the next attempt
    // would look like a second one running.
    --*running;
    throw;
  }
  --*running;
  log->push_back("end " + name);
  co_return value;
}

TEST(AtomicStateUpdateTest, UpdatesOfOneTypeRunOneAfterAnotherInCallOrder) {
  ScopedVirtualClock clock;
  std::vector<std::string> log, trace;
  setDevTraceSink([&](const std::string&, const std::string& l) { trace.push_back(l); });
  int running = 0, maxRunning = 0;
  std::vector<std::shared_ptr<Completer<AtomicOperationResult>>> results;
  for (std::string name : {"a", "b", "c"}) {
    auto r = std::make_shared<Completer<AtomicOperationResult>>();
    spawn(detail::completeFrom<AtomicOperationResult>(
        AppServices::current().atomicStateUpdates().executeAtomicOperation(
            AtomicOperationConfig::withDefaults(),
            [&log, name, &running, &maxRunning](CancelToken t) {
              return settingsUpdate(t, &log, name, 100ms, true, &running, &maxRunning);
            }),
        r));
    results.push_back(r);
  }
  // Three updates of 100 ms in a row need 300 ms, so one second lets the last one finish.
  clock->advance(1000ms);
  // The sink refers to locals, so it is removed before an ASSERT can leave the test.
  setDevTraceSink(nullptr);
  for (auto& r : results) ASSERT_TRUE(r->isCompleted() && r->value().success);
  EXPECT_EQ(log, (std::vector<std::string>{"begin a", "end a", "begin b", "end b", "begin c", "end c"}));
  EXPECT_EQ(maxRunning, 1);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "Operation settingsUpdate already in progress, waiting..."), 2);
}

TEST(AtomicStateUpdateTest, OverrunningAttemptIsCancelledBeforeTheRetryAndFailuresReport) {
  ScopedVirtualClock clock;
  std::vector<std::string> log;
  int running = 0, maxRunning = 0;
  // The update needs 6 s but an attempt gets 5 s, so both attempts are cut off.
  auto result = runTask(AppServices::current().atomicStateUpdates().executeAtomicOperation(
      AtomicOperationConfig::withDefaults(), [&](CancelToken t) {
        return settingsUpdate(t, &log, "slow", 6000ms, true, &running, &maxRunning);
      }));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(maxRunning, 1);  // never two attempts at once
  EXPECT_EQ(clock->monotonicNow(), 11000ms);  // 5 s, 1 s pause, 5 s

  // An update that ends in time with false counts as a failed attempt too, and the second failure
  // gives the error text.
  auto noValue = runTask(AppServices::current().atomicStateUpdates().executeAtomicOperation(
      AtomicOperationConfig::withDefaults(),
      [&](CancelToken t) { return settingsUpdate(t, &log, "none", 1ms, false, &running, &maxRunning); }));
  EXPECT_EQ(noValue.error, "Operation failed after 2 attempts");
}

}  // namespace

}  // namespace nelvo
