#pragma once
// Writes the sign-in state and then puts the matching event on the bus.
#include <cstdint>
#include <optional>
#include <string>

#include "core/events/app_events.h"
#include "core/services/auth/auth_data.h"

namespace nelvo {

class AppEventBus;
class AuthStateStore;

class AuthEventPublisher {
 public:
  AuthEventPublisher(AppEventBus& bus, AuthStateStore& state) : bus_(bus), state_(state) {}

  void syncAccountFromStorage(bool signedIn, std::optional<bool> manageVpnProfiles = std::nullopt,
                              std::optional<std::string> email = std::nullopt,
                              std::optional<std::int64_t> userId = std::nullopt);
  void publishUserAuthenticated(std::optional<std::string> email, std::optional<bool> manageVpnProfiles,
                                std::string source, std::int64_t userId);
  void publishUserSignedOut(AuthSignOutScope scope, std::string source);
  void publishTunnelSessionEstablished(const AuthData& session, std::string source);
  void syncTunnelFromSession(const AuthData& session);
  void syncTunnelInactive();
  // The stored sign-in state has been read.
  void markHydrated();

 private:
  AppEventBus& bus_;
  AuthStateStore& state_;
};

}  // namespace nelvo
