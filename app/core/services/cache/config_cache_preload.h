#pragma once
// Background downloads of server configurations into the configuration
// cache, spaced so that they never compete with the user's own traffic: a
// batched run (three at once, 20 s between batches) and a serial run (500 ms
// between downloads once one has arrived). Servers whose configuration is
// cached are skipped; a failed preload never marks a server unavailable.
#include <functional>
#include <optional>
#include <string>

#include "core/models/vpn_config.h"
#include "core/services/cache/server_list_store.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"

namespace nelvo {

enum class PreloadStatus { success, skipped, error };

struct PreloadResult {
  int success = 0;
  int skipped = 0;
  int errors = 0;

  double successRate() const;
  // "PreloadResult(success: 2, skipped: 1, errors: 1, rate: 50.0%)".
  std::string toString() const;
};

class ConfigCachePreloader {
 public:
  static constexpr int kMaxConcurrent = 3;
  static constexpr platform::Millis kBatchPause{20000};
  static constexpr platform::Millis kSerialPause{500};

  struct Operations {
    // Whether configurations may be fetched at all.
    std::function<platform::Task<bool>()> canFetch;
    // Whether a usable configuration of the server is cached.
    std::function<platform::Task<bool>(std::string serverId)> isCached;
    // Downloads and stores one configuration; none when nothing came.
    std::function<platform::Task<std::optional<VpnConfig>>(std::string serverId, bool markUnavailableOnFailure)>
        download;
    // Progress and failure diagnostics.
    std::function<void(const std::string&)> diagnostic;
  };
  using Progress = std::function<void(int completed, int total)>;

  explicit ConfigCachePreloader(Operations operations) : ops_(std::move(operations)) {}

  platform::Task<PreloadResult> preloadConfigsWithProgress(VpnServerRows servers, Progress onProgress = {});
  // The number of configurations downloaded.
  platform::Task<int> preloadConfigs(VpnServerRows servers);

  platform::Task<PreloadStatus> _preloadSingleConfig(VpnServerRow server);

 private:
  void say(const std::string& line) const;
  static platform::Task<void> runOne(ConfigCachePreloader* self, VpnServerRow server,
                                     std::function<void(PreloadStatus)> done);

  Operations ops_;
};

}  // namespace nelvo
