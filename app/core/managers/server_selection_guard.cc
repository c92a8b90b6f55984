/*
 * Compares server rows by id and holds no state, so the caller passes in the list, the excluded or
 * demoted ids and the session facts on each call. Null rows in a list are skipped, and a null
 * result means that no server qualifies.
 */
#include "core/managers/server_selection_guard.h"

#include "core/utils/text_utils.h"

namespace nelvo {

VpnServerRow ServerSelectionGuard::pickAutoSelectServer(const VpnServerRows& servers,
                                                        const std::set<std::string>& excludedIds) {
  VpnServerRow firstCandidate;
  for (const VpnServerRow& server : servers) {
    if (!server || excludedIds.count(server->id)) continue;
    // An active row ends the scan, while an inactive one is only remembered: for inactive A and
    // active B the result is B, or A when B is excluded.
    if (server->isActive) return server;
    if (!firstCandidate) firstCandidate = server;
  }
  return firstCandidate;
}

bool ServerSelectionGuard::isServerInDisplayFleet(const VpnServerRows& servers, const VpnServerRow& server) {
  if (!server) return false;
  for (const VpnServerRow& row : servers)
    if (row && row->id == server->id) return true;
  return false;
}

VpnServerRow ServerSelectionGuard::resolveConnectEligibleServer(const VpnServerRows& servers,
                                                                const std::set<std::string>& demotedIds,
                                                                const VpnServerRow& selection) {
  if (!selection || servers.empty()) return nullptr;
  VpnServerRows candidates;
  for (const VpnServerRow& row : servers)
    if (row && row->id == selection->id) {
      candidates.push_back(row);
      break;
    }
  // Both candidates carry the same id, so a selection missing from the list fails the fleet check
  // below and the result is null.
  candidates.push_back(selection);
  for (const VpnServerRow& candidate : candidates) {
    // The id is trimmed before the lookup, so the set has to hold trimmed ids.
    if (demotedIds.count(text::trim(candidate->id))) continue;
    if (isServerInDisplayFleet(servers, candidate)) return candidate;
  }
  return nullptr;
}

bool ServerSelectionGuard::shouldPreserveLiveSessionSelection(const std::optional<std::string>& connectedServerId,
                                                              bool liveSessionActive, const VpnServerRow& selection) {
  if (!liveSessionActive || !selection) return false;
  const std::string connected = connectedServerId ? text::trim(*connectedServerId) : std::string();
  // A blank connected id counts as unknown, and a live session then keeps whatever is selected.
  if (!connected.empty()) return selection->id == connected;
  return true;
}

}  // namespace nelvo
