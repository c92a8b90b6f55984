#pragma once
// GET of one server's OpenVPN configuration: the public path, or for partner
// servers the account-scoped path with retries on rate limits and server
// errors. Every HTTP status becomes a ServerConfigFetchResult; only network
// errors and an empty server id raise.
#include <memory>
#include <optional>
#include <string>

#include "core/http/nelvo_api.h"
#include "core/models/server_config_fetch_result.h"
#include "core/services/account/owner_session_account.h"
#include "core/services/auth/auth_server_fetchers.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

class AuthServerConfigFetcher : public ServerConfigFetching {
 public:
  // `baseUrl` ends in "/api/v1" (trailing slashes are removed). The account
  // bearer of partner requests comes from the account `account` yields.
  AuthServerConfigFetcher(std::string baseUrl, OwnerSessionAccountSource account,
                          std::shared_ptr<platform::HttpClient> http = nullptr);

  platform::Task<ServerConfigFetchResult> fetchServerConfig(std::string serverId, std::optional<std::string> alias,
                                                            std::optional<std::string> source,
                                                            std::optional<std::string> authMode,
                                                            std::optional<std::string> ifNoneMatch,
                                                            bool refreshCredentials) override;

  // Partner rows: an authentication mode of "user_pass", a partner source, or
  // an alias of a partner catalogue.
  static bool isPartnerRow(const std::optional<std::string>& alias, const std::optional<std::string>& source,
                           const std::optional<std::string>& authMode);

  static ServerConfigFetchResult _parseNelvoConfigResponse(const platform::HttpResponse& response, bool partner,
                                                           std::optional<std::string> ifNoneMatch);
  static std::optional<long long> _parseRetryAfterSeconds(const platform::HttpResponse& response);

 private:
  static platform::Task<ServerConfigFetchResult> _fetchNelvoPublicConfig(NelvoApi api, ApiCall call,
                                                                         std::optional<std::string> ifNoneMatch);
  static platform::Task<ServerConfigFetchResult> _fetchNelvoPartnerConfig(NelvoApi api, ApiCall call,
                                                                          std::optional<std::string> ifNoneMatch,
                                                                          std::shared_ptr<OwnerSessionAccount> account);
  static platform::Task<platform::HttpResponse> _getConfigWithRetry(NelvoApi api, ApiCall call);
  static platform::Task<std::optional<std::string>> _resolveSanctumBearer(std::shared_ptr<OwnerSessionAccount> account);

  NelvoApi api_;
  OwnerSessionAccountSource account_;
};

}  // namespace nelvo
