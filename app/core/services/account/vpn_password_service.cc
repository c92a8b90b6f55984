/*
 * Changes or resets the VPN password at the service and then brings this device into line. Both
 * operations post through _postSanctum, sort the outcome into no token, no answer, refusal or
 * success, and return a PasswordOperationResult for each. After a success, followUpOnDevice clears
 * a revoked owner session and drops the tunnel session; a change stores the new password before
 * that. Local failures after a success are logged and flagged but never turn it into a failure,
 * since the service has already acted.
 */
#include "core/services/account/vpn_password_service.h"

#include <nlohmann/json.hpp>

#include "core/http/vpn_api_http_errors.h"
#include "platform/io/json_read.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"

namespace nelvo {

using nlohmann::json;
using platform::Task;

namespace {

std::optional<json> decodePasswordObject(const std::string& body) {
  // The false argument makes a syntax error come back as a discarded value instead of an
  // exception.
  json v = json::parse(body, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

bool trueAt(const json& o, const char* key) {
  auto it = o.find(key);
  // Only a real JSON true counts; the text "true" or the number 1 reads as false.
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

PasswordOperationResult notAuthenticated() {
  PasswordOperationResult r;
  fillFromApiError(r, ApiError::notAuthenticated());
  return r;
}

PasswordOperationResult passwordConnectionFailed(ApiErrorKind kind) {
  PasswordOperationResult r;
  fillFromApiError(r, ApiError::connectionFailed(kind));
  return r;
}

// A failed status as the password clients read it.
PasswordOperationResult failureOf(int status, std::optional<std::string> message,
                                  std::optional<std::string> bodyCode, std::optional<ValidationErrors> errors) {
  PasswordOperationResult r;
  // The code from the body is weighed together with the status; without one, the status is the
  // only input.
  fillFromApiError(r, ApiError::fromAnswer(status, VpnApiHttpErrors::codeFromStatus(status, bodyCode),
                                           std::move(message), std::move(errors)));
  r.httpStatus = status;
  return r;
}

}  // namespace

bool VpnPasswordManagementContext::canChangeWithCurrentPassword() const {
  // An exposed password is enough by itself. Otherwise a Sanctum session rules the change out,
  // even when ownerVpnLoginUi is set.
  if (tunnelAuth.ownerVpnPasswordExposed) return true;
  return !tunnelAuth.usesSanctumSession() && tunnelAuth.ownerVpnLoginUi;
}

PasswordOperationResult VpnPasswordResponseParser::parseFailure(const std::string& body, int status) {
  const char* fallbackMessage = status >= 500 ? "Server error" : "Request failed";
  auto o = decodePasswordObject(body);
  // The throws inside this block are jumps to the fallback at the end. One malformed part discards
  // the whole body, including a code or message already read.
  try {
    if (!o) throw std::runtime_error("not JSON");
    std::string bodyCode;
    // A null "error_code" lets "error" take over. A blank one does not: it is trimmed to nothing
    // and later passed on as no code.
    if (o->contains("error_code") && !(*o)["error_code"].is_null())
      bodyCode = ModelJson::trim(ModelJson::textForm((*o)["error_code"]));
    else if (o->contains("error"))
      bodyCode = ModelJson::trim(ModelJson::textForm((*o)["error"]));
    std::optional<std::string> message;
    if (o->contains("message") && !(*o)["message"].is_null()) {
      if (!(*o)["message"].is_string()) throw std::runtime_error("message is not text");
      message = (*o)["message"].get<std::string>();
    }
    std::optional<ValidationErrors> errors;
    // "errors" of another type is ignored, but inside an object each value must be a list.
    // {"password":["Too short"]} gives one entry, while {"password":"Too short"} sends the whole
    // answer to the fallback. An empty object gives an empty list, not an absent one.
    if (o->contains("errors") && (*o)["errors"].is_object()) {
      ValidationErrors list;
      for (auto it = (*o)["errors"].begin(); it != (*o)["errors"].end(); ++it) {
        if (!it.value().is_array()) throw std::runtime_error("error list is not a list");
        std::vector<std::string> texts;
        for (const auto& e : it.value()) texts.push_back(ModelJson::textForm(e));
        list.emplace_back(it.key(), std::move(texts));
      }
      errors = std::move(list);
    }
    return failureOf(status, message.value_or(fallbackMessage),
                     bodyCode.empty() ? std::nullopt : std::optional<std::string>(bodyCode), std::move(errors));
  } catch (...) {
    // An unreadable refusal keeps the status's own code and text.
  }
  return failureOf(status, fallbackMessage, std::nullopt, std::nullopt);
}

bool VpnPasswordResponseParser::ownerSessionRevoked(const std::string& body) {
  auto o = decodePasswordObject(body);
  if (!o) return false;
  auto data = o->find("data");
  // A "data" object settles the question alone: if it lacks the flag the answer is false, even
  // with true at the top level.
  if (data != o->end() && data->is_object()) return trueAt(*data, "owner_session_revoked");
  return trueAt(*o, "owner_session_revoked");
}

bool VpnPasswordResponseParser::credentialsRevealAvailable(const std::string& body) {
  auto o = decodePasswordObject(body);
  if (!o) return false;
  auto data = o->find("data");
  // Unlike the revocation flag, this one is still looked for at the top level when "data" does not
  // contain it. A false inside "data" is final.
  if (data != o->end() && data->is_object() && data->contains("credentials_reveal_available"))
    return trueAt(*data, "credentials_reveal_available");
  return trueAt(*o, "credentials_reveal_available");
}

// Without a connected invalidation: drop the tunnel session so that the next
// connection asks for a new one with the new password.
Task<void> VpnPasswordService::invalidateTunnel(std::optional<std::int64_t> profileId, bool remint) {
  if (tunnelInvalidator_) {
    co_await tunnelInvalidator_(profileId, remint);
    co_return;
  }
  // This fallback uses neither `profileId` nor `remint`; they matter only to a connected
  // invalidator.
  tunnel_.clearTunnelSession(TunnelSessionClearReason::manual);
}

VpnPasswordService::VpnPasswordService(Dependencies dependencies)
    : account_(std::move(dependencies.account)),
      tunnel_(*dependencies.tunnel),
      tunnelInvalidator_(std::move(dependencies.tunnelInvalidator)) {}

Task<std::optional<ApiResponse>> VpnPasswordService::_postSanctum(std::string path, std::string body) {
  auto token = account_->currentToken();
  if (!token || token->empty()) {
    try {
      // A missing token may only mean that the stored session is not loaded yet, so it is restored
      // once and the token read again.
      co_await account_->initialize();
    } catch (...) {
      // Without a restored session there is no token, which the next line answers.
    }
    token = account_->currentToken();
  }
  // Empty means that nothing was sent. A call that was sent but got no answer comes back as a
  // response, which callers check with rethrowIfUnanswered().
  if (!token || token->empty()) co_return std::nullopt;
  ApiCall call("POST", path);
  call.body = std::move(body);
  call.withBearer(*token);
  ApiResponse response = co_await NelvoApi::call(std::move(call));
  co_return response;
}

Task<PasswordOperationResult> VpnPasswordService::changePassword(std::string currentPassword, std::string newPassword,
                                                                 std::string confirmation,
                                                                 std::optional<std::int64_t> profileId) {
  // Declared outside the try block so that the handler can still read the error kind from an
  // unanswered response.
  std::optional<ApiResponse> response;
  try {
    nlohmann::ordered_json body;
    // The three texts go out as entered, neither trimmed nor compared here, so a wrong
    // confirmation is left to the service to refuse.
    body["current_password"] = currentPassword;
    body["password"] = newPassword;
    body["password_confirmation"] = confirmation;
    std::string path = "/vpn/change-password";
    std::string payload = body.dump();
    response = co_await _postSanctum(path, payload);
    if (response) response->rethrowIfUnanswered();
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("VPN password change request failed: ") + e.what(), "auth");
    // The response's own error kind is used if there is one. When the call threw before giving a
    // response, the kind is network.
    co_return passwordConnectionFailed(response && response->error ? response->error->kind : ApiErrorKind::network);
  }
  if (!response) co_return notAuthenticated();
  // A refusal returns before any local step, so the stored password and the tunnel session stay as
  // they were.
  if (!response->ok()) co_return VpnPasswordResponseParser::parseFailure(response->http.body, response->status());

  // The service has the new password from here on: whatever fails below, the
  // change is reported as made, with the local failure flagged. A password
  // this device could not store does not keep the old tunnel session alive:
  // it was minted with the old password, and the next connect must ask the
  // service again rather than fail on it.
  PasswordOperationResult r;
  r.success = true;
  // attempt() hands an exception back as a value, so a failed store does not skip the follow-up
  // below.
  auto stored = co_await platform::attempt(storeNewPassword(std::move(newPassword)));
  if (!stored) {
    AppLogger::warning("VPN password changed, but this device could not store it: " + errorText(stored.error()), "auth");
    r.newPasswordNotStored = true;
  }
  const bool followedUp = co_await followUpOnDevice(response->http.body, profileId, true);
  // Either local failure sets this flag. If storing works but dropping the tunnel session fails,
  // the result has success true, newPasswordNotStored false and localResyncFailed true.
  r.localResyncFailed = r.newPasswordNotStored || !followedUp;
  co_return r;
}

Task<void> VpnPasswordService::storeNewPassword(std::string password) {
  auto& store = tunnel_.credentialStore();
  auto username = co_await store.getVpnUsername();
  // With a username on the device, email and username are read back and saved again alongside the
  // new password. A missing email is saved as empty text. Without a username, only the password is
  // written.
  if (username && !username->empty()) {
    auto email = co_await store.getUserEmail();
    std::string storedEmail = email.value_or("");
    std::string storedUsername = *username;
    co_await store.saveVpnCredentials(storedEmail, std::move(password), storedUsername);
  } else {
    co_await store.saveVpnPassword(std::move(password));
  }
}

// `answer` is taken by value so that the coroutine holds its own copy across its waits. The result
// is false if either step failed.
Task<bool> VpnPasswordService::followUpOnDevice(std::string answer, std::optional<std::int64_t> profileId,
                                                bool remint) {
  bool done = true;
  if (VpnPasswordResponseParser::ownerSessionRevoked(answer)) {
    // The two steps are independent: a failure here is noted and the tunnel session is still
    // dropped.
    auto cleared = co_await platform::attempt(account_->clearOwnerSession());
    if (!cleared) {
      AppLogger::warning("Clearing the revoked owner session failed: " + errorText(cleared.error()), "auth");
      done = false;
    }
  }
  auto invalidated = co_await platform::attempt(invalidateTunnel(profileId, remint));
  if (!invalidated) {
    AppLogger::warning("Dropping the tunnel session after a VPN password change failed: " +
                           errorText(invalidated.error()),
                       "auth");
    done = false;
  }
  co_return done;
}

// No password is sent or stored here. A caller learns from the result whether the new credentials
// can be revealed.
Task<PasswordOperationResult> VpnPasswordService::resetPrimaryPassword() {
  std::optional<ApiResponse> response;
  try {
    std::string path = "/vpn/reset-password";
    std::string payload = "{}";
    response = co_await _postSanctum(path, payload);
    if (response) response->rethrowIfUnanswered();
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("VPN password reset request failed: ") + e.what(), "auth");
    co_return passwordConnectionFailed(response && response->error ? response->error->kind : ApiErrorKind::network);
  }
  if (!response) co_return notAuthenticated();
  if (!response->ok()) co_return VpnPasswordResponseParser::parseFailure(response->http.body, response->status());

  const std::string& answer = response->http.body;
  PasswordOperationResult r;
  r.success = true;
  const nlohmann::json& message = response->member("message");
  // A message that is not text becomes an empty string and does not spoil the success.
  r.message = message.is_string() ? message.get<std::string>() : "";
  // Here errorCode is a signal on a successful result, so callers must look at `success` before
  // treating a code as an error.
  if (VpnPasswordResponseParser::credentialsRevealAvailable(answer)) r.errorCode = "credentials_reveal_available";
  // No profile is named and `remint` is false, unlike after a change, where the caller's profile
  // id and true are passed.
  const bool followedUp = co_await followUpOnDevice(answer, std::nullopt, false);
  r.localResyncFailed = !followedUp;
  co_return r;
}

}  // namespace nelvo
