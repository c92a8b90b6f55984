#pragma once
// The two server request classes AuthService forwards to. The server list and
// configuration requests implement these and are installed at start.
#include <functional>
#include <optional>
#include <string>

#include "core/models/server_config_fetch_result.h"
#include "core/models/server_list_fetch_result.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

class ServerConfigFetching {
 public:
  virtual ~ServerConfigFetching() = default;
  virtual platform::Task<ServerConfigFetchResult> fetchServerConfig(std::string serverId,
                                                                    std::optional<std::string> alias,
                                                                    std::optional<std::string> source,
                                                                    std::optional<std::string> authMode,
                                                                    std::optional<std::string> ifNoneMatch,
                                                                    bool refreshCredentials) = 0;
};

class ServerListFetching {
 public:
  virtual ~ServerListFetching() = default;
  // `bearer`: the caller's account token, sent as "Authorization" when given.
  virtual platform::Task<ServerListFetchResult> fetchIfChanged(std::optional<std::string> bearer,
                                                               std::optional<std::string> ifNoneMatch,
                                                               std::optional<std::string> knownServersRevision,
                                                               std::function<void(std::string)> onConfigsRevision,
                                                               bool useConditional) = 0;
};

}  // namespace nelvo
