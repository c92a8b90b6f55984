/*
 * Builds the failure value of a REST call and sorts it into what a page can tell its user. The
 * factories fix the kind and code that apiLoadFailureOf later reads, so a changed code string must
 * change in both places.
 */
#include "core/http/api_error.h"

namespace nelvo {

std::string apiErrorKindName(ApiErrorKind kind) {
  switch (kind) {
    case ApiErrorKind::network: return "network";
    case ApiErrorKind::timeout: return "timeout";
    case ApiErrorKind::http: return "http";
    case ApiErrorKind::refused: return "refused";
    case ApiErrorKind::malformed: return "malformed";
    case ApiErrorKind::cancelled: return "cancelled";
  }
  return "network";
}

ApiError ApiError::connectionFailed(ApiErrorKind kind, std::optional<std::string> message) {
  ApiError e;
  e.kind = kind;
  e.code = "connection_failed";
  e.message = std::move(message);
  return e;
}

ApiError ApiError::notAuthenticated(std::optional<std::string> message) {
  ApiError e;
  e.kind = ApiErrorKind::refused;
  e.code = "not_authenticated";
  e.message = std::move(message);
  return e;
}

ApiError ApiError::fromAnswer(int status, std::optional<std::string> code, std::optional<std::string> message,
                              std::optional<ValidationErrors> validationErrors) {
  ApiError e;
  // A 2xx status means that the envelope itself reported the failure; everything else, 3xx
  // included, is an HTTP failure.
  e.kind = status >= 200 && status < 300 ? ApiErrorKind::refused : ApiErrorKind::http;
  e.httpStatus = status;
  e.code = std::move(code);
  e.message = std::move(message);
  e.validationErrors = std::move(validationErrors);
  return e;
}

ApiLoadFailure apiLoadFailureOf(const ApiError& error) {
  switch (error.kind) {
    case ApiErrorKind::network:
    case ApiErrorKind::timeout:
    case ApiErrorKind::cancelled: return ApiLoadFailure::unreachable;
    case ApiErrorKind::http:
    case ApiErrorKind::refused:
    // These kinds need the code and status checks below to be told apart.
    case ApiErrorKind::malformed: break;
  }
  if (error.code == "not_authenticated" || error.httpStatus == 401) return ApiLoadFailure::notSignedIn;
  // A 403 without this code stays a plain failure, since signing in again would not lift it.
  if (error.httpStatus == 403 && error.code == "sanctum_required") return ApiLoadFailure::notSignedIn;
  return ApiLoadFailure::failed;
}

}  // namespace nelvo
