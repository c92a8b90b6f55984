#pragma once
// Which server may be chosen or kept: the automatic pick, the row a connect
// may use for the current selection, and when a running tunnel's server stays
// selected although the list no longer offers it. No state.
#include <optional>
#include <set>
#include <string>

#include "core/services/cache/server_list_store.h"

namespace nelvo {

class ServerSelectionGuard {
 public:
  // The first active server not excluded, else the first not excluded.
  static VpnServerRow pickAutoSelectServer(const VpnServerRows& servers,
                                           const std::set<std::string>& excludedIds = {});
  // The list's current row of the selection (else the selection itself) when
  // it is listed and not demoted; none otherwise.
  static VpnServerRow resolveConnectEligibleServer(const VpnServerRows& servers,
                                                   const std::set<std::string>& demotedIds,
                                                   const VpnServerRow& selection);
  static bool isServerInDisplayFleet(const VpnServerRows& servers, const VpnServerRow& server);
  static bool shouldPreserveLiveSessionSelection(const std::optional<std::string>& connectedServerId,
                                                 bool liveSessionActive, const VpnServerRow& selection);
};

}  // namespace nelvo
