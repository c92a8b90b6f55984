#include "core/services/vpn/vpn_connect_config_loader.h"

#include "core/exceptions/vpn_exception.h"
#include "core/models/vpn_exceptions.h"
#include "core/services/auth/auth_service.h"
#include "core/services/openvpn/vpn_connect_credential_resolver.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"

namespace nelvo {

namespace {

constexpr const char* kVpnConnectConfigLoaderCategory = "vpn";

bool missingText(const std::optional<std::string>& text) { return !text || text->empty(); }

VpnConfig configFor(const Server& server, std::string username, std::string password, std::string text) {
  VpnConfig config;
  config.name = server.name;
  config.username = std::move(username);
  config.password = std::move(password);
  config.config = std::move(text);
  config.serverId = server.id;
  config.serverAlias = server.alias;
  config.countryName = server.country;
  return config;
}

}  // namespace

platform::Task<VpnConnectInputs> VpnConnectConfigLoader::loadForConnect(Server server,
                                                                        bool refreshPartnerCredentials) {
  if (server.isPartner()) {
    VpnConnectInputs partner = co_await loadPartner(server, refreshPartnerCredentials);
    co_return partner;
  }
  std::optional<std::string> text = co_await configCacheService_.getServerConfigForConnect(server.id, false);
  if (missingText(text)) {
    AppLogger::warning("OpenVPN config missing for server " + server.id, kVpnConnectConfigLoaderCategory);
    throw VpnException("Failed to get server configuration for " + server.name);
  }
  auto [username, password] =
      VpnConnectCredentialResolver::resolve(std::nullopt, std::nullopt, std::nullopt, server.alias, server.source);
  VpnConnectInputs inputs{configFor(server, username, password, *text), *text};
  co_return inputs;
}

platform::Task<ServerConfigFetchResult> VpnConnectConfigLoader::_fetchPartnerConfigForConnect(
    Server server, bool refreshCredentials) {
  AppLogger::vpn("Partner config: authenticated fetch for connect (serverId=" + server.id +
                 " refreshCredentials=" + (refreshCredentials ? "true" : "false") + ")");
  std::optional<std::string> source =
      server.source ? server.source.toOptional() : std::optional<std::string>("partner");
  std::optional<std::string> mode = std::string("user_pass");
  std::optional<std::string> alias = server.alias;
  ServerConfigFetchResult result = co_await authService_.fetchServerConfig(
      server.id, std::move(alias), std::move(source), std::move(mode), std::nullopt, refreshCredentials);
  co_return result;
}

platform::Task<VpnConnectInputs> VpnConnectConfigLoader::loadPartner(Server server, bool refreshCredentials) {
  ServerConfigFetchResult r = co_await _fetchPartnerConfigForConnect(server, refreshCredentials);
  const std::string code = r.errorCode.value_or("");
  if (r.isPartnerAccessDenied()) throw connect::PartnerAccessDeniedException(server.id);
  if (code == "sign_in_required") throw VpnException("Sign in required");
  if (code == "partner_access_denied") throw connect::PartnerAccessDeniedException(server.id);
  if (code == "config_unavailable" || (r.statusCode >= 400 && missingText(r.ovpn) && !r.hasPartnerUserPass() &&
                                       code != "partner_credentials_unavailable")) {
    AppLogger::warning("Partner OpenVPN config unavailable for server " + server.id +
                           " (status=" + std::to_string(r.statusCode) + " code=" + code + ")",
                       kVpnConnectConfigLoaderCategory);
    throw VpnException("This server is temporarily unavailable. Please choose another.");
  }
  if (code == "partner_credentials_unavailable" || (r.isSuccess() && !r.hasPartnerUserPass()))
    throw connect::PartnerCredentialsUnavailableException(missingText(r.message) ? kPartnerCredentialsUnavailable
                                                                           : *r.message);
  if (missingText(r.ovpn)) {
    AppLogger::warning("Partner OpenVPN config missing for server " + server.id, kVpnConnectConfigLoaderCategory);
    throw VpnException("Failed to get server configuration for " + server.name);
  }
  // The cached copy never holds the server's credentials.
  VpnConfig withoutCredentials = configFor(server, "", "", *r.ovpn);
  platform::Task<void> write = configCacheService_.cacheConfig(server.id, std::move(withoutCredentials), r.etag);
  auto cached = co_await platform::attempt(std::move(write));
  if (!cached) AppLogger::warning("Partner ovpn cache write failed (non-fatal): " + errorText(cached.error()), kVpnConnectConfigLoaderCategory);
  const std::optional<std::string> mode = r.authMode ? *r.authMode : std::string("user_pass");
  auto [username, password] =
      VpnConnectCredentialResolver::resolve(mode, r.password, r.username, server.alias, server.source);
  if (username.empty() || password.empty())
    throw connect::PartnerCredentialsUnavailableException(kPartnerCredentialsUnavailable);
  VpnConnectInputs inputs{configFor(server, username, password, *r.ovpn), *r.ovpn};
  co_return inputs;
}

}  // namespace nelvo
