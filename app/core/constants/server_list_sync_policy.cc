/*
 * Judges a server list's age against the current clock and compares two lists by id, using a
 * joined text of each row's fields to decide whether a row changed.
 */
#include "core/constants/server_list_sync_policy.h"

#include <map>

#include "core/services/cache/config_cache_policy.h"

namespace nelvo {

bool ServerListSyncPolicy::isSoftStale(WallTime lastRefresh) { return WallTimes::now() - lastRefresh > kSoftStaleAfter; }

bool ServerListSyncPolicy::isHardExpired(WallTime lastRefresh) {
  return WallTimes::now() - lastRefresh > kHardExpiredAfter;
}

// Row order plays no part and null rows are skipped. Going from ids A and B to an altered B and C
// gives added C, removed A and changed B. The maps hold bare pointers, valid while the two lists
// live.
ServerListDiff ServerListSyncPolicy::computeDiff(const VpnServerRows& previous, const VpnServerRows& next) {
  auto index = [](const VpnServerRows& rows) {
    std::map<std::string, const VpnServer*> out;
    for (const auto& r : rows)
      if (r) out[r->id] = r.get();  // a later row of the same id wins
    return out;
  };
  const auto before = index(previous);
  const auto after = index(next);
  ServerListDiff diff;
  for (const auto& [id, row] : after) {
    auto it = before.find(id);
    if (it == before.end()) diff.added.insert(id);
    else if (serverDisplayFingerprint(*it->second) != serverDisplayFingerprint(*row)) diff.changed.insert(id);
  }
  for (const auto& [id, row] : before)
    if (!after.count(id)) diff.removed.insert(id);
  return diff;
}

// A missing audience or source reads the same as an empty one, so that difference alone is no
// change.
std::string ServerListSyncPolicy::serverDisplayFingerprint(const VpnServer& s) {
  // The catalogue row carries no tier: that part stays empty.
  return s.id + "|" + s.name + "|" + s.alias + "|" + s.country + "|" + s.type + "|" + (s.isActive ? "true" : "false") +
         "|" + s.audience.value_or("") + "|" + s.source.value_or("") + "|" + "" + "|" +
         ConfigCachePolicy::endpointFingerprint(s);
}

}  // namespace nelvo
