#pragma once
// Holds the tunnel session: authenticates VPN credentials (POST "/vpn/auth"),
// keeps the record in memory and in the credential store, reloads it at
// start, judges whether it is still valid and still the signed-in account's,
// and clears it. Also the entry through which the caches ask for server
// configurations and the server list.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/models/server_config_fetch_result.h"
#include "core/models/server_list_fetch_result.h"
#include "core/models/wall_time.h"
#include "core/services/account/owner_session_account.h"
#include "core/services/auth/auth_data.h"
#include "core/services/auth/auth_server_fetchers.h"
#include "core/services/auth/sanctum_session_exchange.h"
#include "core/services/auth/tunnel_session_monitor.h"
#include "core/services/auth/tunnel_session_storage.h"
#include "platform/async/task.h"

namespace nelvo {

class AuthEventPublisher;
class SecureCredentialStore;

class AuthService {
 public:
  // Wiring done at start by the subsystems that provide these.
  void setTunnelSessionMonitor(std::shared_ptr<TunnelSessionMonitor> monitor) { monitor_ = std::move(monitor); }
  void setServerFetchers(std::shared_ptr<ServerConfigFetching> config, std::shared_ptr<ServerListFetching> list);

  platform::Task<void> initialize();
  // Arms the expiry monitoring of the tunnel session (the entry gate does
  // so before it routes a signed-in user).
  void scheduleMonitoring();
  platform::Task<AuthResult> authenticate(std::string username, std::string password);
  bool isAuthenticated() const;
  std::optional<AuthData> getSessionData();
  std::optional<WallTime> tunnelSessionExpiresAt() const;
  platform::Task<bool> hasValidTunnelSessionForOps();
  platform::Task<bool> hasValidOwnerTunnelSession();
  platform::Task<bool> invalidateStaleOwnerTunnelSession();
  void clearTunnelSession(TunnelSessionClearReason reason = TunnelSessionClearReason::manual);
  platform::Task<void> logout();
  // Takes a session from the account's session exchange: stored first (one
  // write with the account id and user name it names; a store failure
  // reaches the caller), then held and announced.
  platform::Task<void> commitSanctumSession(AuthData data);
  platform::Task<AuthResult> exchangeSanctumSession(nlohmann::json clientInfo, std::optional<std::int64_t> profileId,
                                                    std::string bearer, bool takeover = false);

  platform::Task<ServerConfigFetchResult> fetchServerConfig(std::string serverId,
                                                            std::optional<std::string> alias = std::nullopt,
                                                            std::optional<std::string> source = std::nullopt,
                                                            std::optional<std::string> authMode = std::nullopt,
                                                            std::optional<std::string> ifNoneMatch = std::nullopt,
                                                            bool refreshCredentials = false);
  bool canFetchServerConfig() const { return true; }
  platform::Task<ServerListFetchResult> fetchServerListIfChanged(std::optional<std::string> ifNoneMatch,
                                                                 std::optional<std::string> knownServersRevision,
                                                                 bool useConditional);
  platform::Task<ServerListFetchResult> fetchAnonymousServerListIfChanged(
      std::optional<std::string> ifNoneMatch, std::optional<std::string> knownServersRevision, bool useConditional);

  // The session held in memory (no validity check, no side effects).
  const std::optional<AuthData>& currentSession() const { return session_; }
  const std::string& instanceId() const { return instanceId_; }
  const std::optional<std::string>& lastConfigsRevision() const { return lastConfigsRevision_; }
  const std::string& apiBaseUrl() const { return baseUrl_; }
  SecureCredentialStore& credentialStore() { return credentials_; }
  AuthEventPublisher& events() { return events_; }

 private:
  // `account` yields the account whose bearer a list fetch "with account" carries.
  AuthService(AuthEventPublisher& events, SecureCredentialStore& credentials, platform::Preferences& preferences,
              OwnerSessionAccountSource account);
  friend struct std::default_delete<AuthService>;
  friend class AppServices;
  ~AuthService() = default;

  static platform::Task<AuthResult> runAuthenticate(AuthService* self, std::string username, std::string password);
  static platform::Task<void> storeVpnCredentials(SecureCredentialStore& store, nlohmann::json data, AuthData record,
                                                  std::string username, std::string password);
  platform::Task<void> loadSession();
  static platform::Task<ServerListFetchResult> runListFetch(AuthService* self, std::optional<std::string> ifNoneMatch,
                                                            std::optional<std::string> knownServersRevision,
                                                            bool useConditional, bool withAccount);
  void cancelMonitoring();

  AuthEventPublisher& events_;
  SecureCredentialStore& credentials_;
  TunnelSessionStorage storage_;
  std::string instanceId_;
  std::string baseUrl_;
  std::unique_ptr<SanctumSessionExchange> sanctumExchange_;
  std::shared_ptr<ServerConfigFetching> configFetcher_;
  std::shared_ptr<ServerListFetching> serverListFetcher_;
  OwnerSessionAccountSource account_;
  std::shared_ptr<TunnelSessionMonitor> monitor_;
  std::optional<AuthData> session_;
  bool fresh_ = false;
  std::optional<std::string> lastConfigsRevision_;
  // Expires with the service: a fetch that outlives it records nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nelvo
