#pragma once
// Conditional GET of the server catalogue ("/vpn/servers") and its reading
// into VpnServer rows.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/http/nelvo_api.h"
#include "core/models/server_list_fetch_result.h"
#include "core/services/auth/auth_server_fetchers.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

class AuthServerListFetcher : public ServerListFetching {
 public:
  // `baseUrl` ends in "/api/v1" (trailing slashes are removed).
  explicit AuthServerListFetcher(std::string baseUrl, std::shared_ptr<platform::HttpClient> http = nullptr);

  // Raises on a network error, a body that is not a JSON object, a server
  // entry that cannot be read, "success" not true, and any status other than
  // 200 and 304.
  platform::Task<ServerListFetchResult> fetchIfChanged(std::optional<std::string> bearer,
                                                       std::optional<std::string> ifNoneMatch,
                                                       std::optional<std::string> knownServersRevision,
                                                       std::function<void(std::string)> onConfigsRevision,
                                                       bool useConditional) override;

  // What a 200 answer's body holds: its rows and their revision.
  struct ServerListBody {
    std::vector<VpnServer> servers;
    std::optional<std::string> serversRevision;
  };

  // Reads a 200 answer's body, raising as fetchIfChanged does. Hands the
  // configs revision to `onConfigsRevision` (when set) once "success" is known.
  static ServerListBody _readBody(std::string_view text,
                                  const std::function<void(std::string)>& onConfigsRevision = nullptr);

  // Exposed for the catalogue benchmark and tests.
  static std::vector<VpnServer> _parseServers(const nlohmann::json& data);
  static std::optional<std::string> _extractServersRevision(const nlohmann::json& body);
  static std::optional<std::string> _extractConfigsRevision(const nlohmann::json& body);
  static std::optional<std::string> _extractServersRevisionFromHeaders(const platform::HttpResponse& response);

 private:
  static platform::Task<ServerListFetchResult> run(NelvoApi api, ApiCall call,
                                                   std::optional<std::string> ifNoneMatch,
                                                   std::optional<std::string> knownServersRevision,
                                                   std::function<void(std::string)> onConfigsRevision);

  NelvoApi api_;
};

}  // namespace nelvo
