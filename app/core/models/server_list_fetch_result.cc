/*
 * Fills the two outcomes of a server-list request, moving the list and the texts into the record
 * instead of copying them.
 */
#include "core/models/server_list_fetch_result.h"

namespace nelvo {

ServerListFetchResult ServerListFetchResult::updated(std::optional<std::string> etag, std::vector<VpnServer> servers,
                                                     std::optional<std::string> serversRevision) {
  ServerListFetchResult r;
  r.status = ServerListFetchStatus::updated;
  r.servers = std::move(servers);
  r.etag = std::move(etag);
  r.serversRevision = std::move(serversRevision);
  return r;
}

ServerListFetchResult ServerListFetchResult::notModified(std::optional<std::string> etag,
                                                         std::optional<std::string> serversRevision) {
  ServerListFetchResult r;
  // The status must be set here because the default is updated; the server list stays empty, which
  // says nothing about how many servers exist.
  r.status = ServerListFetchStatus::notModified;
  r.etag = std::move(etag);
  r.serversRevision = std::move(serversRevision);
  return r;
}

}  // namespace nelvo
