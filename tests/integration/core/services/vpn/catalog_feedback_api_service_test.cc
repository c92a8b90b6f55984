// Catalogue feedback against the fake service: the report body, the repeat
// window, refusals and a stalling service on virtual time, the run's memory
// of failed servers with the removed-server notice, and the route check
// that keeps the user's own network trouble from being reported.
#include "core/services/vpn/catalog_feedback_api_service.h"

#include "app_services.h"
#include "core/services/cache/server_list_store.h"
#include "platform/async/io_activity.h"
#include "tests/integration/core/services/vpn/session_lease_env.h"

namespace nelvo::testing_vpn {
namespace {

using nlohmann::json;
using test::FakeResponse;
using test::SessionLeaseApiFixtures;

class CatalogFeedbackTest : public SessionLeaseEnv {
 protected:
  // The base set-up comes first, because listing the server needs the current AppServices. The
  // reset clears what the feedback service remembers, so that failures and sent reports from an
  // earlier test cannot hold back a report here.
  void SetUp() override {
    SessionLeaseEnv::SetUp();
    CatalogFeedbackApiService::resetForTesting();
    listServer();
  }
  // Publishes a catalogue of one row, server 42. Its country and city supply the label of the
  // removed-server notice, and its address is what the route check is asked about.
  static void listServer() {
    auto s = std::make_shared<VpnServer>();
    s->id = "42";
    s->name = "Frankfurt 1";
    s->country = "Germany";
    s->city = "Frankfurt";
    s->ipAddress = "203.0.113.7";
    ServerListStore::Commit commit;
    commit.servers = VpnServerRows{s};
    AppServices::current().serverList().commit(commit);
  }
  void TearDown() override {
    CatalogFeedbackApiService::resetForTesting();
    SessionLeaseEnv::TearDown();
  }
  static CatalogFeedbackApiService& feedback() { return AppServices::current().catalogFeedback(); }
  // Runs one report to its end and returns its answer: true when the service accepted it, false
  // when it was refused, held back or never sent.
  bool report(const std::string& reason, std::optional<std::string> id, std::optional<std::string> key = {}) {
    return platform::runTask(feedback().reportFailure(reason, std::move(id), std::move(key)));
  }
  std::vector<test::FakeRequest> posts() { return fake.requests("POST", SessionLeaseApiFixtures::kFeedbackPath); }
  // Waits until no request is in flight and then lets the follow-up work run, so that a request
  // nobody expected is also counted.
  void drain() {
    ASSERT_TRUE(platform::runLoopUntil([] { return platform::IoActivity::inFlight() == 0; }));
    settle();
  }
};

// A positive whole number goes out as server_id and an id containing a bar as stable_key, both
// trimmed. "srv-x" is neither and "0" is no valid number, so nothing is sent for them and the call
// returns false. The second and third case share a key without time passing between them, yet both
// must be sent.
TEST_F(CatalogFeedbackTest, TheBodyNamesTheServerByNumberOrKey) {
  struct Case {
    const char* name;
    std::optional<std::string> id, key;
    std::optional<json> expected;  // without "device_id"; none: nothing is sent
  } cases[] = {
      {"number", "42", std::nullopt, json{{"reason", "timeout"}, {"server_id", 42}}},
      {"number and key", " 7 ", " fra|1.2.3.4 ", json{{"reason", "timeout"}, {"server_id", 7}, {"stable_key", "fra|1.2.3.4"}}},
      {"keyed id", "fra|1.2.3.4", std::nullopt, json{{"reason", "timeout"}, {"stable_key", "fra|1.2.3.4"}}},
      {"neither", "srv-x", std::nullopt, std::nullopt},
      {"zero", "0", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    fake.clearRequests();
    EXPECT_EQ(report("timeout", c.id, c.key), c.expected.has_value()) << c.name;
    ASSERT_EQ(posts().size(), c.expected ? 1u : 0u) << c.name;
    if (!c.expected) continue;
    json body = *posts()[0].json();
    EXPECT_EQ(body["device_id"], deviceId()) << c.name;
    // The device id is checked on its own and then removed, so the rest can be compared as a whole
    // and an unexpected key fails the case.
    body.erase("device_id");
    EXPECT_EQ(body, *c.expected) << c.name;
    EXPECT_EQ(posts()[0].header("Authorization"), "Bearer " + user->token) << c.name;
  }
}

// The window belongs to the pair of server and reason, and a report exactly 30 seconds old no
// longer blocks. "timeout" is sent at 29999 ms and again at 59999 ms, a distance of exactly 30000,
// and goes through, while "auth_failed" at 29999 ms was still held back.
TEST_F(CatalogFeedbackTest, AnAcceptedReportIsNotRepeatedWithin30Seconds) {
  EXPECT_TRUE(report("auth_failed", "42"));
  advance(platform::Millis(29999));
  EXPECT_FALSE(report("auth_failed", "42"));
  EXPECT_TRUE(report("timeout", "42"));  // another reason is another report
  EXPECT_EQ(posts().size(), 2u);
  advance(platform::Millis(30000));
  EXPECT_TRUE(report("timeout", "42"));
  EXPECT_EQ(posts().size(), 3u);
}

TEST_F(CatalogFeedbackTest, ARefusedReportIsSentAgainAtOnce) {
  // Only one refusal is queued, so the second report gets the fake's normal answer. No time passes
  // between the two: a refused report must not open the repeat window.
  fake.enqueue("POST", SessionLeaseApiFixtures::kFeedbackPath, FakeResponse::json(500, json{{"success", false}}));
  EXPECT_FALSE(report("timeout", "42"));
  EXPECT_TRUE(logged("Catalog feedback HTTP 500"));
  EXPECT_TRUE(report("timeout", "42"));
  EXPECT_EQ(posts().size(), 2u);
}

TEST_F(CatalogFeedbackTest, AStallingServiceIsAbandonedAfterEightSeconds) {
  fake.stall("POST", SessionLeaseApiFixtures::kFeedbackPath);
  std::optional<bool> answer;
  // Spawned and not run to its end, since the test has to move the clock while the call waits. The
  // pointer is a parameter because parameters are kept in the coroutine's frame, whereas captures
  // would go with the temporary lambda.
  platform::spawn([](std::optional<bool>* out) -> platform::Task<void> {
    *out = co_await AppServices::current().catalogFeedback().reportFailure("timeout", std::string("42"), std::nullopt);
  }(&answer));
  // The request must have arrived before the clock moves, so that the eight seconds are spent
  // waiting for the answer.
  ASSERT_TRUE(platform::runLoopUntil([&] { return posts().size() == 1; }));
  advance(platform::Millis(7999));
  EXPECT_FALSE(answer);
  advance(platform::Millis(1));
  ASSERT_TRUE(platform::runLoopUntil([&] { return answer.has_value(); }));
  EXPECT_FALSE(*answer);
  EXPECT_TRUE(logged("Catalog feedback error: "));
}

TEST_F(CatalogFeedbackTest, AFailedServerIsDemotedOnceAndTheNoticeAskedWhenNoneIsPending) {
  std::vector<std::pair<std::string, std::optional<std::string>>> notices;
  // The callback is static, shared by every user of the service. It records each notice asked for,
  // so the size of the list shows which calls told the user and which stayed silent.
  CatalogFeedbackApiService::onCatalogServerRemoved = [&](const std::string& id, const std::optional<std::string>& label) {
    notices.emplace_back(id, label);
  };
  // New, without the notice: demoted, nobody told.
  EXPECT_TRUE(AppServices::current().catalogFeedback().rememberSessionFailure(" 43 ", false));
  // The id is trimmed on the way in and on lookup: " 43 " is stored as "43" and found again as "43
  // ". Server 43 is not in the catalogue, and demoting it works all the same.
  EXPECT_TRUE(AppServices::current().serverList().isLocallyDemoted("43"));
  EXPECT_TRUE(CatalogFeedbackApiService::isSessionFailed("43 "));
  EXPECT_TRUE(notices.empty());
  // New: the label is taken while the row is still listed.
  EXPECT_TRUE(AppServices::current().catalogFeedback().rememberSessionFailure("42"));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (std::pair<std::string, std::optional<std::string>>{"42", "Germany \u00B7 Frankfurt"}));
  EXPECT_TRUE(AppServices::current().serverList().isLocallyDemoted("42"));
  // Known, with a notice pending: nothing more.
  EXPECT_FALSE(AppServices::current().catalogFeedback().rememberSessionFailure("42"));
  EXPECT_EQ(notices.size(), 1u);
  // Known, the notice shown meanwhile: asked again.
  CatalogFeedbackApiService::catalogRemovedNoticePending = false;
  // The return value says whether the failure is new, not whether a notice was asked. Here it is
  // false although the second notice goes out and the pending flag is set again.
  EXPECT_FALSE(AppServices::current().catalogFeedback().rememberSessionFailure("42"));
  EXPECT_EQ(notices.size(), 2u);
  EXPECT_TRUE(CatalogFeedbackApiService::catalogRemovedNoticePending);
  // A blank id is not remembered, and an empty one is never reported as failed.
  EXPECT_FALSE(AppServices::current().catalogFeedback().rememberSessionFailure(" "));
  EXPECT_FALSE(CatalogFeedbackApiService::isSessionFailed(""));
}

TEST_F(CatalogFeedbackTest, UnreachableAndTimeoutAreReportedOnlyWithARouteOutsideTheTunnel) {
  struct Case {
    const char* name;
    const char* error;
    bool route;
    std::optional<std::string> reported;
  } cases[] = {
      {"unreachable, no route", "Server unreachable", false, std::nullopt},
      {"timeout, no route", "Connection timeout", false, std::nullopt},
      {"unreachable with a route", "Server unreachable", true, "unreachable"},
      // The server is demoted from here on; these need no route.
      {"auth refusal, no route", "AUTH_FAILED", false, "auth_failed"},
      {"removed from the catalogue, no route", "server_not_found", false, "unreachable"},
  };
  for (const auto& c : cases) {
    CatalogFeedbackApiService::resetForTesting();
    fake.clearRequests();
    std::vector<std::string> checked;
    // Replaces the real route lookup with the case's answer and notes each address asked about, so
    // the test can also tell that no check was made.
    feedback().setRouteCheck([&, c](const std::string& address) {
      checked.push_back(address);
      return c.route;
    });
    listServer();
    feedback().reportFailureFireAndForget(nullptr, std::string(c.error), std::string("42"), std::nullopt);
    // The call returns before its request is sent, so an expected report is awaited first. The
    // drain after it then gives an unwanted one time to show up.
    if (c.reported) { ASSERT_TRUE(platform::runLoopUntil([&] { return posts().size() == 1; })) << c.name; }
    drain();
    ASSERT_EQ(posts().size(), c.reported ? 1u : 0u) << c.name;
    // Only the machine's own evidence asks for the route, by the server's address.
    const bool ownEvidence = std::string(c.error).find("unreachable") != std::string::npos ||
                             std::string(c.error).find("timeout") != std::string::npos;
    EXPECT_EQ(checked, ownEvidence ? std::vector<std::string>{"203.0.113.7"} : std::vector<std::string>{}) << c.name;
    if (c.reported) { EXPECT_EQ((*posts()[0].json())["reason"], *c.reported) << c.name; }
    // The memory follows the report. Without a route the fault may be the user's own network, so
    // the server must not be marked as failed either.
    EXPECT_EQ(CatalogFeedbackApiService::isSessionFailed("42"), c.reported.has_value()) << c.name;
    // Moves past the 30 second window, since the third and fifth case send the same reason for the
    // same server.
    advance(platform::Millis(31000));
  }
}

}  // namespace
}  // namespace nelvo::testing_vpn
