/*
 * Checks how the bootstrap answer is fetched, parsed and kept. The first tests call
 * BootstrapApiService directly and look at the parsed result, the headers sent and the log; the
 * later ones go through BootstrapStateStore, which holds the last good answer, notifies listeners
 * and lets one refresh run at a time. The fixture collects log lines from SetUp on, because a
 * failed fetch yields just an empty result and the log tells the causes apart.
 */
#include <gtest/gtest.h>

#include "core/constants/app_constants.h"
#include "core/services/account/owner_session_account.h"
#include "core/services/bootstrap/bootstrap_state_store.h"
#include "core/utils/app_logger.h"
#include "platform/async/run.h"
#include "platform/async/spawn.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/fake_nelvo_service.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace nelvo::test;
using json = nlohmann::json;

namespace {

// An account fixed by its token. No token and an empty token both count as signed out, though
// billingBearerToken hands out an empty one unchanged.
class TokenAccount : public OwnerSessionAccount {
 public:
  explicit TokenAccount(std::optional<std::string> t) : token(std::move(t)) {}
  Task<void> initialize() override { co_return; }
  bool isAuthenticated() const override { return token && !token->empty(); }
  bool hasValidOwnerSession() const override { return false; }
  bool isUsingOwnerSessionBearer() const override { return false; }
  std::optional<std::string> billingBearerToken() const override { return token; }
  Task<void> applyOwnerSessionSlideFromHeaders(HttpHeaders) override { co_return; }
  Task<bool> refreshOwnerSessionViaVpnAuth() override { co_return false; }
  std::optional<std::string> token;
};

class BootstrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.useApi(service.baseUrl() + "/api/v1");
    logs = AppLogger::appLogStream().listen([this](const std::string& line) { lines.push_back(line); });
  }
  // Lets the loop run for 20 ms first, so lines still on their way are seen. The search covers
  // every line since SetUp, so a text may also match from an earlier step of the same test.
  bool logged(const std::string& text) {
    runLoopFor(Millis(20));
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  AppTestEnv env;
  FakeNelvoService service;
  std::vector<std::string> lines;
  // Declared after lines and therefore destroyed before it, as the listener writes into lines.
  Subscription logs;
};

}  // namespace

TEST_F(BootstrapTest, ReadsConfigAndUpdateFromDataOrTopLevel) {
  // A flag counts only as a JSON true: the string "true" and the number 1 both give false. An
  // update object is reported even if it is not mandatory, whereas the string "none" gives no
  // update. When data is not an object, as with "x", the top level is read instead.
  struct Case {
    json body;
    bool maintenance;
    bool mandatory;
    bool hasUpdate;
  } cases[] = {
      {{{"data", {{"config", {{"maintenance", true}, {"announcement", "Back soon"}}},
                  {"update", {{"is_mandatory", true}, {"store_url", "https://example.test/get"}}}}}},
       true, true, true},
      {{{"data", "x"}, {"config", {{"maintenance", "true"}}}, {"update", {{"is_mandatory", "true"}}}}, false, false, true},
      {{{"update", {{"is_mandatory", 1}}}}, false, false, true},
      {{{"config", {{"maintenance", false}}}, {"update", "none"}}, false, false, false},
      {json::object(), false, false, false},
  };
  for (const auto& c : cases) {
    service.onJson("GET", "/api/v1/bootstrap", 200, c.body);
    BootstrapApiService api(AppServices::current().ownerSessionAccountSource());
    auto result = runTask(api.fetchBootstrap());
    ASSERT_TRUE(result) << c.body.dump();
    EXPECT_EQ(result->config.maintenance, c.maintenance) << c.body.dump();
    EXPECT_EQ(result->update.has_value(), c.hasUpdate) << c.body.dump();
    // Tests for an update before reading its flag, so cases without one compare as not mandatory.
    EXPECT_EQ(result->update && result->update->isMandatory, c.mandatory) << c.body.dump();
  }
  auto sent = *service.lastRequest();
  EXPECT_EQ(sent.queryParam("current_version"), AppConstants::appVersion());
  // Nobody is signed in, so the request must carry no bearer, while the client header is still
  // sent.
  EXPECT_FALSE(sent.header("Authorization"));
  EXPECT_TRUE(sent.header("X-Client"));
}

TEST_F(BootstrapTest, SignedInAccountSendsItsBearer) {
  env.services().useOwnerSessionAccount(std::make_shared<TokenAccount>("acct-boot-1"));
  service.onJson("GET", "/api/v1/bootstrap", 200, json::object());
  BootstrapApiService api(AppServices::current().ownerSessionAccountSource());
  ASSERT_TRUE(runTask(api.fetchBootstrap()));
  EXPECT_EQ(service.lastRequest()->header("Authorization"), "Bearer acct-boot-1");
}

// An empty 204, an HTTP error, a body that is an array instead of an object and a refused
// connection all give an empty result and do not throw.
TEST_F(BootstrapTest, FailuresGiveNoneAndAreLogged) {
  BootstrapApiService api(AppServices::current().ownerSessionAccountSource());
  service.on("GET", "/api/v1/bootstrap", FakeResponse{204, {}, "", false, 0});
  EXPECT_FALSE(runTask(api.fetchBootstrap()));
  // The 204 is logged as a request error and not as a failed HTTP status, unlike the 503 below.
  EXPECT_TRUE(logged("Bootstrap request error: "));
  service.onJson("GET", "/api/v1/bootstrap", 503, json::object());
  EXPECT_FALSE(runTask(api.fetchBootstrap()));
  EXPECT_TRUE(logged("Bootstrap failed HTTP 503"));
  service.onJson("GET", "/api/v1/bootstrap", 200, json::array());
  EXPECT_FALSE(runTask(api.fetchBootstrap()));
  AppConstants::setApiBaseUrlForTesting("http://127.0.0.1:1/api/v1");
  EXPECT_FALSE(runTask(api.fetchBootstrap()));
}

TEST_F(BootstrapTest, StoreKeepsTheLastGoodAnswerAndRunsOneRefreshAtATime) {
  auto& store = AppServices::current().bootstrapState();
  int notifications = 0;
  auto listener = store.addListener([&] { ++notifications; });
  EXPECT_FALSE(store.mustForceUpdate());

  service.onJson("GET", "/api/v1/bootstrap", 200,
                 {{"data", {{"config", {{"maintenance", true}}}, {"update", {{"is_mandatory", true}}}}}});
  auto first = runTask(store.refreshOnColdStart());
  ASSERT_TRUE(first);
  EXPECT_TRUE(store.mustForceUpdate());
  EXPECT_TRUE(store.isMaintenance());
  EXPECT_FALSE(store.isRefreshing());
  // One refresh notifies listeners twice. The failed refresh below does so too, which brings the
  // count to 4.
  EXPECT_EQ(notifications, 2);
  EXPECT_TRUE(logged("Bootstrap ok (maintenance=true, mandatory=true)"));

  // A later failure keeps the answer.
  service.onJson("GET", "/api/v1/bootstrap", 500, json::object());
  auto second = runTask(store.refreshOnColdStart());
  // The call returns the kept answer, so a result here does not mean that this refresh succeeded.
  ASSERT_TRUE(second);
  EXPECT_TRUE(store.mustForceUpdate());
  EXPECT_TRUE(logged("Bootstrap unreachable"));
  EXPECT_EQ(notifications, 4);

  // A call during a refresh answers at once with what is there.
  FakeResponse slow = FakeResponse::json(200, {{"config", {{"maintenance", false}}}});
  // Holds the answer back for 200 ms, which keeps the refresh open long enough for the second call
  // to fall inside it.
  slow.delayMs = 200;
  service.on("GET", "/api/v1/bootstrap", slow);
  const auto before = service.requestCount();
  bool done = false;
  // Store and flag are passed as arguments because the lambda object is gone at the end of this
  // statement, while the coroutine runs on with its own copies of the pointers.
  spawn([](BootstrapStateStore* s, bool* flag) -> Task<void> {
    co_await s->refreshOnColdStart();
    *flag = true;
  }(&store, &done));
  // True before the loop has run again: spawn carries the coroutine up to its first suspension,
  // and the store marks itself as refreshing before that.
  EXPECT_TRUE(store.isRefreshing());
  auto during = runTask(store.refreshOnColdStart());
  // Still the first answer with maintenance on, since the slow reply that turns it off has not
  // arrived.
  EXPECT_TRUE(during && during->config.maintenance);
  runLoopUntil([&] { return done; }, Millis(30000));
  EXPECT_TRUE(done);
  // Two calls but one request: the call made during the refresh sent none.
  EXPECT_EQ(service.requestCount(), before + 1);
  EXPECT_FALSE(store.isMaintenance());
  // The new answer replaces the old one as a whole. It has no update part, so the earlier
  // mandatory update no longer applies.
  EXPECT_FALSE(store.mustForceUpdate());
}

TEST_F(BootstrapTest, TestSetterDrivesTheUpdateGate) {
  auto& store = AppServices::current().bootstrapState();
  int notifications = 0;
  auto listener = store.addListener([&] { ++notifications; });
  NelvoBootstrapResult mandatory;
  mandatory.update = NelvoUpdateInfo{};
  mandatory.update->isMandatory = true;
  store.setResultForTesting(mandatory);
  EXPECT_TRUE(store.mustForceUpdate());
  // Setting a result directly notifies once, not twice as a refresh does, and sends no request.
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(service.requestCount(), 0u);
}

}  // namespace nelvo
