/*
 * Turns each profile operation into a request under /vpn/profiles and its answer into a result
 * record. Changes to a profile go through mutation(), which runs send() under platform::attempt
 * and hands the answer to parseMutation(); listProfiles() and revealPassword() follow the same
 * path with parsers of their own. Three endings stay apart on the way: a raised error means no
 * answer came, an empty optional means there is no account token, and a response is judged by its
 * status. The parsers are static and keep no state, so the calls share only the client.
 */
#include "core/services/vpn/vpn_profiles_api_service.h"

#include "core/constants/app_constants.h"
#include "core/services/account/account_auth_service.h"
#include "core/utils/app_logger.h"
#include "platform/async/attempt.h"
#include "platform/async/errors.h"
#include "platform/io/http_client.h"
#include "platform/io/json_read.h"

namespace nelvo {

namespace {

using ordered_json = nlohmann::ordered_json;

// Only a JSON boolean counts: a value such as 1 or "true" gives the fallback instead of being
// converted.
bool boolOr(const nlohmann::json& object, const char* key, bool fallback) {
  const auto& v = ModelJson::member(object, key);
  return v.is_boolean() ? v.get<bool>() : fallback;
}

// Other types are not turned into text, so a username sent as the number 42 reads as empty.
std::string textOrEmpty(const nlohmann::json& object, const char* key) {
  const auto& v = ModelJson::member(object, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Blankness is tested on a trimmed copy while the text is returned as received: "  " gives none, "
// ab " keeps its spaces.
std::optional<std::string> nonBlankText(const nlohmann::json& object, const char* key) {
  const auto& v = ModelJson::member(object, key);
  if (!v.is_string()) return std::nullopt;
  std::string text = v.get<std::string>();
  if (ModelJson::trim(text).empty()) return std::nullopt;
  return text;
}

// Valid JSON of another kind, such as [] or 5, counts as unreadable too, so callers can look up
// keys without testing the type again.
std::optional<nlohmann::json> objectBody(const std::string& body) {
  auto parsed = platform::parseJson(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

bool is2xx(int status) { return status >= 200 && status <= 299; }

std::string statusMessage(int status) { return status >= 500 ? "Server error" : "Request failed"; }

// statusCode stays empty because no answer was received; resetPassword() relies on that to log
// only real HTTP failures.
VpnProfileUpdateResult notSignedIn() {
  VpnProfileUpdateResult r;
  r.message = "Sign in required";
  r.errorCode = "not_authenticated";
  return r;
}

// How a request that got no answer ended.
ApiErrorKind transportFailureKind(const std::exception_ptr& error) {
  // An exception_ptr cannot be inspected directly, so the error is thrown again and sorted by its
  // type. Whatever the two named handlers do not match falls through to network.
  try {
    std::rethrow_exception(error);
  } catch (const platform::HttpTimeoutError&) {
    return ApiErrorKind::timeout;
  } catch (const platform::CancelledError&) {
    return ApiErrorKind::cancelled;
  } catch (...) {
    // Refused, unreachable, reset: no answer came.
  }
  return ApiErrorKind::network;
}

// Sets neither a message nor a status, so callers have only the code to go by.
VpnProfileUpdateResult profileConnectionFailed() {
  VpnProfileUpdateResult r;
  r.errorCode = "connection_failed";
  return r;
}

}  // namespace

VpnProfileListItem VpnProfileListItem::copyWith(bool revealAvailable) const {
  VpnProfileListItem copy = *this;
  copy.credentialsRevealAvailable = revealAvailable;
  return copy;
}

VpnProfileListItem VpnProfileListItem::fromJson(const nlohmann::json& o) {
  VpnProfileListItem item;
  // An object without a readable integer id still gives an item, with id 0, so a caller cannot
  // take the id as proof that the service sent one.
  item.id = ModelJson::strictInt(ModelJson::member(o, "id")).value_or(0);
  item.name = textOrEmpty(o, "name");
  item.username = textOrEmpty(o, "username");
  item.isPrimary = boolOr(o, "is_primary", false);
  item.lockedToAccount = boolOr(o, "locked_to_account", false);
  item.isConnected = boolOr(o, "is_connected", false);
  item.credentialsRevealAvailable = boolOr(o, "credentials_reveal_available", false);
  return item;
}

VpnProfilesListResponse VpnProfilesListResponse::fromJson(const nlohmann::json& o) {
  // The presence of the key decides, not its value: with "profiles" set to null, "data" is not
  // tried and the list stays empty.
  const auto& items = o.contains("profiles") ? ModelJson::member(o, "profiles") : ModelJson::member(o, "data");
  // Unwraps one level, as in {"data":{"profiles":[...],"used_slots":2}}. The flag and the slot
  // counts are then read from the inner object too. The inner "profiles" is known to be an array,
  // so the recursion ends after this step.
  if (items.is_object() && ModelJson::member(items, "profiles").is_array()) return fromJson(items);
  VpnProfilesListResponse r;
  if (items.is_array()) {
    for (const auto& element : items) {
      // Elements that are not objects are dropped, so the list can be shorter than the array
      // received.
      if (element.is_object()) r.profiles.push_back(VpnProfileListItem::fromJson(element));
    }
  }
  r.canCreate = boolOr(o, "can_create", false);
  // Both counts stay optional so that an unreadable one is not mistaken for zero slots.
  r.usedSlots = ModelJson::strictInt(ModelJson::member(o, "used_slots"));
  r.maxVpnAccounts = ModelJson::strictInt(ModelJson::member(o, "max_vpn_accounts"));
  return r;
}

// Tests for blank text as well, because the field is public and can be filled by code other than
// parseMutation().
bool VpnProfileUpdateResult::hasEchoedPassword() const {
  return echoedPassword && !ModelJson::trim(*echoedPassword).empty();
}

// The code is compared in upper case because codeFromStatus() passes most body codes on in the
// case the service used.
bool VpnProfilePasswordRevealErrors::isAlreadyRevealed(const std::optional<std::string>& code) {
  return code && ModelJson::upper(*code) == "VPN_PASSWORD_ALREADY_REVEALED";
}
bool VpnProfilePasswordRevealErrors::isRevealExpired(const std::optional<std::string>& code) {
  return code && ModelJson::upper(*code) == "VPN_PASSWORD_REVEAL_EXPIRED";
}
bool VpnProfilePasswordRevealErrors::needsPasswordReset(const std::optional<std::string>& code) {
  return isAlreadyRevealed(code) || isRevealExpired(code);
}

std::string VpnApiHttpErrors::codeFromStatus(int status, const std::string& bodyCode) {
  // Comes before the body code, so a 404 gives "not_found" whatever code the body carries.
  if (status == 404) return "not_found";
  // From here a body code outranks the status: 403 with "locked" gives "locked", and 403 without a
  // code gives "sanctum_required". Without a code, 422 gives "request_failed" and 503 gives
  // "server_error".
  if (!bodyCode.empty()) return ModelJson::lower(bodyCode) == "sanctum_required" ? "sanctum_required" : bodyCode;
  if (status == 403) return "sanctum_required";
  if (status == 401) return "not_authenticated";
  return status < 500 ? "request_failed" : "server_error";
}

VpnProfilesApiService::VpnProfilesApiService(std::shared_ptr<SanctumApiClient> client) : client_(std::move(client)) {}

std::unique_ptr<VpnProfilesApiService> VpnProfilesApiService::withAccountToken(
    std::shared_ptr<AccountTokenSource> account) {
  auto client = std::make_shared<SanctumApiClient>(std::move(account), std::make_shared<platform::HttpClient>());
  return std::make_unique<VpnProfilesApiService>(std::move(client));
}

platform::Task<std::optional<platform::HttpResponse>> VpnProfilesApiService::send(Method method, std::string path,
                                                                                  std::optional<std::string> body) {
  std::string url = AppConstants::apiUrl(path);
  std::optional<platform::HttpResponse> response;
  switch (method) {
    case Method::get: response = co_await client_->get(std::move(url)); break;
    // An absent body becomes empty text for post and patch, while del receives the optional itself
    // and so can tell the two apart.
    case Method::post: response = co_await client_->post(std::move(url), body.value_or("")); break;
    case Method::patch: response = co_await client_->patch(std::move(url), body.value_or("")); break;
    case Method::del: response = co_await client_->del(std::move(url), std::move(body)); break;
  }
  co_return response;
}

// Expects a status the caller has already found to be outside 2xx. An unreadable body still gives
// a full failure: 503 with an HTML page becomes "Server error" with the code "server_error".
VpnProfileUpdateResult VpnProfilesApiService::parseError(int status, const std::string& body) {
  VpnProfileUpdateResult r;
  r.statusCode = status;
  auto json = objectBody(body);
  if (!json) {
    r.message = statusMessage(status);
    r.errorCode = VpnApiHttpErrors::codeFromStatus(status);
    return r;
  }
  auto code = ModelJson::textOf(*json, "error_code");
  if (!code) code = ModelJson::textOf(*json, "error");
  // Trimming turns a blank code into an empty one, which codeFromStatus() treats as absent, so the
  // status decides.
  std::string bodyCode = ModelJson::trim(code.value_or(""));
  const auto& message = ModelJson::member(*json, "message");
  r.message = message.is_string() ? message.get<std::string>() : statusMessage(status);
  r.errorCode = VpnApiHttpErrors::codeFromStatus(status, bodyCode);
  r.validationErrors = UserFacingErrors::validationErrorsFromJson(ModelJson::member(*json, "errors"));
  return r;
}

// Reads the answer in steps that build on each other: the profile, the reveal flag, the echoed
// credentials, and last the reconciling of the flag and the username with the profile. The two
// switches tell which parts the calling operation expects.
VpnProfileUpdateResult VpnProfilesApiService::parseMutation(const std::optional<platform::HttpResponse>& response,
                                                            bool withProfile, bool withPasswordEcho) {
  if (!response) return notSignedIn();
  if (!is2xx(response->status)) return parseError(response->status, response->body);
  VpnProfileUpdateResult r;
  r.success = true;
  auto json = objectBody(response->body);
  // The 2xx status alone makes the change a success, so an empty or unreadable body only leaves
  // the details unset.
  if (!json) return r;
  const auto& data = ModelJson::member(*json, "data");
  if (withProfile) {
    // The id tells a profile placed directly in "data" from a wrapper around one. Without an id,
    // "profile" is looked for inside "data" and then at the top level; if none fits, the profile
    // stays unset.
    if (data.is_object() && !ModelJson::member(data, "id").is_null()) {
      r.profile = VpnProfileListItem::fromJson(data);
    } else if (ModelJson::member(data, "profile").is_object()) {
      r.profile = VpnProfileListItem::fromJson(ModelJson::member(data, "profile"));
    } else if (ModelJson::member(*json, "profile").is_object()) {
      r.profile = VpnProfileListItem::fromJson(ModelJson::member(*json, "profile"));
    }
  }
  const nlohmann::json* flagSource = nullptr;
  // The first place that has the key is used, even when its value is not a boolean. In that case
  // the flag stays unset and the top level is not consulted.
  if (data.is_object() && data.contains("credentials_reveal_available")) {
    flagSource = &data;
  } else if (json->contains("credentials_reveal_available")) {
    flagSource = &*json;
  }
  if (flagSource) {
    const auto& flag = ModelJson::member(*flagSource, "credentials_reveal_available");
    if (flag.is_boolean()) r.credentialsRevealAvailable = flag.get<bool>();
  }
  if (withPasswordEcho) {
    // Only one place is read: once "data" is an object, a password beside it at the top level is
    // ignored.
    const auto& envelope = data.is_object() ? data : *json;
    r.echoedPassword = nonBlankText(envelope, "password");
    r.echoedUsername = nonBlankText(envelope, "username");
  }
  // A flag found beside the profile overrides the profile's own. In
  // {"data":{"profile":{"id":7},"credentials_reveal_available":true}} the item is parsed with
  // false and replaced here by a copy with true, so both fields of the result agree.
  if (r.profile && r.credentialsRevealAvailable &&
      *r.credentialsRevealAvailable != r.profile->credentialsRevealAvailable) {
    r.profile = r.profile->copyWith(*r.credentialsRevealAvailable);
  }
  if (r.profile) {
    // Must follow the override above: here the profile fills the gap in the other direction, and
    // its flag is false when the service sent none.
    if (!r.credentialsRevealAvailable) r.credentialsRevealAvailable = r.profile->credentialsRevealAvailable;
    if (withPasswordEcho && !r.echoedUsername) r.echoedUsername = r.profile->username;
  }
  return r;
}

VpnProfileRevealResult VpnProfilesApiService::parseReveal(const std::optional<platform::HttpResponse>& response) {
  VpnProfileRevealResult r;
  if (!response) {
    r.message = "Sign in required";
    r.errorCode = "not_authenticated";
    return r;
  }
  if (!is2xx(response->status)) {
    // Borrows the error parsing of the mutations so that codes follow the same rules; validation
    // errors have no field in a reveal result and are dropped.
    auto failure = parseError(response->status, response->body);
    r.message = failure.message;
    r.errorCode = failure.errorCode;
    r.statusCode = failure.statusCode;
    return r;
  }
  auto json = objectBody(response->body);
  bool readable = json.has_value();
  if (readable) {
    const auto& data = ModelJson::member(*json, "data");
    const auto& source = data.is_object() ? data : *json;
    const auto& username = ModelJson::member(source, "username");
    const auto& password = ModelJson::member(source, "password");
    const auto& flag = ModelJson::member(source, "credentials_reveal_available");
    // A wrong type in one field rejects the whole answer, so the caller never gets a success with
    // half-read credentials. A null username or password is accepted and becomes empty text, but
    // the flag must be a boolean whenever its key is present, so null fails there.
    readable = (username.is_null() || username.is_string()) && (password.is_null() || password.is_string()) &&
               (!source.contains("credentials_reveal_available") || flag.is_boolean());
    if (readable) {
      r.success = true;
      r.username = username.is_string() ? username.get<std::string>() : std::string();
      r.password = password.is_string() ? password.get<std::string>() : std::string();
      return r;
    }
  }
  r.message = "Could not parse reveal response";
  r.errorCode = "request_failed";
  return r;
}

// None means the body cannot be read, which differs from a list without profiles: {"data":{}}
// gives an empty list, while plain text gives none.
std::optional<VpnProfilesListResponse> VpnProfilesApiService::parseList(const std::string& body) {
  auto json = objectBody(body);
  if (!json) return std::nullopt;
  const auto& data = ModelJson::member(*json, "data");
  if (!data.is_null() && !data.is_object()) return std::nullopt;
  return VpnProfilesListResponse::fromJson(data.is_object() ? data : *json);
}

ApiLoadFailure VpnProfilesListResult::failure() const {
  // The fallback covers a result that carries no error, such as a default-constructed one, and
  // reports it as malformed.
  return apiLoadFailureOf(error.value_or(ApiError::connectionFailed(ApiErrorKind::malformed)));
}

platform::Task<VpnProfilesListResult> VpnProfilesApiService::listProfiles() {
  VpnProfilesListResult result;
  // attempt() turns a raised transport error into a value, which keeps the promise that this call
  // never raises.
  auto response = co_await platform::attempt(send(Method::get, "/vpn/profiles", std::nullopt));
  if (!response) {
    AppLogger::warning("VPN profiles request failed: connection_failed", "vpn");
    result.error = ApiError::connectionFailed(transportFailureKind(response.error()));
    co_return result;
  }
  const auto& answer = response.value();
  if (!answer) {
    result.error = ApiError::notAuthenticated("Sign in required");
    co_return result;
  }
  if (!is2xx(answer->status)) {
    // The mutation error parser is reused here only for its code and message; the status is passed
    // on from the answer itself.
    VpnProfileUpdateResult refused = parseError(answer->status, answer->body);
    result.error = ApiError::fromAnswer(answer->status, refused.errorCode, refused.message);
    co_return result;
  }
  result.list = parseList(answer->body);
  if (!result.list) {
    AppLogger::warning("VPN profiles answer could not be read (HTTP " + std::to_string(answer->status) + ")", "vpn");
    ApiError unreadable = ApiError::connectionFailed(ApiErrorKind::malformed, std::string("profile list cannot be read"));
    // The kind is the same as for a failed connection, so the status is added to show that an
    // answer did arrive.
    unreadable.httpStatus = answer->status;
    result.error = std::move(unreadable);
  }
  co_return result;
}

// Common path of the calls that change a profile. It catches only what send() raises; a missing
// token travels on as an empty optional and is named by parseMutation().
platform::Task<VpnProfileUpdateResult> VpnProfilesApiService::mutation(Method method, std::string path,
                                                                       std::optional<std::string> body,
                                                                       bool withProfile, bool withPasswordEcho) {
  auto response = co_await platform::attempt(send(method, std::move(path), std::move(body)));
  if (!response) co_return profileConnectionFailed();
  co_return parseMutation(response.value(), withProfile, withPasswordEcho);
}

platform::Task<VpnProfileUpdateResult> VpnProfilesApiService::createProfile(std::string name, std::string username,
                                                                            std::optional<std::string> email,
                                                                            std::optional<std::string> password) {
  ordered_json body;
  body["name"] = ModelJson::trim(name);
  body["username"] = ModelJson::trim(username);
  // A blank email or password is left out of the body rather than sent as empty text; the
  // username, in contrast, is sent even when blank.
  if (email && !ModelJson::trim(*email).empty()) body["email"] = ModelJson::trim(*email);
  if (password && !ModelJson::trim(*password).empty()) body["password"] = ModelJson::trim(*password);
  auto r = co_await mutation(Method::post, "/vpn/profiles", body.dump(), true, true);
  co_return r;
}

platform::Task<VpnProfileUpdateResult> VpnProfilesApiService::updateProfile(std::int64_t profileId, std::string name,
                                                                            std::optional<std::string> username) {
  ordered_json body;
  body["name"] = ModelJson::trim(name);
  // Here absent and blank differ: without a username the key is omitted, while a blank one is sent
  // as empty text.
  if (username) body["username"] = ModelJson::trim(*username);
  auto r = co_await mutation(Method::patch, "/vpn/profiles/" + std::to_string(profileId), body.dump(), true, false);
  co_return r;
}

platform::Task<VpnProfileUpdateResult> VpnProfilesApiService::deleteProfile(std::int64_t profileId) {
  auto r = co_await mutation(Method::del, "/vpn/profiles/" + std::to_string(profileId), std::nullopt, false, false);
  co_return r;
}

platform::Task<VpnProfileUpdateResult> VpnProfilesApiService::disconnectProfileResult(std::int64_t profileId) {
  auto r = co_await mutation(Method::post, "/vpn/profiles/" + std::to_string(profileId) + "/disconnect",
                             std::nullopt, false, false);
  co_return r;
}

// Reduces the outcome to yes or no; callers that need the reason use disconnectProfileResult().
platform::Task<bool> VpnProfilesApiService::disconnectProfile(std::int64_t profileId) {
  auto r = co_await disconnectProfileResult(profileId);
  co_return r.success;
}

platform::Task<VpnProfileUpdateResult> VpnProfilesApiService::setPassword(std::int64_t profileId,
                                                                          std::string newPassword) {
  ordered_json body;
  // Spaces around the password are removed before sending, so the password set can differ from the
  // text passed in.
  body["password"] = ModelJson::trim(newPassword);
  auto r = co_await mutation(Method::post, "/vpn/profiles/" + std::to_string(profileId) + "/set-password",
                             body.dump(), true, true);
  co_return r;
}

platform::Task<VpnProfileUpdateResult> VpnProfilesApiService::resetPassword(std::int64_t profileId) {
  // Both switches are off, so a password in the answer is not copied into the result; a reveal
  // flag still is.
  auto r = co_await mutation(Method::post, "/vpn/profiles/" + std::to_string(profileId) + "/reset-password",
                             std::nullopt, false, false);
  // A status is present only when an answer outside 2xx came, so a missing token or a lost
  // connection is not logged here.
  if (!r.success && r.statusCode) {
    AppLogger::warning("VPN profile reset-password failed: HTTP " + std::to_string(*r.statusCode), "vpn");
  }
  co_return r;
}

platform::Task<VpnProfileRevealResult> VpnProfilesApiService::revealPassword(std::int64_t profileId) {
  // Does not use mutation() because the answer has its own record type, so the transport failure
  // is turned into a result here.
  auto response = co_await platform::attempt(
      send(Method::post, "/vpn/profiles/" + std::to_string(profileId) + "/reveal-password", std::nullopt));
  if (!response) {
    VpnProfileRevealResult failed;
    failed.errorCode = "connection_failed";
    co_return failed;
  }
  co_return parseReveal(response.value());
}

}  // namespace nelvo
