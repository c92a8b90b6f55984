#include "core/services/auth/auth_event_publisher.h"

#include "core/events/app_event_bus.h"
#include "platform/io/json_read.h"
#include "core/services/auth/auth_state_store.h"

namespace nelvo {
namespace {

std::optional<std::string> trimmedOrNone(const std::string& text) {
  std::string t = ModelJson::trim(text);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

void AuthEventPublisher::syncAccountFromStorage(bool signedIn, std::optional<bool> manageVpnProfiles,
                                                std::optional<std::string> email, std::optional<std::int64_t> userId) {
  AuthStateStore::instance().commitAccount(signedIn, userId, std::move(email), manageVpnProfiles);
}

void AuthEventPublisher::publishUserAuthenticated(std::optional<std::string> email,
                                                  std::optional<bool> manageVpnProfiles, std::string source,
                                                  std::int64_t userId) {
  AuthStateStore::instance().commitAccount(true, userId, std::move(email), manageVpnProfiles);
  AppEventBus::instance().publish(UserAuthenticatedEvent(userId, std::move(source)));
}

void AuthEventPublisher::publishUserSignedOut(AuthSignOutScope scope, std::string source) {
  if (scope == AuthSignOutScope::tunnel) {
    AuthStateStore::instance().commitTunnel(false);
  } else {
    AuthStateStore::instance().commitAccount(false);
  }
  AppEventBus::instance().publish(UserSignedOutEvent(scope, std::move(source)));
}

void AuthEventPublisher::syncTunnelFromSession(const AuthData& session) {
  AuthStateStore::instance().commitTunnel(true, session.user.id, session.accountId,
                                          trimmedOrNone(session.user.username));
}

void AuthEventPublisher::publishTunnelSessionEstablished(const AuthData& session, std::string source) {
  syncTunnelFromSession(session);
  bool hasConfigToken = session.configToken && !session.configToken->empty();
  AppEventBus::instance().publish(TunnelSessionEstablishedEvent(std::move(source), session.accountId, hasConfigToken));
}

void AuthEventPublisher::syncTunnelInactive() { AuthStateStore::instance().commitTunnel(false); }

}  // namespace nelvo
