/*
 * Drives the favourites sync and the app cache above it against a fake HTTP service, and checks
 * which requests leave, in what order and after what waits, and what stays in the local list. A
 * typical test toggles through the cache, runs the loop until the fake service has the request,
 * then compares the recorded body with the queue and the stored list. The first fixture uses a
 * fixed bearer and a gate the test operates; those derived from it let the account services
 * decide, and the last one keeps a separate list per token. A restart replaces the service
 * objects, so tests fetch them again through accessors and hold no references across it.
 */
#include "core/services/favorites/favorites_service.h"

#include <gtest/gtest.h>

#include "app_services.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "core/services/account/account_auth_service.h"
#include "core/services/account/account_data_scope.h"
#include "core/services/auth/auth_bootstrap.h"
#include "core/services/cache/recent_servers_store.h"
#include "core/services/notifications/app_notification_coordinator.h"
#include "platform/async/completer.h"
#include "platform/async/spawn.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "tests/integration/core/services/favorites_env.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace nelvo::test;
using nlohmann::json;
using Ids = std::vector<std::string>;

namespace {

// One entry of a PATCH body's operations array, so that expected arrays can be compared whole,
// order of entries included.
json op(const char* kind, const char* id) { return json{{"op", kind}, {"server_id", id}}; }

// Starts signed in, with the gate open and the standard favourites answers installed. A test that
// needs other answers registers its own handler for the same method and path.
class FavoritesTest : public ::testing::Test {
 protected:
  const char* path = FavoritesApiFixtures::kPath;
  std::vector<FakeRequest> sent(const char* method) { return service.requests(method, path); }
  // Virtual time of each request of `method` (recorded as they arrive).
  void recordTimes(const char* method, FakeResponse answer) {
    // Captures the fixture to append to its arrivals, so a test with several cases has to clear
    // that vector before each one.
    service.on(method, path, [this, answer](const FakeRequest&) {
      arrivals.push_back(Clock::current().monotonicNow().count());
      return answer;
    });
  }
  // Waits between neighbouring arrivals, one fewer than there are requests: arrivals at 0, 250,
  // 800 and 2010 give 250, 550 and 1210. Starting at index 1 makes an empty or single-entry vector
  // yield an empty result.
  std::vector<long> gaps() const {
    std::vector<long> out;
    for (std::size_t i = 1; i < arrivals.size(); ++i) out.push_back(arrivals[i] - arrivals[i - 1]);
    return out;
  }
  // Runs the task to its end and turns the exception it throws into text that can be compared. A
  // task that succeeds gives a marker instead, so an expected failure that did not happen shows up
  // as a plain mismatch.
  std::string failureOf(Task<json> task) {
    try {
      runTask(std::move(task));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<no failure>";
  }

  // The order of these members matters: env reads the service's address while it is built, and its
  // destructor still runs the loop for 20 ms. Being declared after the clock and the service, it
  // is destroyed before them.
  ScopedVirtualClock clock;
  FakeNelvoService service;
  FavoritesEnv env{service};
  std::vector<long> arrivals;
};

// A later toggle replaces the waiting one for the same id but keeps its place in the queue: add a,
// add b, remove a is sent as remove a, add b. An add followed by a remove does not cancel out; the
// remove is still sent.
TEST_F(FavoritesTest, TogglesWithinTheDebounceAreSentAsOnePatchInFirstQueuedOrder) {
  struct Case {
    std::vector<std::pair<bool, const char*>> toggles;
    json expected;
  } cases[] = {
      {{{true, "a"}, {false, "a"}}, json::array({op("remove", "a")})},
      {{{true, "a"}, {true, "b"}, {false, "a"}}, json::array({op("remove", "a"), op("add", "b")})},
  };
  for (const auto& c : cases) {
    // The count of patches below must cover this case alone.
    service.clearRequests();
    long last = 0;
    for (const auto& [add, id] : c.toggles) {
      if (add) {
        runTask(env.cache().addFavoriteServerId(id));
      } else {
        runTask(env.cache().removeFavoriteServerId(id));
      }
      last = Clock::current().monotonicNow().count();
      // Shorter than the debounce, so three toggles at 0, 100 and 200 ms still have to end up in
      // one flush.
      runLoopFor(Millis(100));
    }
    ASSERT_TRUE(runLoopUntil([&] { return !sent("PATCH").empty(); }));
    // Gives a surplus second patch time to arrive before the patches are counted.
    runLoopFor(Millis(2000));
    auto patches = sent("PATCH");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].json()->at("operations"), c.expected);
    EXPECT_EQ(patches[0].header("Authorization"), "Bearer acct-bearer-1");
    EXPECT_EQ(patches[0].header("X-Client"), "mobile");
    EXPECT_EQ(patches[0].header("Content-Type"), "application/json");
    EXPECT_EQ(patches[0].json()->at("client_meta"), (json{{"username", "alice.vpn"}, {"platform", "linux"}}));
    EXPECT_GE(Clock::current().monotonicNow().count() - last, 450);
    EXPECT_TRUE(env.favs().pendingOperations().empty());
  }
}

// The version in the body wins when both are present, the ETag is used when the body has none, and
// the version remembered last goes out with the next queued patch.
TEST_F(FavoritesTest, TheVersionComesFromTheBodyBeforeTheEtagAndIsSentWithTheNextPatch) {
  // Nothing known yet: the member is left out.
  runTask(env.favs().patchFavorites({json(op("add", "a"))}, std::nullopt));
  EXPECT_FALSE(sent("PATCH")[0].json()->contains("last_known_version"));
  struct Case {
    bool inBody, asEtag;
    // Only the prefix, which tells the two sources apart; the number is appended from the fake's
    // current version once the request is done.
    std::string expected;
  } cases[] = {{true, true, "fav-v"}, {false, true, "etag-"}, {true, false, "fav-v"}};
  for (const auto& c : cases) {
    env.favorites->versionInBody = c.inBody;
    env.favorites->versionAsEtag = c.asEtag;
    runTask(env.favs().getFavorites());
    EXPECT_EQ(env.favs().lastKnownVersion(), c.expected + std::to_string(env.favorites->version));
  }
  // Copied before the toggle, because the answer to the patch may bring a newer version while the
  // request has to carry the one known until then.
  const std::string known = *env.favs().lastKnownVersion();
  env.favs().enqueueAdd("b");
  // Two, because the direct patch at the top of the test is already recorded as the first.
  ASSERT_TRUE(runLoopUntil([&] { return sent("PATCH").size() == 2; }));
  EXPECT_EQ(sent("PATCH")[1].json()->at("last_known_version"), known);
}

// Three waits per case mean four requests, the first and three retries. Without a usable hint a
// 503 or 502 waits 2.2 times longer each time (250, 550, 1210), while a 429 stays at 250. A usable
// hint replaces these waits and is capped at 30 s, so 45 s and the largest 64-bit number both give
// 30000. A hint that is no number falls back to the status's own waits.
TEST_F(FavoritesTest, RetryWaitsFollowTheStatusAndTheHints) {
  struct Case {
    const char* name;
    FakeResponse answer;
    std::vector<long> waits;
    // The message of the service's JSON error where there is one, otherwise a text made from the
    // status, as for the HTML page and the empty bodies.
    std::string failure;
  } cases[] = {
      {"503", FavoritesApiFixtures::failure(503), {250, 550, 1210}, "Favourites are busy"},
      {"html 502", FakeResponse{502, {{"Content-Type", "text/html"}}, "<html>Bad gateway</html>"}, {250, 550, 1210},
       "Server error: 502"},
      {"429 asking 45 s", FavoritesApiFixtures::failure(429, 45), {30000, 30000, 30000}, "Favourites are busy"},
      {"429 asking the largest number", FavoritesApiFixtures::failure(429, json(9223372036854775807LL)),
       {30000, 30000, 30000}, "Favourites are busy"},
      {"429 without hint", FavoritesApiFixtures::failure(429), {250, 250, 250}, "Favourites are busy"},
      {"hint not a number, header unread", FavoritesApiFixtures::failure(429, json("soon"), "5"), {250, 250, 250},
       "Favourites are busy"},
      {"hint as digits", FavoritesApiFixtures::failure(503, json("2")), {2000, 2000, 2000}, "Favourites are busy"},
      {"date header", FakeResponse{503, {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, ""}, {250, 550, 1210},
       "Server error: 503"},
      {"seconds header", FakeResponse{429, {{"Retry-After", "3"}}, ""}, {3000, 3000, 3000}, "Server error: 429"},
  };
  for (const auto& c : cases) {
    // Without this the pause since the last case's final request would count as a wait.
    arrivals.clear();
    recordTimes("PUT", c.answer);
    EXPECT_EQ(failureOf(env.favs().putFavorites({"a"})), c.failure) << c.name;
    // Compared exactly, which works because the arrivals are stamped in virtual time.
    EXPECT_EQ(gaps(), c.waits) << c.name;
  }
}

TEST_F(FavoritesTest, SuccessAnswersWithoutJsonReadAsOk) {
  // An empty body, a 204 and an HTML page: with a success status, a body that is not JSON is no
  // failure and reads as the plain ok answer.
  for (FakeResponse answer : {FakeResponse{200, {}, ""}, FakeResponse{204, {}, ""},
                              FakeResponse{200, {{"Content-Type", "text/html"}}, "<p>ok</p>"}}) {
    service.on("PUT", path, answer);
    EXPECT_EQ(runTask(env.favs().putFavorites({"a"})), (json{{"status", "ok"}}));
  }
  // The queued 503 serves the first attempt only; the retry then meets the standing 200 registered
  // on the next line.
  service.enqueue("PUT", path, FavoritesApiFixtures::failure(503));
  service.on("PUT", path, FakeResponse{200, {}, ""});
  EXPECT_EQ(runTask(env.favs().putFavorites({"a"})), (json{{"status", "ok"}})) << "a retry that succeeds";
}

// An empty service list is an answer and empties the local one, but a list with entries of which
// none gives an id changes nothing. Ids are normalised on the way: the number 42 becomes "42" and
// " y " becomes "y".
TEST_F(FavoritesTest, ReconciliationTakesTheServiceListEvenEmptyUnlessItHasNoUsableIds) {
  struct Case {
    const char* name;
    Ids local;
    // Entries the fake returns word for word; when unset, it answers from its own ids.
    std::optional<json> items;
    Ids service;
    Ids expected;
  } cases[] = {
      {"order counts", {"x", "y"}, std::nullopt, {"y", "x"}, {"y", "x"}},
      {"numbers are ids", {"x"}, json::parse(R"([{"server_id":42},{"server_id":" y "}])"), {}, {"42", "y"}},
      {"no usable id", {"x", "y"}, json::parse(R"([{"server_id":""},{"id":"z"},"q",{"server_id":null}])"), {},
       {"x", "y"}},
      {"an empty service list empties the local one", {"x"}, std::nullopt, {}, {}},
  };
  for (const auto& c : cases) {
    // With the gate closed, the start cannot reconcile before the case's local list is in place;
    // it opens again just before the reconciliation under test.
    favoritesGateOpen() = false;
    env.restart();
    env.start();
    ASSERT_TRUE(runTask(env.cache().setFavoriteServerIds(c.local, false)).isSuccess());
    favoritesGateOpen() = true;
    env.favorites->ids = c.service;
    // Assigned in every case, also when unset, so that one case's raw entries do not leak into the
    // next.
    env.favorites->rawItems = c.items;
    runTask(AppServices::current().appCache().reconcileWithBackend());
    EXPECT_EQ(env.stored(), c.expected) << c.name;
  }
  // A service that cannot be reached leaves the list as it is.
  ASSERT_TRUE(runTask(env.cache().setFavoriteServerIds({"x"}, false)).isSuccess());
  // An error status must not be mistaken for an empty list, which would wipe the favourites.
  service.on("GET", path, FakeResponse{500, {}, ""});
  runTask(AppServices::current().appCache().reconcileWithBackend());
  EXPECT_EQ(env.stored(), Ids{"x"});
}

TEST_F(FavoritesTest, AFailedFlushIsSentAgainAtTheNextFlush) {
  // Four failures use up the first attempt and its three retries, so the whole flush fails and the
  // fifth patch meets the standard answer again.
  for (int i = 0; i < 4; ++i) service.enqueue("PATCH", path, FavoritesApiFixtures::failure(503));
  runTask(env.cache().addFavoriteServerId("a"));
  ASSERT_TRUE(runLoopUntil([&] { return sent("PATCH").size() == 4; }));
  // A failed flush does not start another one by itself: the count stays at four and the toggle
  // waits in the queue until the next toggle sets off a flush.
  runLoopFor(Millis(5000));
  EXPECT_EQ(sent("PATCH").size(), 4u);
  ASSERT_EQ(env.favs().pendingOperations().size(), 1u);
  runTask(env.cache().addFavoriteServerId("b"));
  ASSERT_TRUE(runLoopUntil([&] { return sent("PATCH").size() == 5; }));
  // The toggle left over from the failed flush goes first, and both travel in one patch.
  EXPECT_EQ(sent("PATCH")[4].json()->at("operations"), json::array({op("add", "a"), op("add", "b")}));
  ASSERT_TRUE(runLoopUntil([&] { return env.favs().pendingOperations().empty(); }));
  EXPECT_EQ(env.favorites->ids, (Ids{"a", "b"}));
  // The stored copy under the account's own key goes once the queue is empty; if it stayed, a
  // restart would send these toggles again.
  EXPECT_FALSE(Preferences::instance().containsKey(
      *AccountDataScope::keyOf(AccountDataScope::Owner::account(FavoritesEnv::kAccountId), FavoritesService::kPendingKey)));
}

// The service still lists a and b at the second start, while the remove of a waits on disk.
// Reconciliation has to lay the waiting remove over the service's list, giving only b, and then
// send it.
TEST_F(FavoritesTest, APendingRemoveSurvivesARestartAndTheReconciliation) {
  env.favorites->ids = {"a", "b"};
  env.start();
  // The toggle must act on the reconciled list, so the first start's reconciliation has to be
  // finished here.
  ASSERT_TRUE(runLoopUntil([&] { return env.stored() == Ids{"a", "b"}; }));
  // A standing failure, unlike a queued one: it holds for all four attempts and until the standard
  // answers are installed again.
  service.on("PATCH", path, FavoritesApiFixtures::failure(503));
  runTask(env.cache().removeFavoriteServerId("a"));
  ASSERT_TRUE(runLoopUntil([&] { return sent("PATCH").size() == 4; }));
  runLoopFor(Millis(3000));

  // The next start: the service still lists a.
  FavoritesApiFixtures::install(service, env.favorites);
  // Drops the four failed patches, so the single patch awaited below can only come from the new
  // start.
  service.clearRequests();
  env.restart();
  env.start();
  ASSERT_TRUE(runLoopUntil([&] { return sent("PATCH").size() == 1; }));
  EXPECT_EQ(env.stored(), Ids{"b"}) << "the reconciliation keeps the remove the service has not seen";
  EXPECT_EQ(sent("PATCH")[0].json()->at("operations"), json::array({op("remove", "a")}));
  ASSERT_TRUE(runLoopUntil([&] { return env.favs().pendingOperations().empty(); }));
  EXPECT_EQ(env.favorites->ids, Ids{"b"});
}

// Calls made together are sent one after the other, each only after the answer to the one before,
// whatever their method.
TEST_F(FavoritesTest, OneRequestIsInFlightAtATimeInTheOrderMade) {
  // Real time, not the fixture's virtual clock, because the delay of the answers passes in real
  // time.
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> seen;
  for (const char* method : {"PUT", "PATCH", "GET"}) {
    service.on(method, path, [&seen, method](const FakeRequest&) {
      seen.emplace_back(method, std::chrono::steady_clock::now());
      FakeResponse r = FakeResponse::json(200, json{{"success", true}});
      // Holding back each answer makes an overlap visible: parallel requests would arrive almost
      // together, whereas queued ones are at least about 150 ms apart. The check allows 10 ms of
      // tolerance.
      r.delayMs = 150;
      return r;
    });
  }
  int finished = 0;
  // The task and the counter come in as parameters, so they live in the coroutine's own frame. The
  // counter goes up only once the answer is there, which lets the loop below wait for all four.
  auto run = [](Task<json> task, int* done) -> Task<void> {
    json answer = co_await std::move(task);
    (void)answer;
    ++*done;
  };
  // Spawned without waiting for one another, so all four are outstanding at once; the order of
  // these lines is the order the service must see.
  spawn(run(env.favs().putFavorites({"a"}), &finished));
  spawn(run(env.favs().patchFavorites({json(op("add", "b"))}, std::nullopt), &finished));
  spawn(run(env.favs().putFavorites({"a", "b"}), &finished));
  spawn(run(env.favs().getFavorites(), &finished));
  ASSERT_TRUE(runLoopUntil([&] { return finished == 4; }));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].first, "PUT");
  EXPECT_EQ(seen[1].first, "PATCH");
  EXPECT_EQ(seen[2].first, "PUT");
  EXPECT_EQ(seen[3].first, "GET");
  for (std::size_t i = 1; i < seen.size(); ++i)
    EXPECT_GE(seen[i].second - seen[i - 1].second, std::chrono::milliseconds(140)) << "request " << i;
  // The second PUT carries two ids, which shows that the two PUTs were neither swapped nor merged.
  EXPECT_EQ(sent("PUT")[1].json()->at("favorites").size(), 2u);
}

// The tunnel session is checked first: with a bearer but no session the failure is the tunnel's.
// An empty bearer counts as a missing one.
TEST_F(FavoritesTest, WithoutSessionOrBearerNothingIsSent) {
  struct Case {
    bool tunnel;
    std::optional<std::string> bearer;
    std::string failure;
  } cases[] = {{false, "acct", "Not authenticated"}, {true, std::nullopt, "Account sign-in required for favorites sync"},
               {true, "", "Account sign-in required for favorites sync"}};
  for (const auto& c : cases) {
    auto deps = FavoritesEnv::signedIn();
    // The case's values are copied into the functions, since these stay installed after the array
    // of cases has gone.
    deps.hasTunnelSession = [tunnel = c.tunnel] { return tunnel; };
    deps.accountBearer = [bearer = c.bearer] { return bearer; };
    env.restart(deps);
    EXPECT_EQ(failureOf(env.favs().getFavorites()), c.failure);
  }
  // Counts requests of any kind over all cases, so each refusal has to come before anything is
  // sent.
  EXPECT_EQ(service.requestCount(), 0u);
}

// The real account service and its profile request decide.
class FavoritesGateTest : public FavoritesTest {
 protected:
  // Leaves the folders and the preference file that env has set up in place, so that both sets of
  // services work on the same files.
  static AppTestEnv::Options accountOnly() {
    AppTestEnv::Options options;
    options.userDirs = false;
    options.preferences = false;
    return options;
  }
  void SetUp() override { AccountApiFixtures::install(service, user); }
  // Lets tasks still under way finish while the services and the fake are alive.
  void TearDown() override { runLoopFor(Millis(20)); }
  std::shared_ptr<FakeAccountUser> user = std::make_shared<FakeAccountUser>();
  // Built after env, so its services are the current ones, and env's restart and accessors, which
  // go through AppServices::current(), act on them.
  AppTestEnv app{accountOnly()};
};

// An unknown readiness closes the gate just as a false one does. A closed gate is no error: the
// PUT returns a skipped status, the toggle is not queued, and the local list still changes.
TEST_F(FavoritesGateTest, AnAccountWhoseDashboardIsNotReadySendsAndQueuesNothing) {
  struct Case {
    std::optional<bool> dashboardReady;
    bool synced;
  } cases[] = {{false, false}, {std::nullopt, false}, {true, true}};
  for (const auto& c : cases) {
    user->dashboardReady = c.dashboardReady;
    ASSERT_TRUE(runTask((*AppServices::current().accountAuthService()).loginDashboard(user->email, user->password)).success);
    auto deps = FavoritesEnv::signedIn();
    deps.shouldSync = nullptr;  // the real gate
    deps.accountBearer = [] { return (*AppServices::current().accountAuthService()).billingBearerToken(); };
    env.restart(deps);
    service.clearRequests();
    runTask(env.cache().addFavoriteServerId("a"));
    json put = runTask(env.favs().putFavorites({"a"}));
    if (c.synced) {
      EXPECT_TRUE(runLoopUntil([&] { return sent("PATCH").size() == 1 && env.favs().pendingOperations().empty(); }));
    } else {
      runLoopFor(Millis(2000));
      // The condition never holds, so the loop runs to its limit and a request sent by mistake
      // gets its chance to arrive.
      runLoopUntil([] { return false; }, Millis(300));
    }
    EXPECT_EQ(put.value("status", "") == "skipped", !c.synced);
    EXPECT_EQ(sent("PUT").size(), c.synced ? 1u : 0u);
    EXPECT_EQ(sent("PATCH").size(), c.synced ? 1u : 0u);
    // Empty for two reasons: the toggle was sent, or it was never queued.
    EXPECT_EQ(env.favs().pendingOperations().empty(), true);
    EXPECT_EQ(env.stored(), Ids{"a"}) << "the local list is kept either way";
  }
}

// Two accounts on the service, each with its own bearer: a toggle belongs to
// the account that made it.
class FavoritesTwoAccountsTest : public FavoritesGateTest {
 protected:
  void SetUp() override {
    FavoritesGateTest::SetUp();
    // The id and the token must differ from the first account's: waiting toggles are looked up by
    // id, and requests are told apart by token.
    other->id = 43;
    other->email = "carol.owner@example.test";
    other->password = "Account-Pw-7d2";
    other->token = "acct-bearer-b51c";
    other->vpnUsername = "carol.vpn";
  }
  // The account services decide the bearer and the account; the tunnel
  // session is the test's switch (without it a flush fails and the toggles
  // stay waiting).
  void restartWithAccounts() {
    auto deps = FavoritesEnv::signedIn();
    deps.hasTunnelSession = [this] { return tunnel; };
    // Also keeps env's install from committing its fixed account, which it does only when a bearer
    // function is given and no account is signed in.
    deps.accountBearer = nullptr;
    env.restart(deps);
  }
  // The fake's account routes are switched to this account first, as the sign-in is answered by
  // them.
  void signIn(const std::shared_ptr<FakeAccountUser>& account) {
    AccountApiFixtures::install(service, account);
    ASSERT_TRUE(runTask((*AppServices::current().accountAuthService()).loginDashboard(account->email, account->password)).success);
  }
  // A toggle of `id` by the signed-in account that the service does not get.
  void toggleUnsent(const char* id) {
    // The restart's function reads this member on each call, so the switch takes effect without
    // another restart.
    tunnel = false;
    service.clearRequests();
    runTask(env.cache().addFavoriteServerId(id));
    ASSERT_TRUE(runLoopUntil([&] { return !env.favs().pendingOperations().empty(); }));
    runLoopFor(Millis(1000));  // the flush ran and failed
    ASSERT_TRUE(sent("PATCH").empty()) << "nothing reaches the service without a tunnel session";
    // Callers rely on exactly one waiting toggle, so the account's queue has to be empty before
    // this is called.
    ASSERT_EQ(env.favs().pendingOperations().size(), 1u);
  }
  std::vector<FakeRequest> patchesWith(const std::string& token) {
    std::vector<FakeRequest> out;
    for (const FakeRequest& r : sent("PATCH"))
      if (r.header("Authorization") == "Bearer " + token) out.push_back(r);
    return out;
  }
  void logout() { runTask((*AppServices::current().accountAuthService()).logout()); }

  std::shared_ptr<FakeAccountUser> other = std::make_shared<FakeAccountUser>();
  // Read through the fixture by the installed dependencies; tests switch it in the middle of a
  // case.
  bool tunnel = false;
};

// pendingOperations() shows the signed-in account's toggles only, while pendingOperationsOf(id)
// also finds those kept for an account that is not signed in. Each case checks both views, then
// lets the second account send and brings the first one back.
TEST_F(FavoritesTwoAccountsTest, TogglesOfOneAccountNeverReachTheNextAccount) {
  struct Case {
    const char* name;
    bool signOutFirst;      // the first account signs out before the other signs in
    bool restartInBetween;  // the toggles wait on disk through a restart
  } cases[] = {
      {"sign-out, then the other account", true, false},
      {"the other account signs in over the first", false, false},
      {"kept on disk, the other account signs in after a restart", false, true},
      {"kept on disk, signed out and the other account after a restart", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restartWithAccounts();
    signIn(user);
    toggleUnsent("from-first");
    if (c.restartInBetween) {
      // Only the favourites and cache services are replaced; the first account stays signed in, so
      // its toggle must be read back from disk and still be its own.
      restartWithAccounts();
      ASSERT_EQ(env.favs().pendingOperations().size(), 1u) << "kept for the account that made it";
    }
    if (c.signOutFirst) {
      logout();
      EXPECT_TRUE(env.favs().pendingOperations().empty()) << "no account: no toggles to send";
    }
    signIn(other);
    runLoopFor(Millis(1000));
    EXPECT_TRUE(env.favs().pendingOperations().empty()) << "none of them is the other account's";
    EXPECT_EQ(env.favs().pendingOperationsOf(user->id).size(), 1u) << "kept for the account that made it";
    // Switched on only after the checks above, so the second account's next toggle is the first
    // thing that can go out.
    tunnel = true;
    service.clearRequests();
    runTask(env.cache().addFavoriteServerId("from-second"));
    ASSERT_TRUE(runLoopUntil([&] { return sent("PATCH").size() == 1 && env.favs().pendingOperations().empty(); }));
    runLoopFor(Millis(2000));
    ASSERT_EQ(sent("PATCH").size(), 1u);
    EXPECT_EQ(sent("PATCH")[0].header("Authorization"), "Bearer " + other->token);
    EXPECT_EQ(sent("PATCH")[0].json()->at("operations"), json::array({op("add", "from-second")}));
    // Looks through requests of every kind, because a foreign toggle could also leave inside a
    // whole list and not only in a patch.
    for (const FakeRequest& r : service.requests()) {
      if (r.header("Authorization") == "Bearer " + other->token) {
        EXPECT_EQ(r.body.find("from-first"), std::string::npos);
      }
    }
    logout();
    // The first account again: its own toggle goes out with its own token.
    signIn(user);
    // No toggle is made here: signing in has to be enough to send what was waiting.
    ASSERT_TRUE(runLoopUntil([&] { return patchesWith(user->token).size() == 1; }));
    EXPECT_EQ(patchesWith(user->token)[0].json()->at("operations"), json::array({op("add", "from-first")}));
    ASSERT_TRUE(runLoopUntil([&] { return env.favs().pendingOperationsOf(user->id).empty(); }));
    logout();
  }
}

// Ownership has to be checked again after the gate, not just when the flush starts. The flush
// begins with the first account's toggle and goes on once the second account's token is in force;
// sending then would hand the toggle to the wrong account.
TEST_F(FavoritesTwoAccountsTest, AFlushThatOutlivesItsAccountSendsNothing) {
  restartWithAccounts();
  signIn(user);
  toggleUnsent("from-first");
  // The next flush waits in the sync gate while the other account signs in;
  // it finds the other account's token when it goes on.
  static Completer<bool>* gate = nullptr;
  Completer<bool> held;
  gate = &held;
  auto deps = FavoritesEnv::signedIn();
  deps.hasTunnelSession = [] { return true; };
  deps.accountBearer = nullptr;
  // Reads the static pointer instead of capturing, because a lambda coroutine's captures live in
  // the function object and not in the coroutine's frame.
  deps.shouldSync = []() -> Task<bool> {
    bool open = co_await gate->wait();
    co_return open;
  };
  env.restart(deps);
  service.clearRequests();
  // Sets off the flush of the toggle read back from disk without adding a new one.
  env.favs().resumePendingOperations();
  runLoopFor(Millis(1000));  // the debounce ran out: the flush waits in the gate
  // Signed in without the bus telling anyone yet (its events arrive a turn later).
  AccountApiFixtures::install(service, other);
  // Spawned so that the loop below can stop as soon as the account service knows the new user,
  // instead of waiting for the whole sign-in.
  spawn([]() -> Task<void> {
    auto result = co_await (*AppServices::current().accountAuthService()).loginDashboard("carol.owner@example.test", "Account-Pw-7d2");
    (void)result;
  }());
  ASSERT_TRUE(runLoopUntil([&] { return (*AppServices::current().accountAuthService()).user() &&
                                        (*AppServices::current().accountAuthService()).user()->id == other->id; }));
  held.complete(true);
  // Longer than the three retry waits together (250 + 550 + 1210 = 2010 ms), so a retried patch
  // would show up too.
  runLoopFor(Millis(3000));
  EXPECT_TRUE(sent("PATCH").empty());
  EXPECT_TRUE(env.favs().pendingOperations().empty()) << "none of them is the other account's";
  EXPECT_EQ(env.favs().pendingOperationsOf(user->id).size(), 1u) << "kept for the account that made it";
  // The completer is local to this test while the pointer is static, so it must not be left
  // pointing at it.
  gate = nullptr;
}

}  // namespace

// Favourites, the recent and last servers and the notices belong to the
// account that made them: another account signing in on the same desktop
// sees none of them, no request made with its token carries them, and the
// first account finds its own again. The service's list is each account's
// truth, also when it is empty. Data an earlier version kept device-wide goes
// to the account signed in at the next start, or nowhere.
namespace {

constexpr const char* kFavouritesPath = "/api/v1/vpn/user/favorites";

// The favourites resource keeping one list per account token.
class FavouritesByAccount {
 public:
  void install(FakeNelvoService& service) {
    service.on("GET", kFavouritesPath, [this](const FakeRequest& r) { return answer(tokenOf(r)); });
    service.on("PUT", kFavouritesPath, [this](const FakeRequest& r) {
      Ids ids;
      const json body = r.json().value_or(json::object());
      // A PUT replaces the token's whole list, in the order sent.
      for (const json& item : body.at("favorites")) ids.push_back(item.at("server_id").get<std::string>());
      lists[tokenOf(r)] = ids;
      return answer(tokenOf(r));
    });
    service.on("PATCH", kFavouritesPath, [this](const FakeRequest& r) {
      Ids& ids = lists[tokenOf(r)];
      const json body = r.json().value_or(json::object());
      for (const json& op : body.at("operations")) {
        const std::string id = op.at("server_id").get<std::string>();
        // Taking the id out first keeps the list free of duplicates and moves an id added again to
        // the end: adding a to a, b gives b, a. Removing an id that is not listed changes nothing.
        std::erase(ids, id);
        if (op.at("op") == "add") ids.push_back(id);
      }
      return answer(tokenOf(r));
    });
  }
  // A header without the Bearer prefix is used as it stands, and a missing one gives the empty
  // string, so such requests get a list of their own.
  static std::string tokenOf(const FakeRequest& r) {
    const std::string header = r.header("Authorization").value_or("");
    return header.rfind("Bearer ", 0) == 0 ? header.substr(7) : header;
  }
  std::map<std::string, Ids> lists;

 private:
  FakeResponse answer(const std::string& token) {
    json items = json::array();
    for (const std::string& id : lists[token]) items.push_back(json{{"server_id", id}});
    // Goes up with each answer, reads included, so the first answer carries v2 and no two answers
    // share a version.
    ++version;
    return FakeResponse::json(200, json{{"success", true},
                                        {"data", {{"favorites", items}, {"version", "v" + std::to_string(version)}}}});
  }
  int version = 1;
};

// Two accounts on one set of services, where the real gate and the account service's bearer
// decide. Tests compare the local data with what the fake holds for each token.
class AccountDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The address and the favourites routes come before the services are used, since starting the
    // cache may already ask for the list.
    app.useApi(service.baseUrl() + "/api/v1");
    favourites.install(service);
    b->id = 43;
    b->email = "carol.owner@example.test";
    b->password = "Account-Pw-7d2";
    b->token = "acct-bearer-b51c";
    b->vpnUsername = "carol.vpn";
    // The real sync gate and the account service's bearer; a tunnel session
    // is held throughout.
    FavoritesService::Dependencies deps;
    deps.hasTunnelSession = [this] { return tunnel; };
    deps.tunnelUsername = []() -> std::optional<std::string> { return std::string("shared.vpn"); };
    // Kept so that a test can build the favourites service again with the same dependencies.
    favouriteDeps = deps;
    app.services().useFavorites(deps);
    // Subscribed before the cache starts, so that announcements made during start-up are recorded
    // as well.
    heard = app.services().eventBus().subscribeToType<FavoritesUpdatedEvent>(
        [this](const FavoritesUpdatedEvent& e) { announced.push_back(e.favoriteServerIds); });
    runTask(app.services().appCache().start());
  }
  void TearDown() override { runLoopFor(Millis(20)); }

  AccountAuthService& accounts() { return *app.services().accountAuthService(); }
  AppCacheService& cache() { return app.services().appCache(); }
  RecentServersStore& recents() { return app.services().recentServers(); }
  AppNotificationCoordinator& notices() { return app.services().noticeFlags(); }

  std::vector<FakeRequest> withToken(const std::string& token) const {
    std::vector<FakeRequest> out;
    for (const FakeRequest& r : service.requests())
      if (r.header("Authorization") == "Bearer " + token) out.push_back(r);
    return out;
  }
  std::size_t favouriteGets(const std::string& token) const {
    std::size_t n = 0;
    for (const FakeRequest& r : withToken(token)) n += r.method == "GET" && r.path == kFavouritesPath;
    return n;
  }
  Ids stored() {
    auto read = runTask(cache().getFavoriteServerIds());
    return read.isSuccess() ? read.data().value_or(Ids{}) : Ids{"<failed>"};
  }
  // Signs `user` in and waits for the reconciliation of its favourites.
  void signIn(const std::shared_ptr<FakeAccountUser>& user) {
    AccountApiFixtures::install(service, user);
    // Counted before the sign-in, which itself sets off the request; a GET left from an earlier
    // session of the same account would otherwise end the wait too soon.
    const std::size_t before = favouriteGets(user->token);
    ASSERT_TRUE(runTask(accounts().loginDashboard(user->email, user->password)).success);
    ASSERT_TRUE(runLoopUntil([&] { return favouriteGets(user->token) > before; }));
    ASSERT_TRUE(runLoopUntil([&] { return stored() == favourites.lists[user->token]; }))
        << "the service's list is the account's";
  }
  void signOut() { runTask(accounts().logout()); }
  // A favourite of the signed-in `user`, once the service has it.
  void favourite(const std::shared_ptr<FakeAccountUser>& user, const char* id) {
    ASSERT_TRUE(runTask(cache().addFavoriteServerId(id)).isSuccess());
    // Both conditions are needed: the fake changes its list before its answer is back, and the
    // toggle leaves the queue only after that.
    ASSERT_TRUE(runLoopUntil([&] {
      const Ids& listed = favourites.lists[user->token];
      return std::find(listed.begin(), listed.end(), id) != listed.end() &&
             app.services().favorites()->pendingOperations().empty();
    })) << summary();
  }
  // One line per recorded request, for failure messages.
  std::string summary() const {
    std::string out;
    for (const FakeRequest& r : service.requests())
      out += r.method + " " + r.path + " " + r.header("Authorization").value_or("-") + " " + r.body + "\n";
    return out;
  }

  FakeNelvoService service;
  AppTestEnv app;
  FavouritesByAccount favourites;
  std::shared_ptr<FakeAccountUser> a = std::make_shared<FakeAccountUser>();
  std::shared_ptr<FakeAccountUser> b = std::make_shared<FakeAccountUser>();
  bool tunnel = true;
  FavoritesService::Dependencies favouriteDeps;
  std::vector<Ids> announced;
  Subscription heard;
};

}  // namespace

TEST_F(AccountDataTest, AnotherAccountSeesAndSendsNoneOfTheFirstAccountsDataAndTheFirstGetsItBack) {
  signIn(a);
  favourite(a, "srv-a1");
  favourite(a, "srv-a2");
  ASSERT_EQ(favourites.lists[a->token], (Ids{"srv-a1", "srv-a2"}));
  // From here on the first account owns one entry of each kind: favourites, recent and last
  // server, and both notices. The second must see none of them, and the first must find them all
  // again.
  ASSERT_TRUE(recents().recordSelection("srv-a1"));
  notices().persistLeakDetected();
  notices().persistEmailVerified();
  ASSERT_EQ(recents().lastServerId(), "srv-a1");

  signOut();
  EXPECT_TRUE(stored().empty()) << "signed out, no account's list is shown";
  signIn(b);
  runLoopFor(Millis(10));  // the bus delivers the account change's announcement
  // Lists announced during the first account's own session may hold its ids; from here on none
  // may.
  announced.clear();
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(recents().recentServers().empty());
  EXPECT_FALSE(recents().lastServerId()) << "no LAST server of the first account";
  EXPECT_FALSE(notices().readLeakDetectedPending());
  EXPECT_FALSE(notices().readEmailVerifiedPending());

  // The second account's own changes: a toggle and a whole new order.
  favourite(b, "srv-b1");
  // Sent as a whole list, and the next line reads the fake at once, so the call must not finish
  // before the service has the list.
  ASSERT_TRUE(runTask(cache().setFavoriteServerIds({"srv-b1", "srv-b2"})).isSuccess());
  EXPECT_EQ(favourites.lists[b->token], (Ids{"srv-b1", "srv-b2"}));
  EXPECT_EQ(favourites.lists[a->token], (Ids{"srv-a1", "srv-a2"})) << "the first account's list is untouched";
  // Keeps the loop below from passing without having looked at a single request.
  ASSERT_FALSE(withToken(b->token).empty());
  // The prefix covers both of the first account's ids, and the second account's begin with srv-b.
  for (const FakeRequest& r : withToken(b->token)) {
    EXPECT_EQ(r.body.find("srv-a"), std::string::npos) << r.method << " " << r.path << " " << r.body;
  }
  runLoopFor(Millis(10));
  for (const Ids& list : announced) {
    for (const std::string& id : list) {
      EXPECT_EQ(id.rfind("srv-a", 0), std::string::npos) << "announced " << id;
    }
  }

  signOut();
  signIn(a);
  EXPECT_EQ(stored(), (Ids{"srv-a1", "srv-a2"}));
  EXPECT_EQ(recents().lastServerId(), "srv-a1");
  EXPECT_TRUE(notices().readLeakDetectedPending());
  EXPECT_TRUE(notices().readEmailVerifiedPending());
}

TEST_F(AccountDataTest, TheServicesListReplacesAStaleLocalOneAlsoWhenEmptyUnlessAChangeIsPending) {
  struct Case {
    const char* name;
    Ids onService;
    bool unsentToggle;  // "srv-new" added locally and not yet accepted
    Ids expected;
  } cases[] = {
      {"the service emptied the list", {}, false, {}},
      {"the service holds another list", {"srv-9"}, false, {"srv-9"}},
      {"an unsent toggle stays on top of the empty list", {}, true, {"srv-new"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have ended with the switch in another state, and signIn waits for a
    // reconciliation, which needs the session.
    tunnel = true;
    signIn(a);
    ASSERT_TRUE(runTask(cache().setFavoriteServerIds({"srv-old-1", "srv-old-2"}, false)).isSuccess());
    if (c.unsentToggle) {
      tunnel = false;  // the flush fails: the toggle waits
      ASSERT_TRUE(runTask(cache().addFavoriteServerId("srv-new")).isSuccess());
      ASSERT_TRUE(runLoopUntil([&] { return !app.services().favorites()->pendingOperations().empty(); }));
    }
    signOut();
    favourites.lists[a->token] = c.onService;  // changed on another device meanwhile
    // Stays off for the waiting toggle, so the sign-in below can neither send it nor reconcile
    // before the test asks for it.
    tunnel = !c.unsentToggle;
    const std::size_t before = favouriteGets(a->token);
    AccountApiFixtures::install(service, a);
    // The signIn helper does not fit here: it waits until the local list equals the service's,
    // which a waiting toggle keeps from happening.
    ASSERT_TRUE(runTask(accounts().loginDashboard(a->email, a->password)).success);
    if (!tunnel) {
      // Without a tunnel session nothing is asked; the reconciliation runs
      // once one is held.
      tunnel = true;
      runTask(cache().reconcileWithBackend());
    }
    ASSERT_TRUE(runLoopUntil([&] { return favouriteGets(a->token) > before; }));
    // With the toggle waiting, the empty service list plus the add of srv-new gives just srv-new,
    // and both old entries go.
    EXPECT_TRUE(runLoopUntil([&] { return stored() == c.expected; })) << "stored: " << json(stored()).dump();
    if (c.unsentToggle) {
      EXPECT_TRUE(runLoopUntil([&] { return favourites.lists[a->token] == Ids{"srv-new"}; }))
          << "the waiting toggle is sent after the reconciliation";
    }
    signOut();
    // Both lists are emptied so that the next case's sign-in starts from nothing.
    favourites.lists[a->token].clear();
    runTask(cache().setFavoriteServerIds({}, false));
  }
}

TEST_F(AccountDataTest, DeviceWideDataOfAnEarlierVersionGoesToTheAccountSignedInAtStartOrNowhere) {
  signIn(a);
  struct Case {
    const char* name;
    bool signedInAtStart;
  } cases[] = {{"signed in: adopted", true}, {"signed out: dropped", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.signedInAtStart) signOut();
    // A preference file as an earlier version left it, read by a new start.
    Preferences& prefs = Preferences::instance();
    // The plain keys, without an account's part, are the device-wide form; the start has to move
    // or drop the values under them.
    ASSERT_TRUE(prefs.setStringList(AppCacheService::kFavoritesKey, {"srv-kept"}));
    ASSERT_TRUE(prefs.setStringList(RecentServersStore::kRecentKey, {"srv-recent"}));
    ASSERT_TRUE(prefs.setString(RecentServersStore::kLastSelectedKey, "srv-recent"));
    ASSERT_TRUE(prefs.setBool(AppNotificationCoordinator::kLeakDetectedPendingKey, true));
    // Unlike the other values, this record names its account, so it can be kept for that account
    // even when nobody is signed in.
    ASSERT_TRUE(prefs.setString(FavoritesService::kPendingKey,
                                json{{"account_id", a->id},
                                     {"operations", json::array({json{{"op", "add"}, {"server_id", "srv-kept"}}})}}
                                    .dump()));
    // The start reads the stored sign-in (a signed-out start is a new set of
    // services) and builds the favourites sync anew.
    if (!c.signedInAtStart) app.restart();
    app.services().useFavorites(favouriteDeps);
    // Called only to build the service now, before the sign-in is read, so that it takes up the
    // record just written.
    app.services().favorites();
    // Reads the stored sign-in, which settles the owner and with it whether the device-wide values
    // are adopted or dropped.
    runTask(AuthBootstrap::ensureHydrated(app.services().authService(), app.services().ownerSessionAccount()));
    EXPECT_EQ(app.services().accountData().owner().isAccount(), c.signedInAtStart);
    for (const char* key : {AppCacheService::kFavoritesKey, RecentServersStore::kRecentKey,
                            RecentServersStore::kLastSelectedKey, AppNotificationCoordinator::kLeakDetectedPendingKey,
                            FavoritesService::kPendingKey})
      EXPECT_FALSE(prefs.containsKey(key)) << key << " is no longer device-wide";
    // Holds in both cases: signed out, the list, the servers and the notice are dropped, but the
    // toggle is still there for the account it names.
    EXPECT_EQ(app.services().favorites()->pendingOperationsOf(a->id).size(), 1u)
        << "waiting toggles keep the account that made them";
    if (c.signedInAtStart) {
      EXPECT_EQ(recents().lastServerId(), "srv-recent");
      EXPECT_TRUE(notices().readLeakDetectedPending());
      // The adopted list and the waiting add both name srv-kept, and it is still listed only once.
      EXPECT_EQ(stored(), Ids{"srv-kept"});
    } else {
      EXPECT_FALSE(recents().lastServerId());
      EXPECT_FALSE(notices().readLeakDetectedPending());
      EXPECT_TRUE(stored().empty());
    }
  }
}

}  // namespace nelvo
