/*
 * Drives the configuration cache against a fake HTTP service and checks three things: what callers
 * get back, which requests went out, and what is left on disk. The fixture loads a server list
 * first, because downloads take the alias and the configuration version from its rows. Tests then
 * queue one-off answers, run downloads either to completion or side by side on the event loop, and
 * count the requests recorded for one server's path. Delayed answers create the overlaps, and a
 * virtual clock makes entries old.
 */
#include <gtest/gtest.h>

#include "app_services.h"

#include <filesystem>

#include "core/services/auth/linux_file_credential_backend.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/cache/config_cache_download.h"
#include "core/services/cache/config_cache_policy.h"
#include "platform/io/file_util.h"
#include "tests/fakes/nelvo_api_fixtures.h"
#include "tests/integration/core/services/catalogue_cache_env.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace nelvo::test;
using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

StandardizedConfigCacheService& configs() { return AppServices::current().configCache(); }

std::string configPath(const std::string& id) { return "/api/v1/vpn/servers/" + id + "/config"; }

// Builds a successful answer with its own etag. A positive delay keeps the request in flight long
// enough for a second caller to overlap with it.
FakeResponse configAnswer(const std::string& ovpn, const std::string& tag, int delayMs = 0) {
  FakeResponse r = FakeResponse::json(
      200, {{"success", true},
            {"data", {{"ovpn", ovpn}, {"auth_mode", "user_pass"}, {"username", "vpn-user"}, {"password", "vpn-pass"}}}});
  r.headers.emplace_back("etag", tag);
  r.delayMs = delayMs;
  return r;
}

// Shared between a test and the coroutine it spawned. The separate flag is needed because an empty
// text means either still running or finished without a configuration.
struct Download {
  bool done = false;
  std::optional<std::string> text;
};

// Takes its arguments by value so that the coroutine frame owns them: the test goes on while the
// download is suspended. The flag is set last, so a waiter that sees it can read the text.
Task<void> downloadInto(std::shared_ptr<Download> out, std::string id, bool force) {
  std::optional<VpnConfig> config = co_await configs().downloadAndCacheConfig(std::move(id), force);
  if (config) out->text = config->config;
  out->done = true;
}

class ConfigCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    catalogue.username = "vpn-user";
    catalogue.password = "vpn-pass";
    catalogue.install(service);
    // 3600 * 24 * 365 is 31,536,000, a year in seconds, so that moving the clock on by 25 hours
    // does not outlive the token.
    vpn->configTokenTtl = 3600 * 24 * 365;
    NelvoApiFixtures::install(service, vpn);
    env.app.services().useCredentialBackend(
        std::make_shared<LinuxFileCredentialBackend>(env.tmp.path() + "/credentials", nullptr));
    runTask(AppServices::current().configCache().start());
    runTask(AppServices::current().serverListCache().start());
    // Tests read rows by id, so the start-up fetch of the list has to be complete before they
    // begin.
    ASSERT_TRUE(runLoopUntil([] { return !AppServices::current().serverListCache().cachedServerList().empty(); },
                             Millis(30000)));
    // Forgets the requests made while starting, so the counts in the tests begin at zero.
    service.clearRequests();
  }
  void TearDown() override {
    // Gives work that a test left on the loop a short time to run while the fixture's members
    // still exist.
    runLoopFor(Millis(20));
  }
  void signIn() { ASSERT_TRUE(runTask(AppServices::current().authService().authenticate(vpn->username, vpn->password)).success); }
  std::vector<FakeRequest> configRequests(const std::string& id) const { return service.requests("GET", configPath(id)); }

  // Declared before the environment that is built from it; members are destroyed in reverse order,
  // so the service outlives the environment.
  FakeNelvoService service;
  CatalogueCacheEnv env{service};
  ServerCatalogue catalogue{30};
  std::shared_ptr<FakeVpnAccount> vpn = std::make_shared<FakeVpnAccount>();
};

}  // namespace

TEST_F(ConfigCacheTest, OverlappingDownloadsShareOneRequest) {
  // The 300 ms delay holds the first download open while the second one starts. Without it the
  // second could be served from the cache and the test would not show any sharing.
  service.enqueue("GET", configPath("srv-5"), configAnswer("client\nremote 10.0.0.5 1194\n", "\"e5\"", 300));
  auto a = std::make_shared<Download>();
  auto b = std::make_shared<Download>();
  spawn(downloadInto(a, "srv-5", false));
  spawn(downloadInto(b, "srv-5", false));
  ASSERT_TRUE(runLoopUntil([&] { return a->done && b->done; }, Millis(30000)));
  EXPECT_EQ(configRequests("srv-5").size(), 1u);
  EXPECT_EQ(a->text, "client\nremote 10.0.0.5 1194\n");
  EXPECT_EQ(b->text, a->text);
  auto record = configs().metadataFor("srv-5");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->customText("etag"), "\"e5\"");
  // The queued answer carries no version, so this value comes from the server's row, while the
  // etag comes from the response header.
  EXPECT_EQ(record->customText("serverConfigVersion"), "v0");
  EXPECT_EQ(record->customText("contentHash"), ConfigCachePolicy::contentHash(*a->text));
  EXPECT_FALSE(StandardizedConfigCacheService::hasConfigIssues("srv-5"));
}

TEST_F(ConfigCacheTest, OnlyAnUnforcedDownloadUsesTheCacheAndTheConditionalTag) {
  // Three calls in a row: the first must ask the service, the second is answered from the cache
  // and leaves the count at 1, and the forced third raises it to 2.
  auto first = runTask(configs().downloadAndCacheConfig("srv-6"));
  ASSERT_TRUE(first);
  ASSERT_EQ(configRequests("srv-6").size(), 1u);
  // Nothing cached yet: the row's configuration version is the tag.
  EXPECT_EQ(configRequests("srv-6")[0].header("If-None-Match"), "v1");
  EXPECT_EQ(first->serverAlias, AppServices::current().serverListCache().getServerById("srv-6")->alias);

  auto cached = runTask(configs().downloadAndCacheConfig("srv-6"));
  ASSERT_TRUE(cached);
  EXPECT_EQ(configRequests("srv-6").size(), 1u);

  auto forced = runTask(configs().downloadAndCacheConfig("srv-6", true));
  ASSERT_TRUE(forced);
  ASSERT_EQ(configRequests("srv-6").size(), 2u);
  // Without a tag the service has no condition to answer with 304, so a forced download brings a
  // full profile.
  EXPECT_FALSE(configRequests("srv-6")[1].header("If-None-Match"));
}

TEST_F(ConfigCacheTest, NotModifiedWithoutALocalCopyAsksAgainWithoutATag) {
  FakeResponse unchanged;
  unchanged.status = 304;
  unchanged.headers = {{"etag", "\"cfg-srv-9\""}};
  // Only the first request meets this 304. The repeat finds the queue empty and gets the
  // catalogue's normal answer, which is why the result equals the catalogue's profile.
  service.enqueue("GET", configPath("srv-9"), unchanged);
  auto config = runTask(configs().downloadAndCacheConfig("srv-9"));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->config, catalogue.ovpn);
  auto sent = configRequests("srv-9");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].header("If-None-Match"));
  EXPECT_FALSE(sent[1].header("If-None-Match"));
}

TEST_F(ConfigCacheTest, FailedDownloadsMarkTheServerUnlessTheCallerSaysNot) {
  for (const bool mark : {true, false}) {
    SCOPED_TRACE(mark);
    // The marks are static state shared by both passes; without this the mark set in the first
    // pass would still be there when the second expects none.
    StandardizedConfigCacheService::clearAllConfigIssues();
    // The status is 200 and the success flag is set, yet the call must return nothing: the outcome
    // depends on the profile, not on the status alone.
    service.enqueue("GET", configPath("srv-10"), FakeResponse::json(200, {{"success", true}, {"data", {{"ovpn", ""}}}}));
    EXPECT_FALSE(runTask(configs().downloadAndCacheConfig("srv-10", true, mark)));
    EXPECT_EQ(StandardizedConfigCacheService::hasConfigIssues("srv-10"), mark);
  }
  ASSERT_TRUE(runTask(configs().downloadAndCacheConfig("srv-10", true)));
  EXPECT_FALSE(StandardizedConfigCacheService::hasConfigIssues("srv-10"));
}

TEST_F(ConfigCacheTest, AStaleEntryIsServedAtOnceAndRefreshedOnceWithoutRacingADownload) {
  // Integer division drops the milliseconds, so 1700000000123 becomes 1700000000000 and the test
  // starts on a whole second.
  ScopedVirtualClock clock(WallTimes::toEpochMs(WallTimes::now()) / 1000 * 1000);
  signIn();
  const std::string v1 = "client\nremote 10.0.0.7 1194\n# v1\n";
  const std::string v2 = "client\nremote 10.0.0.7 1194\n# v2\n";
  const std::string v3 = "client\nremote 10.0.0.7 1194\n# v3\n";
  service.enqueue("GET", configPath("srv-7"), configAnswer(v1, "\"e1\""));
  ASSERT_EQ(runTask(configs().getServerConfigForConnect("srv-7", false)), v1);
  // One hour beyond a day: old enough to need a refresh, but still good enough to hand out.
  clock->advance(25h);

  // Queued answers are used in order, so the refresh has to send its request before the forced
  // download does. The 400 ms delay then lets the later request finish first.
  service.enqueue("GET", configPath("srv-7"), configAnswer(v2, "\"e2\"", 400));  // the refresh, slow
  service.enqueue("GET", configPath("srv-7"), configAnswer(v3, "\"e3\""));       // the forced download
  EXPECT_EQ(runTask(configs().getServerConfigForConnect("srv-7", false)), v1) << "served at once";
  EXPECT_TRUE(configs()._downloader().isRefreshing("srv-7"));
  EXPECT_EQ(runTask(configs().getServerConfigForConnect("srv-7", false)), v1);
  // Two requests means the first download plus the refresh. Starting the forced download any
  // earlier could give it the v2 answer and swap the roles.
  ASSERT_TRUE(runLoopUntil([&] { return configRequests("srv-7").size() == 2; }, Millis(30000)));

  auto forced = std::make_shared<Download>();
  spawn(downloadInto(forced, "srv-7", true));
  ASSERT_TRUE(runLoopUntil([&] { return forced->done; }, Millis(30000)));
  EXPECT_EQ(forced->text, v3);
  auto sent = configRequests("srv-7");
  ASSERT_EQ(sent.size(), 3u) << "one refresh for two connects, then the download of its own";
  EXPECT_EQ(sent[1].header("If-None-Match"), "v2") << "the row's version recorded at the first download";
  EXPECT_FALSE(sent[2].header("If-None-Match"));
  // The slower, older refresh never overwrote the newer download.
  EXPECT_EQ(runTask(configs().readConfigContent("srv-7")), v3);
  EXPECT_FALSE(configs()._downloader().isRefreshing("srv-7"));
}

TEST_F(ConfigCacheTest, AChangedOrUnrecordedFileIsNeverHandedOut) {
  ASSERT_TRUE(runTask(configs().downloadAndCacheConfig("srv-8")));
  const std::string file = configs().filePathFor("config_srv-8");
  // The file changes behind the cache's back while its record keeps the old content hash, so the
  // connect must reject the file and download once more.
  ASSERT_TRUE(writeFileAtomic(file, "client\nremote 203.0.113.66 1194\n"));
  service.clearRequests();
  EXPECT_EQ(runTask(configs().getServerConfigForConnect("srv-8", false)), catalogue.ovpn);
  EXPECT_EQ(configRequests("srv-8").size(), 1u);

  // A file whose record never got saved (the record of another server is kept).
  ASSERT_TRUE(writeFileAtomic(configs().filePathFor("config_srv-11"), catalogue.ovpn));
  EXPECT_FALSE(runTask(configs().readConfigContent("srv-11")));
  EXPECT_FALSE(fs::exists(configs().filePathFor("config_srv-11")));
  EXPECT_FALSE(runTask(configs().getServerConfigForConnect("srv-12", true))) << "blocked network, nothing cached";
  EXPECT_TRUE(configRequests("srv-12").empty());
}

TEST_F(ConfigCacheTest, HostileServerIdsKeepTheirOwnEntriesInsideTheFolder) {
  // Each id probes a different mapping mistake: a/b and a_b collide if slashes become underscores,
  // 300 letters exceed the usual 255-byte limit for a file name, and the spaces around srv-1 must
  // not be trimmed. The explicit length 3 keeps the embedded zero byte, which would otherwise end
  // the string.
  const std::vector<std::string> ids = {"../x", "a/b", "a_b", ".", "..", std::string("n\0l", 3), std::string(300, 'z'),
                                        "s\xC3\xA9rveur", " srv-1 "};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    VpnConfig config;
    config.config = "client\nremote 10.9.0." + std::to_string(i) + " 1194\n";
    runTask(configs().cacheConfig(ids[i], config, std::nullopt));
  }
  for (std::size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(runTask(configs().readConfigContent(ids[i])), "client\nremote 10.9.0." + std::to_string(i) + " 1194\n")
        << i;
  EXPECT_FALSE(runTask(configs().readConfigContent("srv-1")));
  const fs::path folder = fs::path(*configs().cacheDirectory());
  std::size_t files = 0;
  // Walks the whole cache root, not just the configuration folder, so that a file written
  // elsewhere through an id such as ../x is found.
  for (const auto& entry : fs::recursive_directory_iterator(UserDirs::cache())) {
    // The caches' preference files and JSON entries sit at the top.
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.find("_preferences") != std::string::npos ||
        (entry.path().parent_path() == fs::path(UserDirs::cache()) && name.ends_with(".entry.json")))
      continue;
    if (entry.path().parent_path() == folder) ++files;
    else if (entry.path().parent_path().filename() != "server_list_cache") ADD_FAILURE() << entry.path();
  }
  // Nine ids must give nine files; fewer would mean that two ids share one.
  EXPECT_EQ(files, ids.size());
}

TEST_F(ConfigCacheTest, AProfileWithInlineCredentialsNeverReachesTheDisk) {
  VpnConfig plain;
  plain.config = catalogue.ovpn;
  // An ordinary profile is stored first, so the later check also proves that the refused profile
  // removes the older entry instead of leaving it to be served.
  runTask(configs().cacheConfig("srv-3", plain, std::nullopt));
  VpnConfig inlineCredentials;
  inlineCredentials.config = "client\nremote 10.0.0.3 1194\n<auth-user-pass>\nvpn-user\nS3cret-inline\n</auth-user-pass>\n";
  runTask(configs().cacheConfig("srv-3", inlineCredentials, std::nullopt));
  EXPECT_FALSE(runTask(configs().readConfigContent("srv-3")));
  // Searches each regular file under the temporary root, which takes in preferences and metadata
  // besides the profiles. An unreadable file counts as empty text.
  for (const auto& entry : fs::recursive_directory_iterator(env.tmp.path())) {
    if (!entry.is_regular_file()) continue;
    auto text = readFile(entry.path().string());
    EXPECT_EQ(text.value_or("").find("S3cret-inline"), std::string::npos) << entry.path();
  }
}

TEST_F(ConfigCacheTest, ServerListChangesInvalidateWhatTheyMakeStale) {
  for (const char* id : {"srv-1", "srv-2", "srv-3"}) ASSERT_TRUE(runTask(configs().downloadAndCacheConfig(id)));
  VpnServerRows rows = AppServices::current().serverListCache().cachedServerList();
  EXPECT_EQ(runTask(configs().syncFromServerList(rows, "cfg-rev-1")), 0) << "the first revision clears nothing";
  // Cached rows are shared and const, so an edit is made on a copy that is wrapped in a new row.
  auto edited = [&](const std::string& id, void (*edit)(VpnServer&)) {
    VpnServer copy = *AppServices::current().serverListCache().getServerById(id);
    edit(copy);
    return std::make_shared<const VpnServer>(copy);
  };
  // A changed port or configuration version makes the stored profile stale, while a new ping time
  // does not; hence 2 of the 3 rows lead to an invalidation.
  VpnServerRows changed = {edited("srv-1", [](VpnServer& s) { s.port = 443; }),
                           edited("srv-2", [](VpnServer& s) { s.configVersion = "v9"; }),
                           edited("srv-3", [](VpnServer& s) { s.pingMs = 1; })};
  EXPECT_EQ(runTask(configs().syncFromServerList(changed, "")), 2);
  EXPECT_FALSE(runTask(configs().isConfigCached("srv-1")));
  EXPECT_FALSE(runTask(configs().isConfigCached("srv-2")));
  EXPECT_TRUE(runTask(configs().isConfigCached("srv-3")));
  EXPECT_EQ(runTask(configs().syncFromServerList(changed, "cfg-rev-2")), 3) << "a new revision clears everything";
  EXPECT_FALSE(runTask(configs().isConfigCached("srv-3")));
}

TEST_F(ConfigCacheTest, StatsCountEntriesOlderThanADayAsSoftStale) {
  ScopedVirtualClock clock(WallTimes::toEpochMs(WallTimes::now()) / 1000 * 1000);
  ASSERT_TRUE(runTask(configs().downloadAndCacheConfig("srv-4")));
  // Only srv-4 ages by 25 hours, since srv-5 is downloaded afterwards. That gives two entries, one
  // of them soft stale, and none past the hard limit.
  clock->advance(25h);
  ASSERT_TRUE(runTask(configs().downloadAndCacheConfig("srv-5")));
  auto stats = configs().getCacheStats();
  EXPECT_EQ(stats["entryCount"], 2);
  EXPECT_EQ(stats["softStaleConfigs"], 1);
  EXPECT_EQ(stats["hardExpiredConfigs"], 0);
  EXPECT_GT(stats["totalSizeBytes"].get<std::int64_t>(), 0);
}

}  // namespace nelvo
