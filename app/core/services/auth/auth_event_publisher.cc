/*
 * Turns account and tunnel sign-in changes into state commits, some followed by a bus event. The
 * sync methods commit without an event; the publish methods commit first and announce afterwards,
 * so a subscriber that reads the store while handling the event finds the new state. Account and
 * tunnel have separate commits, so signing out of one does not commit the other.
 */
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
  state_.commitAccount(signedIn, userId, std::move(email), manageVpnProfiles);
}

void AuthEventPublisher::publishUserAuthenticated(std::optional<std::string> email,
                                                  std::optional<bool> manageVpnProfiles, std::string source,
                                                  std::int64_t userId) {
  state_.commitAccount(true, userId, std::move(email), manageVpnProfiles);
  bus_.publish(UserAuthenticatedEvent(userId, std::move(source)));
}

// Any scope other than tunnel is treated as an account sign-out.
void AuthEventPublisher::publishUserSignedOut(AuthSignOutScope scope, std::string source) {
  if (scope == AuthSignOutScope::tunnel) {
    state_.commitTunnel(false);
  } else {
    state_.commitAccount(false);
  }
  bus_.publish(UserSignedOutEvent(scope, std::move(source)));
}

// A username made only of spaces is committed as none instead of as blank text.
void AuthEventPublisher::syncTunnelFromSession(const AuthData& session) {
  state_.commitTunnel(true, session.user.id, session.accountId,
                                          trimmedOrNone(session.user.username));
}

void AuthEventPublisher::publishTunnelSessionEstablished(const AuthData& session, std::string source) {
  syncTunnelFromSession(session);
  // An empty token counts as no token. The event carries just this flag, not the token itself.
  bool hasConfigToken = session.configToken && !session.configToken->empty();
  bus_.publish(TunnelSessionEstablishedEvent(std::move(source), session.accountId, hasConfigToken));
}

void AuthEventPublisher::syncTunnelInactive() { state_.commitTunnel(false); }

void AuthEventPublisher::markHydrated() { state_.markHydrated(); }

}  // namespace nelvo
