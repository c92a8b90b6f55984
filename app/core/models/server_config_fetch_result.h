/*
 * Carries the result of a configuration request as one flat record that is filled by three
 * factories: a new configuration, a failure or an unchanged answer. Fields that an outcome does
 * not use keep their defaults, so callers ask the predicates first and read the optional fields
 * afterwards.
 */
#pragma once
#include <optional>
#include <string>

#include "core/http/api_error.h"

namespace nelvo {

// The outcome of one per-server configuration request.
struct ServerConfigFetchResult {
  bool isNotModified = false;
  std::optional<std::string> ovpn;
  std::optional<std::string> etag;
  // Stays 0 in a record that no factory filled; such a record is not a success either.
  int statusCode = 0;
  std::optional<std::string> message;
  std::optional<std::string> errorCode;
  std::optional<std::string> authMode;
  std::optional<std::string> username;
  std::optional<std::string> password;
  // Why it failed; statusCode, message and errorCode are filled from it.
  std::optional<ApiError> error;

  // The password comes before the username, and both have the same type, so swapped arguments
  // compile without complaint.
  static ServerConfigFetchResult ok(std::string ovpn, std::optional<std::string> authMode = std::nullopt,
                                    std::optional<std::string> etag = std::nullopt,
                                    std::optional<std::string> password = std::nullopt,
                                    std::optional<std::string> username = std::nullopt);
  static ServerConfigFetchResult failure(int statusCode, std::optional<std::string> message,
                                         std::optional<std::string> errorCode = std::nullopt);
  static ServerConfigFetchResult notModified(std::optional<std::string> etag);

  bool isSuccess() const;
  bool hasPartnerUserPass() const;
  bool isPartnerAccessDenied() const;
};

}  // namespace nelvo
