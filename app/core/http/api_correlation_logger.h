#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace nelvo {

// Logs VPN authentication answers that should not happen, with the service's
// correlation id so that support can find the request. A failure is named by
// its reason ("invalidCredentials", "profileNotReady", ...); none = no failure.
class ApiCorrelationLogger {
 public:
  static std::optional<std::string> extractCorrelationId(const nlohmann::json& json);
  static bool isExpectedVpnAuthFailure(const std::optional<std::string>& failureReason);
  static void logUnexpectedVpnAuth(const std::optional<std::string>& correlationId,
                                   const std::optional<std::string>& failureReason, int status);
};

}  // namespace nelvo
