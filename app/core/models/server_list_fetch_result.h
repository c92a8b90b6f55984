/*
 * Holds the answer to a server-list request: either a fresh list or word that the known one still
 * holds, each with an optional etag and revision.
 */
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/models/vpn_server.h"

namespace nelvo {

enum class ServerListFetchStatus { updated, notModified };

// The outcome of one server-list request.
struct ServerListFetchResult {
  ServerListFetchStatus status = ServerListFetchStatus::updated;
  // Meaningful only when status is updated; check the status before replacing a stored list with
  // this one.
  std::vector<VpnServer> servers;
  std::optional<std::string> etag;
  std::optional<std::string> serversRevision;

  static ServerListFetchResult updated(std::optional<std::string> etag, std::vector<VpnServer> servers,
                                       std::optional<std::string> serversRevision = std::nullopt);
  static ServerListFetchResult notModified(std::optional<std::string> etag,
                                           std::optional<std::string> serversRevision = std::nullopt);
};

}  // namespace nelvo
