#pragma once
// The configuration text and credentials of one server for a connect: a
// catalogue server's text comes from the configuration cache and it gets no
// credentials; a partner server's configuration is asked of the service with
// the account's bearer, and the answer's user name and password are used for
// this connect only (the text is cached without them).
#include <string>

#include "core/models/server.h"
#include "core/models/server_config_fetch_result.h"
#include "core/models/vpn_config.h"
#include "platform/async/task.h"

namespace nelvo {

class AuthService;
class StandardizedConfigCacheService;

struct VpnConnectInputs {
  VpnConfig config;
  std::string serverConfig;
};

class VpnConnectConfigLoader {
 public:
  VpnConnectConfigLoader(StandardizedConfigCacheService& configCacheService, AuthService& authService)
      : configCacheService_(configCacheService), authService_(authService) {}

  // Fails with VpnException, connect::PartnerAccessDeniedException or
  // connect::PartnerCredentialsUnavailableException.
  platform::Task<VpnConnectInputs> loadForConnect(Server server, bool refreshPartnerCredentials = false);
  platform::Task<ServerConfigFetchResult> _fetchPartnerConfigForConnect(Server server, bool refreshCredentials);

  static constexpr const char* kPartnerCredentialsUnavailable =
      "Partner VPN credentials are temporarily unavailable. Please try again.";

 private:
  platform::Task<VpnConnectInputs> loadPartner(Server server, bool refreshCredentials);

  StandardizedConfigCacheService& configCacheService_;
  AuthService& authService_;
};

}  // namespace nelvo
