#pragma once
// The one failure value of a REST call. The call layer fills it; every REST
// result record carries it, and keeps its own message and error-code fields
// (which screens and logs read) filled from it.
#include <optional>
#include <string>

#include "core/error_handling/user_facing_errors.h"

namespace nelvo {

enum class ApiErrorKind {
  network,    // no answer: refused, unreachable, reset, TLS, bad address
  timeout,    // no answer within the call's time limit
  http,       // the service answered with a status outside 200..299
  refused,    // a 2xx answer whose envelope says "success": false, or a call refused before sending
  malformed,  // an answer that could not be read
  cancelled,  // the caller cancelled the call
};

// "network", "timeout", "http", "refused", "malformed", "cancelled".
std::string apiErrorKindName(ApiErrorKind kind);

struct ApiError {
  ApiErrorKind kind = ApiErrorKind::network;
  // Machine code: the envelope's "error_code" (or "error"), or one of ours
  // such as "connection_failed" and "not_authenticated".
  std::optional<std::string> code;
  // Text of the envelope's "message", or the transport's own description.
  std::optional<std::string> message;
  // The answer's status; none when no answer arrived.
  std::optional<int> httpStatus;
  // The envelope's "errors" by field.
  std::optional<ValidationErrors> validationErrors;

  bool operator==(const ApiError&) const = default;

  // No answer, a time-out or an unreadable answer, as the account clients report it.
  static ApiError connectionFailed(ApiErrorKind kind = ApiErrorKind::network,
                                   std::optional<std::string> message = std::nullopt);
  // Refused before anything was sent: no account token.
  static ApiError notAuthenticated(std::optional<std::string> message = std::nullopt);
  // The service's answer with a failed status (or "success" false on 2xx).
  static ApiError fromAnswer(int status, std::optional<std::string> code, std::optional<std::string> message,
                             std::optional<ValidationErrors> validationErrors = std::nullopt);
};

// Why something a page loads did not come, as far as the user can act on it.
enum class ApiLoadFailure {
  // No account token, or the service refused it (401, or 403 asking for an
  // account sign-in): signing in again helps.
  notSignedIn,
  // No answer at all (offline, unreachable, timed out): trying again later helps.
  unreachable,
  // The service answered with an error, or with something that cannot be read.
  failed,
};

ApiLoadFailure apiLoadFailureOf(const ApiError& error);

}  // namespace nelvo
