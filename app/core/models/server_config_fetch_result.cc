/*
 * Builds the three outcomes of a configuration request and answers questions about them. Each
 * factory starts from a default record and sets only the fields of its outcome, so the predicates
 * work from what is present rather than from a stored outcome.
 */
#include "core/models/server_config_fetch_result.h"

#include "platform/io/json_read.h"

namespace nelvo {

ServerConfigFetchResult ServerConfigFetchResult::ok(std::string ovpn, std::optional<std::string> authMode,
                                                    std::optional<std::string> etag,
                                                    std::optional<std::string> password,
                                                    std::optional<std::string> username) {
  ServerConfigFetchResult r;
  r.ovpn = std::move(ovpn);
  r.authMode = std::move(authMode);
  r.etag = std::move(etag);
  r.password = std::move(password);
  r.username = std::move(username);
  r.statusCode = 200;
  return r;
}

ServerConfigFetchResult ServerConfigFetchResult::failure(int statusCode, std::optional<std::string> message,
                                                         std::optional<std::string> errorCode) {
  ServerConfigFetchResult r;
  ApiError error = ApiError::fromAnswer(statusCode, std::move(errorCode), std::move(message));
  // A 200 without a usable configuration is an answer we could not use.
  if (statusCode >= 200 && statusCode < 300) error.kind = ApiErrorKind::malformed;
  r.statusCode = statusCode;
  // Message and code are read back from the error, and this must happen before the error is moved
  // into the record below.
  r.message = error.message;
  r.errorCode = error.code;
  r.error = std::move(error);
  return r;
}

ServerConfigFetchResult ServerConfigFetchResult::notModified(std::optional<std::string> etag) {
  ServerConfigFetchResult r;
  r.isNotModified = true;
  r.statusCode = 304;
  r.etag = std::move(etag);
  return r;
}

// An unchanged configuration counts as success although ovpn is absent, so check isNotModified
// before reading ovpn. A record from ok("") has status 200 and still is no success.
bool ServerConfigFetchResult::isSuccess() const { return isNotModified || (ovpn && !ovpn->empty()); }

bool ServerConfigFetchResult::hasPartnerUserPass() const {
  // The username is trimmed but the password is not: a username of blanks counts as missing, a
  // password of blanks as present.
  return !ModelJson::trim(username.value_or("")).empty() && !password.value_or("").empty();
}

bool ServerConfigFetchResult::isPartnerAccessDenied() const {
  if (errorCode && *errorCode == "partner_access_denied") return true;
  // Beyond the exact code, which counts under any status, a 403 is enough when its code contains
  // "partner" in any case: "PARTNER_BLOCKED" matches with 403 but not with 401.
  return statusCode == 403 && errorCode && ModelJson::lower(*errorCode).find("partner") != std::string::npos;
}

}  // namespace nelvo
