/*
 * Checks how the server list travels between the service, memory and its JSON file on disk. Tests
 * start the cache, let the start-up fetch fill it, and then look at the rows in memory, the stored
 * envelope and the number of list requests. A restart is played by replacing the service objects
 * while the files stay, so whatever is served afterwards without a request came from disk. Slow
 * answers open a window in which a second refresh or an invalidation can arrive.
 */
#include <gtest/gtest.h>

#include "app_services.h"
#include <sys/stat.h>

#include <filesystem>

#include "platform/io/file_util.h"
#include "tests/integration/core/services/catalogue_cache_env.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace nelvo::test;
using json = nlohmann::json;

namespace {

constexpr const char* kServerListPath = "/api/v1/vpn/servers";

StandardizedServerListCacheService& lists() { return AppServices::current().serverListCache(); }

// Holds either rows or an error text once the flag is set; the two stay apart so that an empty
// list is not mistaken for a failure.
struct Outcome {
  bool done = false;
  std::optional<VpnServerRows> rows;
  std::string error;
};

// A refresh reports failure by throwing. Catching it here lets the test compare what two callers
// received, and the flag is still set afterwards.
Task<void> refreshInto(std::shared_ptr<Outcome> out, bool force) {
  try {
    VpnServerRows rows = co_await lists().refreshServerList(force);
    out->rows = rows;
  } catch (const std::exception& e) {
    out->error = e.what();
  }
  out->done = true;
}

class ServerListCacheTest : public ::testing::Test {
 protected:
  void TearDown() override { runLoopFor(Millis(20)); }
  // Starts the service as the registry does and waits for the start-up fetch, if any.
  void start(bool expectFetch) {
    // With no fetch expected there is no waiting, so a stored list has to be in memory by the time
    // the start task completes.
    runTask(AppServices::current().serverListCache().start());
    if (expectFetch) { ASSERT_TRUE(runLoopUntil([] { return !lists().cachedServerList().empty(); }, Millis(30000))); }
  }
  // Reads the file itself rather than asking the cache, so it shows what a restart would find. No
  // file gives an empty result; broken JSON throws.
  std::optional<json> storedEnvelope() {
    auto text = readFile(lists().jsonEntryPath("server_list"));
    if (!text) return std::nullopt;
    return json::parse(*text);
  }
  std::size_t listRequests() const { return service.requests("GET", kServerListPath).size(); }

  FakeNelvoService service;
  CatalogueCacheEnv env{service};
  ServerCatalogue catalogue{300};
};

}  // namespace

TEST_F(ServerListCacheTest, FirstFetchIsStoredARestartServesItAndAnUnforcedRefreshTakesA304) {
  catalogue.install(service);
  start(true);
  EXPECT_EQ(listRequests(), 1u);
  EXPECT_EQ(lists().cachedServerList().size(), 300u);
  auto stored = storedEnvelope();
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["count"], 300);
  EXPECT_EQ((*stored)["etag"], catalogue.etag);
  EXPECT_EQ((*stored)["serversRevision"], "rev-1");
  EXPECT_EQ((*stored)["authScope"], "anonymous");
  EXPECT_EQ((*stored)["apiBaseUrl"], service.baseUrl() + "/api/v1");

  // Drops the objects in memory but keeps the files and the request log, so the count of 1 below
  // still refers to the very first fetch.
  env.freshServices();
  start(false);
  EXPECT_EQ(lists().cachedServerList().size(), 300u);
  VpnServerRows served = runTask(lists().getServerList());
  EXPECT_EQ(served.size(), 300u);
  EXPECT_EQ(listRequests(), 1u) << "a restart serves the stored list without asking";
  EXPECT_EQ(lists().getServerById("srv-7")->name, "Casablanca #7");
  // Lookup is by exact id: a leading space is not trimmed.
  EXPECT_FALSE(lists().getServerById(" srv-7"));
  EXPECT_EQ(lists().getAvailableCountries().size(), 8u);

  // The stored etag goes out with this request. A 304 has no body, so the 300 rows have to come
  // from the copy already held, and the etag and revision must survive.
  VpnServerRows refreshed = runTask(lists().refreshServerList(false));
  ASSERT_EQ(listRequests(), 2u);
  EXPECT_EQ(service.requests("GET", kServerListPath).back().header("If-None-Match"), catalogue.etag);
  EXPECT_EQ(refreshed.size(), 300u);
  EXPECT_EQ(lists().etag(), catalogue.etag);
  EXPECT_EQ(lists().serversRevision(), "rev-1");
}

TEST_F(ServerListCacheTest, OverlappingRefreshesShareOneRequestAndItsFailure) {
  catalogue.install(service);
  struct Case {
    const char* what;
    FakeResponse first;
    bool fails;
  };
  FakeResponse slowOk = FakeResponse::json(200, catalogue.listBody());
  slowOk.delayMs = 300;
  FakeResponse slowFailure = FakeResponse::json(500, json{{"message", "boom"}});
  slowFailure.delayMs = 300;
  // The success pass leaves a list in memory, so the failure pass also shows that a 500 reaches
  // both callers as an error and is not hidden behind the old rows.
  for (const Case& c : {Case{"success", slowOk, false}, Case{"failure", slowFailure, true}}) {
    SCOPED_TRACE(c.what);
    service.clearRequests();
    service.enqueue("GET", kServerListPath, c.first);
    auto a = std::make_shared<Outcome>();
    auto b = std::make_shared<Outcome>();
    spawn(refreshInto(a, true));
    // This caller is unforced and the first one forced, yet it joins the request in flight instead
    // of sending another.
    spawn(refreshInto(b, false));
    ASSERT_TRUE(runLoopUntil([&] { return a->done && b->done; }, Millis(30000)));
    EXPECT_EQ(listRequests(), 1u);
    EXPECT_EQ(a->rows.has_value(), !c.fails);
    EXPECT_EQ(b->rows.has_value(), !c.fails);
    EXPECT_EQ(a->error, b->error);
    if (c.fails) EXPECT_NE(a->error.find("500"), std::string::npos) << a->error;
    else EXPECT_EQ(b->rows->size(), 300u);
    // The flag must be cleared after a failure too, or later refreshes would wait on a request
    // that has already ended.
    EXPECT_FALSE(lists().isRefreshing());
  }
}

TEST_F(ServerListCacheTest, AnInvalidationDuringARefreshLeavesTheListEmpty) {
  catalogue.install(service);
  FakeResponse slow = FakeResponse::json(200, catalogue.listBody());
  slow.delayMs = 300;
  service.enqueue("GET", kServerListPath, slow);
  auto out = std::make_shared<Outcome>();
  spawn(refreshInto(out, true));
  // Waits until the request has reached the service, so that the invalidation falls between the
  // request and its answer.
  ASSERT_TRUE(runLoopUntil([&] { return listRequests() == 1; }, Millis(30000)));
  runTask(lists().invalidateForAuthChange("account_switch"));
  ASSERT_TRUE(runLoopUntil([&] { return out->done; }, Millis(30000)));
  // The overtaken refresh ends normally for its caller, but its rows reach neither memory nor
  // disk, as they were requested before the account change.
  EXPECT_TRUE(out->error.empty()) << out->error;
  EXPECT_TRUE(lists().cachedServerList().empty());
  EXPECT_FALSE(storedEnvelope());
  EXPECT_FALSE(lists().lastRefresh());

  // The next refresh is a fetch of its own.
  VpnServerRows rows = runTask(lists().refreshServerList(true));
  EXPECT_EQ(rows.size(), 300u);
  EXPECT_EQ(listRequests(), 2u);
}

TEST_F(ServerListCacheTest, AStoredListOfAnotherApiIsDroppedAndFetchedAfresh) {
  catalogue.install(service);
  start(true);
  json stored = *storedEnvelope();
  // Only the address in the envelope is altered; the rows stay valid, so the address alone must
  // cause the new fetch.
  stored["apiBaseUrl"] = "https://elsewhere.test/api/v1";
  ASSERT_TRUE(writeFileAtomic(lists().jsonEntryPath("server_list"), stored.dump()));
  env.freshServices();
  service.clearRequests();
  start(true);
  EXPECT_EQ(listRequests(), 1u);
  EXPECT_EQ((*storedEnvelope())["apiBaseUrl"], service.baseUrl() + "/api/v1");
}

// A list an older version kept inside the cache's preference file moves to
// its own file at the next start: served without a request, nothing lost, and
// the preference file keeps only the metadata. Where the list's own file
// already exists (a write that ended before the old copy was removed), that
// file is the newer one and wins.
TEST_F(ServerListCacheTest, AListKeptInThePreferenceFileMovesToItsOwnFile) {
  catalogue.install(service);
  start(true);
  const std::string entryPath = lists().jsonEntryPath("server_list");
  const std::string prefsPath = lists().cacheStore().path();
  const std::string metadataKey = std::string(StandardizedServerListCacheService::kServiceName) + "_cache_metadata";
  const std::string current = *readFile(entryPath);
  json older = json::parse(current);
  // A different etag marks the older copy, which makes it visible which of the two won.
  older["etag"] = "\"older\"";
  for (const bool entryFileLeft : {false, true}) {
    SCOPED_TRACE(entryFileLeft ? "the entry file is there too" : "only the preference file holds it");
    // Restores the entry file at the start of each pass, so both begin from the same state.
    ASSERT_TRUE(writeFileAtomic(entryPath, current));
    {
      // The block ends the life of this second Preferences object before the services are created
      // again and open the same path.
      Preferences oldLayout(prefsPath);
      ASSERT_TRUE(oldLayout.setString("server_list", entryFileLeft ? older.dump() : current));
    }
    if (!entryFileLeft) { ASSERT_EQ(::unlink(entryPath.c_str()), 0); }
    env.freshServices();
    service.clearRequests();
    start(false);
    EXPECT_EQ(listRequests(), 0u);
    EXPECT_EQ(lists().cachedServerList().size(), 300u);
    EXPECT_EQ(lists().etag(), catalogue.etag);
    // Compared byte for byte: the move must not alter the text, and a newer entry file must not be
    // overwritten by the older copy.
    EXPECT_EQ(readFile(entryPath), current);
    Preferences after(prefsPath);
    EXPECT_FALSE(after.containsKey("server_list"));
    EXPECT_TRUE(after.containsKey(metadataKey));
    struct stat st {};
    ASSERT_EQ(::stat(entryPath.c_str(), &st), 0);
    // The mask removes the file type bits, so a regular file's 0100600 becomes 0600: readable and
    // writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(ServerListCacheTest, ActiveFlagsFollowEachAnswer) {
  ServerCatalogue small(3);
  small.install(service);
  start(true);
  ASSERT_TRUE(lists().getServerById("srv-1")->isActive);
  json body = small.listBody();
  body["data"]["servers"][0]["is_active"] = false;
  body["data"]["servers"][0]["has_config"] = false;
  // Used up by the next refresh. The one after it gets the catalogue's unchanged list, where srv-1
  // is active, so the flag has to go back as well.
  service.enqueue("GET", kServerListPath, FakeResponse::json(200, body));
  runTask(lists().refreshServerList(true));
  EXPECT_FALSE(lists().getServerById("srv-1")->isActive);
  runTask(lists().refreshServerList(true));
  EXPECT_TRUE(lists().getServerById("srv-1")->isActive);
}

TEST_F(ServerListCacheTest, FiveThousandCachedServersLeaveTheSharedPreferenceFileSmall) {
  ServerCatalogue big(5000);
  big.install(service);
  start(true);
  ASSERT_EQ(lists().cachedServerList().size(), 5000u);
  runTask(AppServices::current().configCache().start());
  auto& configs = AppServices::current().configCache();
  VpnConfig config;
  config.config = big.ovpn;
  for (int i = 1; i <= 20; ++i) runTask(configs.cacheConfig("srv-" + std::to_string(i), config, "\"t\""));
  EXPECT_EQ(runTask(configs.syncFromServerList(lists().cachedServerList(), "cfg-rev-1")), 0);
  // A setting written after all that (as the VPN state is at each stage change).
  ASSERT_TRUE(Preferences::instance().setString("unified_vpn_state", "{}"));
  struct stat st {};
  ASSERT_EQ(::stat(env.sharedPrefsPath().c_str(), &st), 0);
  // 102,400 bytes spread over 5000 servers is about 20 bytes each, too little to hold the rows, so
  // a list kept here would break the limit.
  EXPECT_LT(st.st_size, 100 * 1024);
  // The small revision marker does belong in the shared file; the list does not.
  EXPECT_EQ(Preferences::instance().getString("configs_global_revision"), "cfg-rev-1");
  EXPECT_FALSE(Preferences::instance().containsKey("server_list"));
}

}  // namespace nelvo
