/*
 * Checks the operation queue shared through AppServices: ten operations run side by side, further
 * ones wait and start by priority, then by arrival. Completer gates keep operations running until
 * a test lets them end, and a virtual clock makes time limits and record ages exact. The fixture
 * does not own the manager, so it resets it before and after each test.
 */
#include <gtest/gtest.h>

#include "app_services.h"
#include "core/exceptions/app_exception.h"
#include "core/services/foundation/async_operation_manager.h"
#include "platform/async/completer.h"
#include "platform/async/run.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace std::chrono_literals;

namespace {

class OperationQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { mgr().resetForTesting(); }
  void TearDown() override { mgr().resetForTesting(); }
  static AsyncOperationManager& mgr() { return AppServices::current().asyncOperations(); }
  ScopedVirtualClock clock;
};

// Notes the name as soon as the body runs, so the order in started is the order in which the queue
// let operations go.
Task<int> gated(Completer<int> gate, std::vector<std::string>* started, std::string name) {
  started->push_back(name);
  co_return co_await gate.wait();
}

Task<int> sleepy(Millis d) {
  co_await delay(d);
  co_return 1;
}

std::shared_ptr<Completer<int>> submit(Completer<int> gate, std::vector<std::string>* started, std::string name,
                                       OperationPriority p) {
  auto result = std::make_shared<Completer<int>>();
  OperationConfig cfg;
  cfg.name = name;
  cfg.priority = p;
  spawn(detail::completeFrom<int>(
      AppServices::current().asyncOperations().execute<int>([gate, started, name] { return gated(gate, started, name); }, cfg),
      result));
  return result;
}

TEST_F(OperationQueueTest, EleventhWaitsAndWaitingOnesStartByPriorityThenArrival) {
  std::vector<std::string> started;
  std::vector<Completer<int>> gates(14);
  for (int i = 0; i < 10; ++i) submit(gates[i], &started, "run" + std::to_string(i), OperationPriority::normal);
  submit(gates[10], &started, "normalA", OperationPriority::normal);
  submit(gates[11], &started, "high", OperationPriority::high);
  submit(gates[12], &started, "normalB", OperationPriority::normal);
  submit(gates[13], &started, "critical", OperationPriority::critical);
  EXPECT_EQ(started.size(), 10u);
  EXPECT_EQ(mgr().queuedCount(), 4u);
  // Each completed gate frees one slot, and a waiting operation takes it without a clock step.
  // Critical goes before high, and the two normal ones keep their arrival order.
  for (int i = 0; i < 4; ++i) gates[i].complete(i);
  ASSERT_EQ(started.size(), 14u);
  EXPECT_EQ(std::vector<std::string>(started.begin() + 10, started.end()),
            (std::vector<std::string>{"critical", "high", "normalA", "normalB"}));
  for (auto& g : gates) g.complete(0);
}

TEST_F(OperationQueueTest, TimeLimitGivesTimeoutExceptionAndIdsCount) {
  OperationConfig cfg;
  cfg.timeout = 120000ms;
  try {
    // The work needs 121 s against a limit of 120 s. Without a limit, as in the second run, even
    // 500 s passes.
    runTask(mgr().execute<int>([] { return sleepy(121000ms); }, cfg));
    FAIL() << "expected a time-out";
  } catch (const TimeoutException& e) {
    EXPECT_EQ(e.message(), "Operation timed out");
  }
  OperationConfig none;
  EXPECT_EQ(runTask(mgr().execute<int>([] { return sleepy(500000ms); }, none)), 1);
  std::vector<std::string> ids;
  for (auto& [id, op] : mgr().operations()) ids.push_back(id);
  // The timed-out run keeps its record as well, so there are two ids. Their order in the container
  // is left open.
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_TRUE(ids[0].ends_with("_1") || ids[1].ends_with("_1"));
  EXPECT_TRUE(ids[0].ends_with("_2") || ids[1].ends_with("_2"));
}

TEST_F(OperationQueueTest, CleanUpRemovesRecordsOlderThanAnHour) {
  mgr().start();
  OperationConfig cfg;
  runTask(mgr().execute<int>([] { return sleepy(1ms); }, cfg));
  clock->advance(Millis(59 * 60 * 1000));
  mgr().cleanUp();
  EXPECT_EQ(mgr().operations().size(), 1u);
  // The record is now 61 minutes old; at 59 minutes it had to stay.
  clock->advance(Millis(2 * 60 * 1000));
  mgr().cleanUp();
  EXPECT_EQ(mgr().operations().size(), 0u);
}

}  // namespace

}  // namespace nelvo
