#pragma once
// The answer of every session-lease call (start, usage report, end).
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/http/api_error.h"
#include "core/models/wall_time.h"

namespace nelvo {

struct NelvoSessionLease {
  std::int64_t id = 0;
  std::string leaseToken;
  std::optional<WallTime> expiresAt;

  static NelvoSessionLease fromJson(const nlohmann::json& object);
};

struct NelvoSessionActionResult {
  std::optional<NelvoSessionLease> session;
  std::optional<nlohmann::json> server;
  bool mustDisconnect = false;
  std::optional<std::string> disconnectReason;
  std::optional<std::string> errorCode;
  std::optional<std::string> message;
  int status = 0;
  std::optional<nlohmann::json> errorData;
  // Set by `failure`; errorCode and message are filled from it.
  std::optional<ApiError> error;
  // No answer, and the request cannot have reached the service (nothing was
  // sent, or no connection was ever opened): sending again is safe.
  bool neverReachedService = false;

  // An answer with a 2xx status; a body that is not an object arrives as {}.
  static NelvoSessionActionResult fromEnvelope(const nlohmann::json& envelope, int status);
  static NelvoSessionActionResult failure(std::optional<std::string> errorCode, int status,
                                          std::optional<std::string> message = std::nullopt,
                                          std::optional<nlohmann::json> errorData = std::nullopt);

  std::optional<std::int64_t> retryAfterSeconds() const;
  bool isSessionLimitReached() const;
};

}  // namespace nelvo
