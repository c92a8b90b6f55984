#pragma once
// When a server list is stale, and how two lists differ for display.
#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "core/models/wall_time.h"
#include "core/services/cache/server_list_store.h"

namespace nelvo {

struct ServerListDiff {
  std::set<std::string> added;
  std::set<std::string> removed;
  std::set<std::string> changed;
  bool isEmpty() const { return added.empty() && removed.empty() && changed.empty(); }
};

class ServerListSyncPolicy {
 public:
  static constexpr std::chrono::minutes kSoftStaleAfter{45};
  static constexpr std::chrono::hours kHardExpiredAfter{6};

  // Strictly more than 45 min (6 h) ago; a time in the future is neither.
  static bool isSoftStale(WallTime lastRefresh);
  static bool isHardExpired(WallTime lastRefresh);
  static ServerListDiff computeDiff(const VpnServerRows& previous, const VpnServerRows& next);
  static std::string serverDisplayFingerprint(const VpnServer& server);
};

}  // namespace nelvo
