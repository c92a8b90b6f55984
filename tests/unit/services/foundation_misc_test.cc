/*
 * Checks small building blocks of the app: error codes from HTTP answers, URLs, headers,
 * correlation ids, serialized state updates, loading flags and change notifications. The state
 * update tests install a virtual clock before they start an operation, so seconds of delay pass
 * without real waiting. They share settingsUpdate, which logs its begin and end and counts how
 * many runs overlap. The base URL, the trace sink and the frame phase are set from outside the
 * objects under test, so a test that changes one puts it back before it ends.
 */
#include <gtest/gtest.h>

#include "core/constants/app_constants.h"
#include "core/http/api_correlation_logger.h"
#include "core/http/nelvo_api_headers.h"
#include "core/http/vpn_api_http_errors.h"
#include "core/services/atomic_state_update_service.h"
#include "core/services/loading_state_manager.h"
#include "core/utils/dev_trace.h"
#include "platform/async/delay.h"
#include "platform/async/run.h"

using namespace nelvo;
using namespace nelvo::platform;
using namespace std::chrono_literals;

namespace {

// A body that is not blank becomes the code itself, trimmed and in lower case, so 503 with
// "maintenance" gives "maintenance". The 404 row shows the exception: there the status wins over
// the body. A blank body counts as none, so 401 with two spaces falls back to the code of its
// status.
TEST(VpnApiHttpErrorsTest, StatusAndBodyCodeTable) {
  struct Case {
    int status;
    std::optional<std::string> body;
    std::string expected;
  } cases[] = {
      {404, std::string("anything"), "not_found"},
      {422, std::string("  SANCTUM_REQUIRED "), "sanctum_required"},
      {422, std::string(" profile_limit "), "profile_limit"},
      {418, std::nullopt, "request_failed"},
      {403, std::nullopt, "sanctum_required"},
      {401, std::string("  "), "not_authenticated"},
      {500, std::nullopt, "server_error"},
      {503, std::string("maintenance"), "maintenance"},
  };
  for (const auto& c : cases) EXPECT_EQ(VpnApiHttpErrors::codeFromStatus(c.status, c.body), c.expected) << c.status;
}

TEST(AppConstantsTest, UrlsAndFlags) {
  // The base ends in three slashes and the path starts with one, yet the joined URL must have a
  // single slash between them.
  AppConstants::setApiBaseUrlForTesting("http://127.0.0.1:1/api/v1///");
  EXPECT_EQ(AppConstants::apiUrl("/auth/me"), "http://127.0.0.1:1/api/v1/auth/me");
  // Clears the override, so that later tests do not see the loopback address.
  AppConstants::setApiBaseUrlForTesting(std::nullopt);
  const std::string web = AppConstants::webSiteUrl();
  EXPECT_EQ(AppConstants::flagUrlForCountryCode(std::string(" DE ")), web + "/images/flags/de.png");
  // "XX" has the right shape and is still refused. For the same bad input one method returns
  // nothing, while getFlagUrl falls back to the xx.png picture.
  for (const char* bad : {"XX", "D", "DEU", "", "d1"}) {
    EXPECT_EQ(AppConstants::flagUrlForCountryCode(std::string(bad)), std::nullopt) << bad;
    EXPECT_EQ(AppConstants::getFlagUrl(std::string(bad)), web + "/images/flags/xx.png");
  }
  EXPECT_EQ(AppConstants::flagUrlForCountryCode(std::nullopt), std::nullopt);
}

TEST(NelvoApiHeadersTest, SetsInOrderAndExtrasReplace) {
  HeaderMap extra;
  // The lower-case name must hit the existing "Accept" entry: the value changes, but the entry
  // keeps its place and spelling in the expected list.
  extra.set("accept", "text/plain");
  auto h = NelvoApiHeaders::jsonWithBody(extra);
  std::vector<std::pair<std::string, std::string>> expected = {{"X-Client", "mobile"},
                                                               {"User-Agent", "NelvoVPN-Mobile"},
                                                               {"Accept", "text/plain"},
                                                               {"Content-Type", "application/json"}};
  EXPECT_EQ(h.entries(), expected);
  auto b = NelvoApiHeaders::bearerOnly("tok", false);
  EXPECT_FALSE(b.contains("X-Client"));
  EXPECT_EQ(*b.find("authorization"), "Bearer tok");
  EXPECT_EQ(*NelvoApiHeaders::bearer("tok", true).find("Content-Type"), "application/json");
}

TEST(ApiCorrelationLoggerTest, IdsAndExpectedFailures) {
  EXPECT_EQ(ApiCorrelationLogger::extractCorrelationId({{"correlation_id", " abc "}}), "abc");
  // An empty id at the top level does not count, so the search goes on inside "data", where the
  // number 42 is turned into text.
  EXPECT_EQ(ApiCorrelationLogger::extractCorrelationId({{"correlation_id", ""}, {"data", {{"correlation_id", 42}}}}),
            "42");
  // Here "data" is a string and not an object, which must give no id instead of an exception.
  EXPECT_EQ(ApiCorrelationLogger::extractCorrelationId({{"data", "x"}}), std::nullopt);
  EXPECT_TRUE(ApiCorrelationLogger::isExpectedVpnAuthFailure(std::string("profileNotReady")));
  EXPECT_FALSE(ApiCorrelationLogger::isExpectedVpnAuthFailure(std::nullopt));
  EXPECT_FALSE(ApiCorrelationLogger::isExpectedVpnAuthFailure(std::string("unknown")));
}

// The token and the name are taken by value and live in the coroutine's frame. The log and the
// counters are plain pointers, so the caller must keep them alive until the task has ended.
Task<bool> settingsUpdate(CancelToken token, std::vector<std::string>* log, std::string name, Millis took, bool value,
                          int* running, int* maxRunning) {
  ++*running;
  *maxRunning = std::max(*maxRunning, *running);
  log->push_back("begin " + name);
  // A cancelled delay leaves by exception, so the count must go down here too. Otherwise the next
  // attempt would count on top of it and maxRunning would show 2 without any overlap. Such a run
  // logs no "end".
  try {
    co_await delay(took, token);
  } catch (...) {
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
        AtomicStateUpdateService::instance().executeAtomicOperation(
            AtomicOperationConfig::withDefaults(),
            [&log, name, &running, &maxRunning](CancelToken t) {
              // The name is captured by copy because "b" and "c" start only when the clock moves,
              // after the loop variable is gone.
              return settingsUpdate(t, &log, name, 100ms, true, &running, &maxRunning);
            }),
        r));
    results.push_back(r);
  }
  // Three runs of 100 ms in a row need 300 ms, so one second leaves room for all of them.
  clock->advance(1000ms);
  // The sink refers to the local trace vector and must be gone before that vector is.
  setDevTraceSink(nullptr);
  for (auto& r : results) ASSERT_TRUE(r->isCompleted() && r->value().success);
  EXPECT_EQ(log, (std::vector<std::string>{"begin a", "end a", "begin b", "end b", "begin c", "end c"}));
  EXPECT_EQ(maxRunning, 1);
  // "b" and "c" each find an operation under way and report the wait once; "a" does not wait.
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "Operation settingsUpdate already in progress, waiting..."), 2);
}

TEST(AtomicStateUpdateTest, OverrunningAttemptIsCancelledBeforeTheRetryAndFailuresReport) {
  ScopedVirtualClock clock;
  std::vector<std::string> log;
  int running = 0, maxRunning = 0;
  auto result = runTask(AtomicStateUpdateService::instance().executeAtomicOperation(
      AtomicOperationConfig::withDefaults(), [&](CancelToken t) {
        // At 6000 ms the work outlasts the 5 s an attempt may take, so neither attempt reaches its
        // end.
        return settingsUpdate(t, &log, "slow", 6000ms, true, &running, &maxRunning);
      }));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(maxRunning, 1);  // never two attempts at once
  EXPECT_EQ(clock->monotonicNow(), 11000ms);  // 5 s, 1 s pause, 5 s

  // An operation that finishes in time but returns false counts as failed too, and is tried again
  // before the error is reported.
  auto noValue = runTask(AtomicStateUpdateService::instance().executeAtomicOperation(
      AtomicOperationConfig::withDefaults(),
      [&](CancelToken t) { return settingsUpdate(t, &log, "none", 1ms, false, &running, &maxRunning); }));
  EXPECT_EQ(noValue.error, "Operation failed after 2 attempts");
}

TEST(LoadingStateManagerTest, FlagsMessagesAndNotifications) {
  LoadingStateManager m;
  int notified = 0;
  auto handle = m.addListener([&] { ++notified; });
  EXPECT_FALSE(m.isLoading("x"));
  EXPECT_EQ(m.getLoadingMessage("x"), "");
  m.startLoading("servers");
  EXPECT_EQ(m.getLoadingMessage("servers"), "");
  // No connection is loading yet, so the message goes nowhere and no listener is called.
  m.updateLoadingMessage("ignored");
  EXPECT_EQ(notified, 1);
  m.startLoadingConnection("Connecting...");
  m.updateLoadingMessage("Almost");
  EXPECT_EQ(m.getLoadingMessage("connection"), "Almost");
  m.stopLoading("never");
  // Three calls since the last check add three to the 1 from before, so stopping a key that was
  // never started notifies as well.
  EXPECT_EQ(notified, 4);
  m.stopLoadingConnection();
  EXPECT_EQ(m.getLoadingMessage("connection"), "");
  EXPECT_FALSE(m.isVpnSyncLoading());
}

}  // namespace

#include "core/utils/safe_notify_change_notifier.h"

namespace {

TEST(SafeNotifyChangeNotifierTest, NotificationsInsideAFrameCollapseToOneAtItsEnd) {
  nelvo::SafeNotifyChangeNotifier store;
  int notified = 0;
  auto handle = store.addListener([&] { ++notified; });
  store.notifyListeners();
  EXPECT_EQ(notified, 1);  // idle: at once
  nelvo::platform::FramePhase::beginFrameForTesting();
  store.notifyListeners();
  store.notifyListeners();
  store.notifyListeners();
  EXPECT_EQ(notified, 1);
  nelvo::platform::FramePhase::endFrameForTesting();
  EXPECT_EQ(notified, 2);

  nelvo::platform::FramePhase::beginFrameForTesting();
  store.notifyListeners();
  // Drops the listener while a notification is still pending. The end of the frame must not call
  // it any more, so the count stays at 2.
  handle.reset();
  nelvo::platform::FramePhase::endFrameForTesting();
  EXPECT_EQ(notified, 2);
}

}  // namespace
