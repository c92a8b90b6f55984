/*
 * Carries the outcome of a sign-in, a registration and a user-name check back to the caller. The
 * flags start out false and the details empty, so a result returned early reads as a failure
 * without further work. The answer's data and the reason for a failure share one struct, and
 * success tells which side to read.
 */
#pragma once
// Outcomes of the account calls. Failures are values, never exceptions.
#include <optional>
#include <string>
#include <vector>

#include "core/error_handling/user_facing_errors.h"
#include "core/http/api_error.h"
#include "core/models/account_profile.h"
#include "core/models/session_identity_kind.h"

namespace nelvo {

struct AccountAuthResult {
  bool success = false;
  std::optional<std::string> token;
  std::optional<AccountUser> user;
  std::optional<std::string> message;
  std::optional<std::string> errorCode;
  std::optional<ValidationErrors> validationErrors;
  std::optional<VpnProfileInfo> vpn;
  std::vector<std::string> nextSteps;
  bool isNewUser = false;
  std::vector<std::string> usernameSuggestions;
  std::optional<std::string> vpnUsername;
  std::optional<int> httpStatus;
  SessionIdentityKind identityKind = SessionIdentityKind::unknown;
  AccountCapabilities capabilities;
  // Why it failed; message, errorCode and validationErrors are filled from it.
  std::optional<ApiError> error;
};

struct RegisterResult {
  bool success = false;
  std::optional<std::string> vpnUsername;
  std::vector<std::string> nextSteps;
  std::optional<std::string> message;
  std::optional<std::string> errorCode;
  std::optional<ValidationErrors> validationErrors;
  std::vector<std::string> usernameSuggestions;
  std::optional<VpnProfileInfo> vpn;
  std::optional<ApiError> error;
};

// Here success means the question got an answer; a taken name is success true with available
// false.
struct VpnUsernameCheckResult {
  bool success = false;
  bool available = false;
  std::vector<std::string> errors;
  std::vector<std::string> suggestions;
  std::optional<ApiError> error;
};

}  // namespace nelvo
