/*
 * Exercises ConfigCachePreloader in virtual time, without a network or a real cache. ScriptedCache
 * supplies the four callbacks the preloader is built from, decides how each download ends, and
 * records start times, overlap and diagnostic lines. The tests cover two ways of running:
 * preloadConfigsWithProgress, which downloads in parallel batches with rests between them, and
 * preloadConfigs, which goes one server at a time. Since time moves only virtually, start times
 * can be compared exactly.
 */
#include "core/services/cache/config_cache_preload.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/delay.h"
#include "platform/async/run.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace std::chrono_literals;

namespace {

VpnServerRows rows(int count, const std::string& prefix = "srv-") {
  VpnServerRows out;
  for (int i = 1; i <= count; ++i) {
    VpnServer s;
    s.id = prefix + std::to_string(i);
    s.name = "Server " + std::to_string(i);
    out.push_back(std::make_shared<const VpnServer>(std::move(s)));
  }
  return out;
}

// The preloader's four operations, scripted: downloads take `downloadTime`
// of virtual time, and each start and end is recorded with its time.
struct ScriptedCache {
  bool ready = true;
  std::set<std::string> cached;
  std::set<std::string> missing;  // downloads that answer none
  std::set<std::string> failing;  // downloads that raise
  Millis downloadTime{1000};

  std::vector<std::pair<std::string, Millis>> starts;
  std::vector<bool> markFlags;
  std::vector<std::string> diagnostics;
  int inFlight = 0;
  int maxInFlight = 0;

  // Both coroutines are static and take their arguments by value, so the coroutine frame owns them
  // and does not depend on the lambda that started it.
  static Task<bool> answer(bool v) { co_return v; }
  static Task<std::optional<VpnConfig>> download(ScriptedCache* self, std::string id, bool mark) {
    self->starts.emplace_back(id, Clock::current().monotonicNow());
    self->markFlags.push_back(mark);
    // Counting up before the wait and down before any throw or answer keeps inFlight right for
    // failed downloads too.
    self->maxInFlight = std::max(self->maxInFlight, ++self->inFlight);
    co_await delay(self->downloadTime);
    --self->inFlight;
    if (self->failing.count(id)) throw std::runtime_error("refused " + id);
    if (self->missing.count(id)) co_return std::nullopt;
    VpnConfig config;
    co_return config;
  }

  // The lambdas hold "this" and look at the fields when called, so a test can still set ready,
  // cached, missing or failing after the fixture has built the preloader.
  ConfigCachePreloader::Operations ops() {
    ConfigCachePreloader::Operations o;
    o.canFetch = [this] { return answer(ready); };
    o.isCached = [this](std::string id) { return answer(cached.count(id) > 0); };
    o.download = [this](std::string id, bool mark) { return download(this, std::move(id), mark); };
    o.diagnostic = [this](const std::string& line) { diagnostics.push_back(line); };
    return o;
  }
  Millis startOf(const std::string& id) const {
    for (const auto& [i, t] : starts)
      if (i == id) return t;
    // ADD_FAILURE records the failure and carries on; FAIL cannot be used in a function that
    // returns a value.
    ADD_FAILURE() << "no download of " << id;
    return Millis(-1);
  }
  bool said(const std::string& part) const {
    for (const auto& l : diagnostics)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

class ConfigCachePreloadTest : public ::testing::Test {
 protected:
  // The order of these members matters: the preloader is built from cache.ops(), and t0 reads the
  // clock, so both sources must exist first and outlive their users.
  ScopedVirtualClock clock;
  ScriptedCache cache;
  ConfigCachePreloader preloader{cache.ops()};
  Millis t0 = clock->monotonicNow();
};

}  // namespace

TEST_F(ConfigCachePreloadTest, SevenServersRunInBatchesOfThreeTwentySecondsApartWithSevenProgressCalls) {
  std::vector<std::pair<int, int>> progress;
  PreloadResult result = runTask(preloader.preloadConfigsWithProgress(
      rows(7), [&progress](int done, int total) { progress.emplace_back(done, total); }));
  EXPECT_EQ(result.success, 7);
  EXPECT_EQ(cache.maxInFlight, 3);
  // Batch starts: all three at once, then 1 s of downloads and 20 s of rest.
  for (const char* id : {"srv-1", "srv-2", "srv-3"}) EXPECT_EQ(cache.startOf(id) - t0, 0ms) << id;
  for (const char* id : {"srv-4", "srv-5", "srv-6"}) EXPECT_EQ(cache.startOf(id) - t0, 21000ms) << id;
  // The second batch runs from 21 s to 22 s, and 20 s of rest puts srv-7 at 42 s. Its own download
  // then ends the run at 43 s.
  EXPECT_EQ(cache.startOf("srv-7") - t0, 42000ms);
  EXPECT_EQ(clock->monotonicNow() - t0, 43000ms) << "no wait after the last batch";
  ASSERT_EQ(progress.size(), 7u);
  // Progress is reported per server, not per batch, with the count rising from 1 to 7.
  for (std::size_t i = 0; i < progress.size(); ++i)
    EXPECT_EQ(progress[i], std::make_pair(static_cast<int>(i) + 1, 7));
  for (bool mark : cache.markFlags) EXPECT_FALSE(mark) << "a preload never marks a server";
  EXPECT_TRUE(cache.said("Starting enhanced preload of 7 server configs (max concurrent: 3)"));
  EXPECT_TRUE(cache.said("Enhanced preload completed: PreloadResult(success: 7, skipped: 0, errors: 0, rate: 100.0%)"));
}

TEST_F(ConfigCachePreloadTest, BatchedOutcomesCountCachedMissingFailingAndIdlessServers) {
  VpnServerRows servers = rows(4);
  servers.push_back(std::make_shared<const VpnServer>());  // no id
  cache.cached = {"srv-1"};
  cache.missing = {"srv-2"};
  cache.failing = {"srv-3"};
  PreloadResult result = runTask(preloader.preloadConfigsWithProgress(servers));
  // srv-4 is the success and srv-1 the skip. The errors are srv-2, which answers none, srv-3,
  // which throws, and the server without an id, and none of them stops the run.
  EXPECT_EQ(result.success, 1);
  EXPECT_EQ(result.skipped, 1);
  EXPECT_EQ(result.errors, 3);
  EXPECT_TRUE(cache.said("Failed to preload config for server: refused srv-3"));
  EXPECT_EQ(cache.starts.size(), 3u) << "neither the cached server nor the one without an id is fetched";
}

TEST_F(ConfigCachePreloadTest, ASerialRunWaitsHalfASecondOnlyBeforeDownloadsThatFollowASuccess) {
  // srv-1 and srv-2 cached, srv-3 first download (no wait), srv-4 waits.
  cache.cached = {"srv-1", "srv-2"};
  int downloaded = runTask(preloader.preloadConfigs(rows(4)));
  EXPECT_EQ(downloaded, 2);
  EXPECT_EQ(cache.startOf("srv-3") - t0, 0ms);
  // srv-3 downloads from 0 to 1000 ms and succeeds, so the 500 ms pause puts srv-4 at 1500 ms. The
  // two cached servers cost no time.
  EXPECT_EQ(cache.startOf("srv-4") - t0, 1500ms);
  EXPECT_TRUE(cache.said("Background preload completed: 2 downloaded, 2 skipped, 0 errors"));
}

TEST_F(ConfigCachePreloadTest, ASerialRunWhoseDownloadsAllAnswerNoneNeverWaits) {
  cache.missing = {"srv-1", "srv-2", "srv-3"};
  int downloaded = runTask(preloader.preloadConfigs(rows(3)));
  EXPECT_EQ(downloaded, 0);
  // A download that answers none is not a success, so the next one starts as soon as it ends.
  EXPECT_EQ(cache.startOf("srv-2") - t0, 1000ms);
  EXPECT_EQ(cache.startOf("srv-3") - t0, 2000ms);
  EXPECT_TRUE(cache.said("Background preload completed: 0 downloaded, 0 skipped, 3 errors"));
}

TEST_F(ConfigCachePreloadTest, NotReadyRunsFetchNothing) {
  cache.ready = false;
  PreloadResult result = runTask(preloader.preloadConfigsWithProgress(rows(3)));
  EXPECT_EQ(result.toString(), "PreloadResult(success: 0, skipped: 0, errors: 0, rate: 0.0%)");
  EXPECT_EQ(runTask(preloader.preloadConfigs(rows(3))), 0);
  EXPECT_TRUE(cache.starts.empty());
  EXPECT_TRUE(cache.said("Cannot preload configs: tunnel session not ready for config fetch"));
}

// The rate is success over the sum of the three counts, so skipped servers lower it: 1 of 3 gives
// 33.3%. Three zeros give 0.0% rather than a division by zero.
TEST(PreloadResultTest, TextFormAndRate) {
  struct Case {
    PreloadResult result;
    std::string text;
  } cases[] = {
      {{2, 1, 1}, "PreloadResult(success: 2, skipped: 1, errors: 1, rate: 50.0%)"},
      {{1, 2, 0}, "PreloadResult(success: 1, skipped: 2, errors: 0, rate: 33.3%)"},
      {{0, 0, 0}, "PreloadResult(success: 0, skipped: 0, errors: 0, rate: 0.0%)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result.toString(), c.text);
}

}  // namespace nelvo
