/*
 * Walks a list of servers and downloads the configurations that are not cached yet, reaching the
 * cache and the network through the functions in ops_. Both runs first ask canFetch and give up
 * with a zero result if it says no or fails. The batched run spawns a few downloads together,
 * waits for the whole batch and then pauses; the serial run awaits one server at a time. Failures
 * are counted and reported as diagnostics, and the run moves on to the next server.
 */
#include "core/services/cache/config_cache_preload.h"

#include <cstdio>
#include <memory>

#include "core/models/vpn_server_id.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"
#include "platform/async/completer.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"

namespace nelvo {

namespace {
constexpr const char* kNotReady = "Cannot preload configs: tunnel session not ready for config fetch";
}

double PreloadResult::successRate() const {
  const int total = success + skipped + errors;
  return total < 1 ? 0.0 : static_cast<double>(success) / total;
}

std::string PreloadResult::toString() const {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f", successRate() * 100);
  return "PreloadResult(success: " + std::to_string(success) + ", skipped: " + std::to_string(skipped) +
         ", errors: " + std::to_string(errors) + ", rate: " + rate + "%)";
}

void ConfigCachePreloader::say(const std::string& line) const {
  // The diagnostic function is optional, and calling an empty std::function would throw.
  if (ops_.diagnostic) ops_.diagnostic(line);
}

// Turns exceptions from the two operations into a status, because a batch ends only when each of
// its downloads has reported one. A null row, an id that cannot be resolved and a download that
// brings nothing all count as errors.
platform::Task<PreloadStatus> ConfigCachePreloader::_preloadSingleConfig(VpnServerRow server) {
  const std::string id = server ? VpnServerId::resolveFromDynamic(*server) : std::string();
  if (id.empty()) co_return PreloadStatus::error;
  platform::Attempt<bool> cached = co_await platform::attempt(ops_.isCached(id));
  if (!cached) {
    say("Failed to preload config for server: " + errorText(cached.error()));
    co_return PreloadStatus::error;
  }
  if (cached.value()) co_return PreloadStatus::skipped;
  platform::Attempt<std::optional<VpnConfig>> got = co_await platform::attempt(ops_.download(id, false));
  if (!got) {
    say("Failed to preload config for server: " + errorText(got.error()));
    co_return PreloadStatus::error;
  }
  co_return got.value() ? PreloadStatus::success : PreloadStatus::error;
}

// Takes the row and the callback by value so that the coroutine owns them after the loop that
// spawned it has moved on. The preloader is held by plain pointer and must outlive the run.
platform::Task<void> ConfigCachePreloader::runOne(ConfigCachePreloader* self, VpnServerRow server,
                                                  std::function<void(PreloadStatus)> done) {
  PreloadStatus status = co_await self->_preloadSingleConfig(std::move(server));
  done(status);
}

platform::Task<PreloadResult> ConfigCachePreloader::preloadConfigsWithProgress(VpnServerRows servers,
                                                                               Progress onProgress) {
  platform::Attempt<bool> ready = co_await platform::attempt(ops_.canFetch());
  if (!ready || !ready.value()) {
    say(kNotReady);
    co_return PreloadResult{};
  }
  const int total = static_cast<int>(servers.size());
  say("Starting enhanced preload of " + std::to_string(total) + " server configs (max concurrent: " +
      std::to_string(kMaxConcurrent) + ")");
  // Shared with the downloads of a batch, which report as each one ends.
  struct Counters {
    PreloadResult result;
    int completed = 0;
  };
  // The counts span all batches, so progress runs from 1 to total. They are plain integers without
  // a lock, which requires that the callbacks never run in parallel.
  auto counters = std::make_shared<Counters>();
  // With 7 servers and 3 at once, the ranges are 0 to 3, 3 to 6 and 6 to 7, the end being
  // exclusive, with a pause after the first two.
  for (std::size_t start = 0; start < servers.size(); start += kMaxConcurrent) {
    const std::size_t end = std::min(servers.size(), start + kMaxConcurrent);
    // Set to the full batch size before anything is spawned; counting up while spawning could let
    // an early finisher reach zero and end the batch too soon.
    auto pending = std::make_shared<int>(static_cast<int>(end - start));
    auto batchDone = std::make_shared<platform::Completer<bool>>();
    for (std::size_t i = start; i < end; ++i) {
      auto finished = [counters, pending, batchDone, onProgress, total](PreloadStatus status) {
        switch (status) {
          case PreloadStatus::success: ++counters->result.success; break;
          case PreloadStatus::skipped: ++counters->result.skipped; break;
          case PreloadStatus::error: ++counters->result.errors; break;
        }
        ++counters->completed;
        // Progress is reported before the batch can complete, so the last report comes before the
        // run returns its result.
        if (onProgress) onProgress(counters->completed, total);
        if (--*pending == 0) batchDone->complete(true);
      };
      platform::spawn(runOne(this, servers[i], std::move(finished)));
    }
    co_await batchDone->wait();
    if (end < servers.size()) co_await platform::delay(kBatchPause);
  }
  say("Enhanced preload completed: " + counters->result.toString());
  co_return counters->result;
}

// The list is a by-value parameter, so the rows referenced in the loop stay valid across each
// suspension.
platform::Task<int> ConfigCachePreloader::preloadConfigs(VpnServerRows servers) {
  platform::Attempt<bool> ready = co_await platform::attempt(ops_.canFetch());
  if (!ready || !ready.value()) {
    say(kNotReady);
    co_return 0;
  }
  say("Starting background preload of " + std::to_string(servers.size()) + " server configs");
  int downloaded = 0, skipped = 0, errors = 0;
  for (const VpnServerRow& server : servers) {
    const std::string id = server ? VpnServerId::resolveFromDynamic(*server) : std::string();
    if (id.empty()) {
      ++errors;
      continue;
    }
    platform::Attempt<bool> cached = co_await platform::attempt(ops_.isCached(id));
    if (!cached) {
      say("Failed to preload config for server: " + errorText(cached.error()));
      ++errors;
      continue;
    }
    if (cached.value()) {
      ++skipped;
      continue;
    }
    // The pause follows the cache check and starts with the first success. For a cached server, a
    // failed one, a downloaded one and another uncached one, only the fourth waits.
    if (downloaded > 0) co_await platform::delay(kSerialPause);
    platform::Attempt<std::optional<VpnConfig>> got = co_await platform::attempt(ops_.download(id, false));
    if (!got) {
      say("Failed to preload config for server: " + errorText(got.error()));
      ++errors;
    } else if (got.value()) {
      ++downloaded;
    } else {
      ++errors;
    }
  }
  say("Background preload completed: " + std::to_string(downloaded) + " downloaded, " + std::to_string(skipped) +
      " skipped, " + std::to_string(errors) + " errors");
  co_return downloaded;
}

}  // namespace nelvo
