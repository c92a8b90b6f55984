/*
 * Drives a BaseCacheService through its three kinds of entry (preferences, JSON and files) and
 * checks the values together with the metadata record kept for them. The fixture points the user
 * folders and the preference file at a temporary directory and replaces the clock, so lifetimes
 * and clean-up intervals pass by advancing virtual time. make() builds and initializes a service
 * over that storage, and a second call acts as a restart, because the new service loads the
 * metadata found there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/services/cache/base_cache_service.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/io/file_util.h"
#include "platform/io/preferences.h"
#include "platform/io/user_dirs.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

class TestCache : public BaseCacheService {
 public:
  TestCache() : BaseCacheService(Preferences::instance()) {}
};

// The values are, in order, the default lifetime, the entry limit, the size limit and the clean-up
// interval.
const CacheConfig kListLike{6h, 10, 10485760, 2h};

class CacheLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserDirs::setOverrideRoot(tmp.path() + "/root");
    Preferences::useFile(tmp.file("prefs.json"));
  }
  // The service was built on Preferences::instance(), so it is destroyed before the preference
  // file and the root folder are switched back.
  void TearDown() override {
    cache.reset();
    Preferences::useFile(std::nullopt);
    UserDirs::setOverrideRoot(std::nullopt);
  }
  // The returned reference is valid until the next make() or cache.reset(), since either one
  // destroys the service behind it.
  TestCache& make(CacheConfig config = kListLike, std::string name = "test_cache") {
    cache = std::make_unique<TestCache>();
    runTask(cache->initialize(config, std::move(name)));
    return *cache;
  }
  std::string folder() const { return UserDirs::cache() + "/test_cache"; }
  // The metadata map as it is stored on disk now.
  json storedMap() {
    // A second Preferences object on the same path reads what has reached the disk, not what the
    // service holds in memory. A missing key gives a null json, which tells a removed map from an
    // empty one.
    Preferences fresh(cache->cacheStore().path());
    auto text = fresh.getString("test_cache_cache_metadata");
    return text ? json::parse(*text) : json();
  }

  test::TempDir tmp;
  ScopedVirtualClock clock;
  std::unique_ptr<TestCache> cache;
};

}  // namespace

TEST_F(CacheLayerTest, AnEntryExactlyItsLifetimeOldIsValidAndAMomentLaterIsGone) {
  struct Case {
    const char* kind;
    std::chrono::milliseconds life;
  };
  // A preference with its own lifetime; JSON entries live 6 h and files 30
  // days whatever the service's default says.
  for (const Case c : {Case{"preference", 90s}, Case{"json", 6h}, Case{"file", 24h * 30}}) {
    SCOPED_TRACE(c.kind);
    // The 1 s default is far shorter than the lifetimes tested, so an entry that wrongly took it
    // would fail the first read. The one-year interval keeps the periodic clean-up away, leaving
    // the read itself to remove the entry.
    TestCache& svc = make(CacheConfig{1s, 10, 1 << 20, 24h * 365});
    const std::string kind = c.kind;
    auto write = [&] {
      if (kind == "preference") return runTask(svc.setPreference("k", std::string("v"), c.life)).isSuccess();
      if (kind == "json") return runTask(svc.setCachedJson("k", json{{"a", 1}}, std::nullopt)).isSuccess();
      return runTask(svc.setCachedFile("k", "text", std::nullopt)).isSuccess();
    };
    auto read = [&]() -> bool {
      if (kind == "preference") return runTask(svc.getPreference<std::string>("k")).data().has_value();
      if (kind == "json") return runTask(svc.getCachedJson("k")).data().has_value();
      return runTask(svc.getCachedFile("k")).data().has_value();
    };
    ASSERT_TRUE(write());
    // The limit is inclusive: a 90 s preference is still served at 90,000 ms and refused at 90,001
    // ms.
    clock->advance(c.life);
    EXPECT_TRUE(read());
    clock->advance(1ms);
    EXPECT_FALSE(read());
    EXPECT_FALSE(svc.getMetadata("k"));
    EXPECT_FALSE(read());  // removed, not only hidden
  }
}

TEST_F(CacheLayerTest, ReadsOneElevenAndTwentyOnePersistTheAccessCount) {
  TestCache& svc = make();
  ASSERT_TRUE(runTask(svc.setPreference("k", std::string("v"))).isSuccess());
  EXPECT_EQ(storedMap()["k"]["accessCount"], 0);
  // Each pair holds the total reads so far and the count expected on disk. The count in memory is
  // exact, but it is written out on reads 1, 11 and 21, so after read 20 the file still says 11.
  std::vector<std::pair<int, int>> persistedAfterRead = {{1, 1},  {2, 1},   {10, 1}, {11, 11},
                                                         {12, 11}, {20, 11}, {21, 21}};
  int reads = 0;
  for (auto [upTo, persisted] : persistedAfterRead) {
    while (reads < upTo) {
      ASSERT_EQ(runTask(svc.getPreference<std::string>("k")).data(), "v");
      ++reads;
    }
    EXPECT_EQ(storedMap()["k"]["accessCount"], persisted) << "after read " << reads;
    EXPECT_EQ(svc.getMetadata("k")->accessCount, reads);
  }
}

TEST_F(CacheLayerTest, ElevenEntriesAreTrimmedToEightOneIntervalAfterStart) {
  TestCache& svc = make();
  for (int i = 0; i < 11; ++i) {
    ASSERT_TRUE(runTask(svc.setPreference("e" + std::to_string(i), std::string("x"), 24h)).isSuccess());
    clock->advance(1s);
  }
  // Reading e0 makes it the most recently used one.
  ASSERT_TRUE(runTask(svc.getPreference<std::string>("e0")).data());
  // The loop has already used 11 s, so this stops 1 ms short of two hours, and the next advance
  // crosses the interval.
  clock->advance(2h - 11s - 1ms);
  EXPECT_EQ(svc.metadataEntries().size(), 11u) << "no clean-up before one interval has passed";
  clock->advance(11s + 1ms);
  std::set<std::string> left;
  for (const auto& [key, record] : svc.metadataEntries()) left.insert(key);
  // Eleven entries exceed the limit of ten, and trimming then goes down to eight rather than just
  // to the limit. The least recently used go first: e1, e2 and e3, while e0 survives through its
  // late read.
  EXPECT_EQ(left, (std::set<std::string>{"e0", "e4", "e5", "e6", "e7", "e8", "e9", "e10"}));
  EXPECT_FALSE(Preferences::instance().containsKey("e1"));
  EXPECT_TRUE(Preferences::instance().containsKey("e4"));
}

TEST_F(CacheLayerTest, TrimmingDoesNotCountWhatTheExpiryPassAlreadyRemoved) {
  // The values add up to 90 + 3 * 10 = 120 characters against a limit of 100. At the one-hour
  // clean-up "big" is past its 10 minutes, and once it is gone 30 remain, so nothing needs
  // trimming. Working from the total taken before the expiry pass would drop small entries as
  // well.
  TestCache& svc = make(CacheConfig{24h, 10, 100, 1h});
  ASSERT_TRUE(runTask(svc.setPreference("big", std::string(90, 'x'), 10min)).isSuccess());
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(runTask(svc.setPreference("small" + std::to_string(i), std::string(10, 'y'))).isSuccess());
  clock->advance(1h);
  std::set<std::string> left;
  for (const auto& [key, record] : svc.metadataEntries()) left.insert(key);
  EXPECT_EQ(left, (std::set<std::string>{"small0", "small1", "small2"}));
}

TEST_F(CacheLayerTest, ClearCacheEmptiesOnlyWhatItRecorded) {
  TestCache& svc = make();
  ASSERT_TRUE(runTask(svc.setPreference("mine", std::string("v"))).isSuccess());
  ASSERT_TRUE(runTask(svc.setCachedFile("f", "content", std::nullopt)).isSuccess());
  ASSERT_TRUE(runTask(svc.setCachedJson("j", json{{"a", 1}}, std::nullopt)).isSuccess());
  ASSERT_TRUE(Preferences::instance().setString("unrecorded", "keep"));
  // A value without a record is served (and counted as a hit) as it is.
  EXPECT_EQ(runTask(svc.getPreference<std::string>("unrecorded")).data(), "keep");
  EXPECT_FALSE(runTask(svc.getPreference<std::string>("absent")).data());
  clock->advance(5s);

  ASSERT_TRUE(runTask(svc.clearCache()).isSuccess());
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_TRUE(fs::is_empty(folder()));
  EXPECT_TRUE(svc.metadataEntries().empty());
  EXPECT_TRUE(storedMap().is_null());
  EXPECT_FALSE(Preferences::instance().containsKey("mine"));
  EXPECT_EQ(Preferences::instance().getString("unrecorded"), "keep");
  EXPECT_FALSE(runTask(svc.getCachedJson("j")).data());
  // Clearing also resets the counters. Had the hit on "unrecorded" and the miss on "absent" been
  // kept, the hit rate would now be 1/3.
  CacheStats stats = svc.getStats();
  EXPECT_EQ(stats.lastCleanup, WallTimes::now());
  // The one read above after clearing was a miss.
  EXPECT_EQ(stats.hitRate, 0.0);
  EXPECT_EQ(stats.missRate, 1.0);
}

TEST_F(CacheLayerTest, StatsBeforeAnyReadAndAfterHitsAndMisses) {
  TestCache& svc = make();
  // With no reads yet both rates are 0, not the result of dividing by zero.
  CacheStats none = svc.getStats();
  EXPECT_EQ(none.hitRate, 0.0);
  EXPECT_EQ(none.missRate, 0.0);
  ASSERT_TRUE(runTask(svc.setCachedFile("f", "h\xC3\xA9\xF0\x9F\x98\x80", std::nullopt)).isSuccess());
  EXPECT_EQ(svc.getMetadata("f")->sizeBytes, 4);  // UTF-16 code units: h, e-acute, a surrogate pair
  runTask(svc.getCachedFile("f"));
  runTask(svc.getCachedFile("g"));
  runTask(svc.getCachedFile("f"));
  CacheStats stats = svc.getStats();
  EXPECT_NEAR(stats.hitRate, 2.0 / 3.0, 1e-9);
  EXPECT_EQ(stats.entryCount, 1);
  EXPECT_EQ(stats.validEntries, 1);
}

TEST_F(CacheLayerTest, UnreadableStoredMetadataStartsEmpty) {
  // A record whose numbers are floats or beyond 64 bits is unreadable, never converted.
  const std::string times = R"("cachedAt":"2026-01-01T00:00:00.000","lastAccessedAt":"2026-01-01T00:00:00.000")";
  // Each text is planted as the stored map before a restart: text that is not JSON, a list, a
  // record without cachedAt, and numbers of the wrong type or range. 18446744073709551615 is an
  // integer, but it is 2^64 - 1 and so above the signed 64-bit maximum.
  for (const std::string& stored : {std::string("not json"), std::string("[1,2]"),
                                   std::string(R"({"k":{"lastAccessedAt":"2026-01-01T00:00:00.000"}})"),
                                   R"({"k":{)" + times + R"(,"ttl":1e300}})",
                                   R"({"k":{)" + times + R"(,"ttl":2.5}})",
                                   R"({"k":{)" + times + R"(,"ttl":18446744073709551615}})",
                                   R"({"k":{)" + times + R"(,"accessCount":1e300}})",
                                   R"({"k":{)" + times + R"(,"sizeBytes":-1e300}})",
                                   R"({"k":{)" + times + R"(,"sizeBytes":"12"}})"}) {
    SCOPED_TRACE(stored);
    TestCache& first = make();
    ASSERT_TRUE(first.cacheStore().setString("test_cache_cache_metadata", stored));
    cache.reset();
    TestCache& svc = make();
    EXPECT_TRUE(svc.metadataEntries().empty());
  }
}

TEST_F(CacheLayerTest, TheLargestStoredLifetimeNeverExpiresAnEntry) {
  TestCache& first = make();
  const std::string now = CacheTimes::toLocalIso(WallTimes::now());
  ASSERT_TRUE(first.cacheStore().setString(
      "test_cache_cache_metadata", R"({"k":{"cachedAt":")" + now + R"(","lastAccessedAt":")" + now +
                                       R"(","ttl":9223372036854775807,"accessCount":9223372036854775807}})"));
  cache.reset();
  TestCache& svc = make();
  ASSERT_TRUE(svc.getMetadata("k"));
  // The current time plus a lifetime of INT64_MAX does not fit in 64 bits, so the expiry check
  // must not wrap round to a date in the past.
  EXPECT_FALSE(svc.getMetadata("k")->isExpired());
  EXPECT_EQ(svc.getMetadata("k")->accessCount, INT64_MAX);
}

TEST_F(CacheLayerTest, FileEntriesRefuseEmptyContentAndWorkOnlyAfterInitialize) {
  TestCache before;
  auto early = runTask(before.setCachedFile("f", "x", std::nullopt));
  ASSERT_FALSE(early.isSuccess());
  EXPECT_EQ(early.error()->code(), "SERVICE_NOT_INITIALIZED");

  TestCache& svc = make();
  // Whitespace alone counts as empty, and the refusal leaves neither a file nor a record behind.
  auto blank = runTask(svc.setCachedFile("f", " \n\t ", std::nullopt));
  ASSERT_FALSE(blank.isSuccess());
  EXPECT_EQ(blank.error()->code(), "EMPTY_VALUE");
  EXPECT_TRUE(fs::is_empty(folder()));
  EXPECT_FALSE(svc.getMetadata("f"));
}

TEST_F(CacheLayerTest, ExpiredFileIsServedOnlyWhenAskedAndKeepsItsRecord) {
  TestCache& svc = make(CacheConfig{6h, 10, 1 << 20, 24h * 365});
  ASSERT_TRUE(runTask(svc.setCachedFile("f", "old", std::nullopt)).isSuccess());
  clock->advance(24h * 31);
  // Passing true serves the expired text and leaves the record alone. The plain read further down
  // refuses the text and removes the record, so the two reads cannot change places.
  EXPECT_EQ(runTask(svc.getCachedFile("f", true)).data(), "old");
  ASSERT_TRUE(svc.getMetadata("f"));
  EXPECT_TRUE(svc.getMetadata("f")->isExpired());
  EXPECT_FALSE(runTask(svc.getCachedFile("f")).data());
  EXPECT_FALSE(svc.getMetadata("f"));
}

TEST_F(CacheLayerTest, HostileFileNamesStayInsideTheFolderAndKeepTheirOwnEntries) {
  TestCache& svc = make();
  // These names would climb out of the folder, collide if the slash were simply replaced ("a/b"
  // and "a_b"), stop short at a NUL or be too long for a file name. The explicit length of 6 keeps
  // the NUL inside the string.
  const std::vector<std::string> names = {"../x",         "a/b", "a_b", ".", "..", std::string("nul\0id", 6),
                                          std::string(300, 'k'), "caf\xC3\xA9", "/etc/passwd", "x/../../y"};
  for (std::size_t i = 0; i < names.size(); ++i)
    ASSERT_TRUE(runTask(svc.setCachedFile(names[i], "content " + std::to_string(i), std::nullopt)).isSuccess())
        << i;
  std::size_t files = 0;
  // The search starts one level above the service's folder, so a file that escaped through "../x"
  // would be found too. Finding as many files as names shows that no two names share one.
  for (const auto& entry : fs::recursive_directory_iterator(UserDirs::cache())) {
    if (!entry.is_regular_file()) continue;
    const auto name = entry.path().filename().string();
    if (name.find("_preferences") != std::string::npos) continue;
    EXPECT_EQ(entry.path().parent_path(), fs::path(folder())) << entry.path();
    EXPECT_LE(name.size(), 64u);
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ++files;
  }
  EXPECT_EQ(files, names.size());
  EXPECT_FALSE(fs::exists(UserDirs::cache() + "/x"));
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(runTask(svc.getCachedFile(names[i])).data(), "content " + std::to_string(i)) << i;
  struct stat st {};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(CacheLayerTest, ALinkPlantedAsAnEntryIsNeitherReadNorWrittenThrough) {
  TestCache& svc = make();
  const std::string outside = tmp.file("outside.txt");
  ASSERT_TRUE(writeFileAtomic(outside, "secret elsewhere"));
  ASSERT_EQ(::symlink(outside.c_str(), svc.filePathFor("f").c_str()), 0);
  // Reading does not follow the link, and writing puts the entry in its place, so the outside file
  // keeps its text.
  EXPECT_FALSE(runTask(svc.getCachedFile("f")).data());
  ASSERT_TRUE(runTask(svc.setCachedFile("f", "mine", std::nullopt)).isSuccess());
  EXPECT_EQ(readFile(outside), "secret elsewhere");
  EXPECT_EQ(runTask(svc.getCachedFile("f")).data(), "mine");
}

TEST_F(CacheLayerTest, AFolderThatIsALinkOrAFileFailsToInitialize) {
  for (const std::string& kind : {std::string("link"), std::string("file")}) {
    SCOPED_TRACE(kind);
    fs::remove_all(folder());
    fs::create_directories(UserDirs::cache());
    if (kind == "link") {
      fs::create_directories(tmp.file("elsewhere"));
      fs::create_directory_symlink(tmp.file("elsewhere"), folder());
    } else {
      ASSERT_TRUE(writeFileAtomic(folder(), "x"));
    }
    // make() does not fit here, because initialize is expected to throw and runTask passes the
    // exception on.
    TestCache svc;
    try {
      runTask(svc.initialize(kListLike, "test_cache"));
      FAIL() << "initialize succeeded";
    } catch (const CacheException& e) {
      EXPECT_EQ(e.code(), "CACHE_DIR_INIT_FAILED");
      EXPECT_EQ(e.message(), "Failed to initialize cache directory");
    }
    EXPECT_FALSE(svc.isInitialized());
    // fs::remove deletes the link itself, not the directory it points to.
    fs::remove(folder());
  }
}

TEST_F(CacheLayerTest, PatchingCustomDataMergesAndPersists) {
  TestCache& svc = make();
  ASSERT_TRUE(runTask(svc.setCachedFile("f", "x", json{{"a", 1}, {"b", 2}})).isSuccess());
  // The merge works key by key: b goes from 2 to 3, c is added and a stays. Patching an unknown
  // key creates no record.
  runTask(svc.patchMetadataCustomData("f", json{{"b", 3}, {"c", 4}}));
  runTask(svc.patchMetadataCustomData("missing", json{{"z", 1}}));
  EXPECT_EQ(*svc.getMetadata("f")->customData, (json{{"a", 1}, {"b", 3}, {"c", 4}}));
  EXPECT_EQ(storedMap()["f"]["customData"], (json{{"a", 1}, {"b", 3}, {"c", 4}}));
  EXPECT_FALSE(svc.getMetadata("missing"));
}

}  // namespace nelvo
