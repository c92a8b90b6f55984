#pragma once
// Trades an account or owner bearer for a tunnel session (POST "/vpn/session").
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/services/auth/auth_data.h"
#include "platform/async/task.h"

namespace nelvo {

class AuthService;

class SanctumSessionExchange {
 public:
  explicit SanctumSessionExchange(AuthService& service) : service_(service) {}
  // Never fails: every failure comes back in the result.
  platform::Task<AuthResult> exchange(nlohmann::json clientInfo, std::optional<std::int64_t> profileId,
                                      std::string bearer, bool takeover);

 private:
  static platform::Task<AuthResult> run(AuthService* service, nlohmann::json clientInfo,
                                        std::optional<std::int64_t> profileId, std::string bearer, bool takeover);
  AuthService& service_;
};

}  // namespace nelvo
