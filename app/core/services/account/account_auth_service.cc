/*
 * Carries out the account calls and keeps the session they yield. Sign-in, registration and the
 * Google exchange share one path: send a JSON body, tell a refusal from an unreadable answer,
 * decode "data", then pass token and user to _persistSession(), which writes the credential store
 * before memory and events follow. initialize() brings a stored token back; logout() empties
 * memory before its first suspension. Other work can run at a co_await, so code that reads token_
 * after one has to expect a change. The owner session in owner_ reads the account token through
 * TokenView.
 */
#include "core/services/account/account_auth_service.h"

#include "core/services/vpn/vpn_credential_persistence.h"

#include "core/error_handling/user_facing_errors.h"
#include "core/http/nelvo_api.h"
#include "platform/io/json_read.h"
#include "core/services/account/account_auth_response_parser.h"
#include "core/services/account/account_owner_api_guard.h"
#include "core/services/auth/auth_event_publisher.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/user_mode_store.h"
#include "core/utils/app_logger.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"

namespace nelvo {

using nlohmann::json;
using nlohmann::ordered_json;
using platform::Task;

namespace {

// Lets the owner session read the account token without owning the service.
class TokenView : public AccountTokenSource {
 public:
  explicit TokenView(AccountAuthService* service) : service_(service) {}
  std::optional<std::string> currentToken() const override { return service_->currentToken(); }
  // Nothing to load here: the service's own initialize() settles the token before it calls
  // owner_->load(), and forwarding would let a call from there start the loading over.
  Task<void> initialize() override { co_return; }

 private:
  // A plain pointer, because the service holds the owner session that holds this view; a shared
  // pointer back would close a cycle and neither would be freed.
  AccountAuthService* service_;
};

// Takes the clearer by value so that the coroutine keeps its own copy after the caller has moved
// on. Nobody awaits the spawned task, so failures are logged here.
Task<void> runCacheClear(AccountAuthService::ConfigCacheClearer clearer) {
  try {
    co_await clearer();
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Clearing cached server configurations failed: ") + e.what(), "auth");
  }
}

// A call without answer; the ApiError says why (network, time-out).
void requireAnswer(const ApiResponse& response) { response.rethrowIfUnanswered(); }

ApiCall jsonPost(const std::string& path, const ordered_json& body) {
  ApiCall call("POST", path);
  call.jsonBody(body);
  return call;
}

// The user of an answer's "data": from "user" when present (must be an
// object), else from "data" itself.
AccountUser userOf(const json& data, bool requireUserMember) {
  const json& user = ModelJson::member(data, "user");
  if (user.is_null()) {
    // Sign-in insists on the "user" member; registration and the Google exchange also accept a
    // "data" that is itself the user.
    if (requireUserMember) throw AccountModelError("answer has no user");
    return AccountUser::fromJson(data);
  }
  if (!user.is_object()) throw AccountModelError("\"user\" is not an object");
  return AccountUser::fromJson(user);
}

// Null means the answer has no profile, which is fine. Another type throws, and since callers
// decode before they record, a bad "vpn" fails the call with no session stored.
std::optional<VpnProfileInfo> vpnOf(const json& data) {
  const json& vpn = ModelJson::member(data, "vpn");
  if (vpn.is_null()) return std::nullopt;
  if (!vpn.is_object()) throw AccountModelError("\"vpn\" is not an object");
  return VpnProfileInfo::fromJson(vpn);
}

SessionIdentityKind identityOf(const json& data) {
  const json& v = ModelJson::member(data, "identity_kind");
  if (v.is_null()) return SessionIdentityKind::unknown;
  if (!v.is_string()) throw AccountModelError("\"identity_kind\" is not text");
  return parseSessionIdentityKind(v.get<std::string>());
}

// The result refers into the given body, so the response has to stay alive while its data is read.
const json& dataObject(const json& body) {
  const json& data = ModelJson::member(body, "data");
  if (!data.is_object()) throw AccountModelError("answer has no data object");
  return data;
}

// Any failure on the way (no answer, an answer not understood, a session
// that could not be recorded) is reported as "connection_failed".
AccountAuthResult connectionFailed(ApiErrorKind kind = ApiErrorKind::malformed) {
  AccountAuthResult r;
  fillFromApiError(r, ApiError::connectionFailed(kind));
  return r;
}

// The session was granted but cannot be kept: the secure storage is locked
// or unusable. Told apart from a network failure so the user learns what to do.
AccountAuthResult storageUnavailable(const CredentialStoreError& e, const char* what) {
  AppLogger::auth(std::string(what) + ": the session cannot be stored (" + e.what() + ")", true);
  AccountAuthResult r;
  // No ApiError stands behind this failure, so the code is set by hand and error stays empty.
  r.errorCode = UserFacingErrors::kCredentialStorageUnavailable;
  return r;
}

// An answered call counts as malformed in advance, because what can still go wrong after it is the
// decoding. An unanswered one must carry an error, which is dereferenced here.
ApiErrorKind failureKind(const ApiResponse& response) {
  return response.answered ? ApiErrorKind::malformed : response.error->kind;
}

// The service's refusal as the account clients read it.
ApiError answerError(const ApiResponse& response, bool withValidationErrors = true) {
  // Works on the raw text instead of response.json, so a refusal whose body is not a JSON object
  // can still be reported with its status.
  const std::string& body = response.http.body;
  return ApiError::fromAnswer(response.status(), AccountAuthResponseParser::extractErrorCode(body),
                              AccountAuthResponseParser::extractMessage(body),
                              withValidationErrors ? AccountAuthResponseParser::extractValidationErrors(body)
                                                   : std::nullopt);
}

AccountAuthResult failureFrom(const ApiResponse& response) {
  AccountAuthResult r;
  fillFromApiError(r, answerError(response));
  return r;
}

}  // namespace

AccountAuthService::AccountAuthService(SecureCredentialStore& store, AuthEventPublisher& events, AuthService& tunnel,
                                       UserModeStore& modes)
    : store_(store), events_(events), tunnel_(tunnel), modes_(modes) {
  // Runs in the body, once the members are initialised, since the view reads token_ through this.
  // shared_from_this() cannot be used yet in a constructor.
  owner_ = std::make_shared<OwnerBillingSession>(std::make_shared<TokenView>(this), store_, modes_);
}

std::optional<std::string> AccountAuthService::currentToken() const { return token_; }
// An empty string counts as signed out, although currentToken() would still return it.
bool AccountAuthService::isAuthenticated() const { return token_ && !token_->empty(); }
bool AccountAuthService::hasValidOwnerSession() const { return owner_->hasValidOwnerSession(); }
bool AccountAuthService::isUsingOwnerSessionBearer() const { return owner_->isUsingOwnerSessionBearer(); }
std::optional<std::string> AccountAuthService::billingBearerToken() const { return owner_->billingBearerToken(); }
bool AccountAuthService::hasBillingAuth() const { return isAuthenticated() || hasValidOwnerSession(); }

Task<void> AccountAuthService::applyOwnerSessionSlideFromHeaders(platform::HttpHeaders headers) {
  co_await owner_->applyOwnerSessionSlideFromHeaders(std::move(headers));
}

Task<bool> AccountAuthService::refreshOwnerSessionViaVpnAuth() {
  bool renewed = co_await owner_->refreshOwnerSessionViaVpnAuth();
  co_return renewed;
}

Task<void> AccountAuthService::clearOwnerSession() { co_await owner_->clearOwnerSession(); }

// Can be run again at a later time, as resendVerification() does. A failed or empty read leaves a
// token already in memory in place, so a live session is not lost to a storage problem.
Task<void> AccountAuthService::initialize() {
  auto& store = store_;
  std::optional<std::string> stored;
  bool storageFailed = false;
  try {
    stored = co_await store.getSanctumToken();
  } catch (const CredentialStoreError&) {
    // The store has logged why; without a readable token the account is
    // signed out for now, and the stored data stays for a later start.
    storageFailed = true;
  }
  if (storageFailed) {
    // With an account still in memory nothing is announced; otherwise the failed read would show a
    // signed-in user as signed out.
    if (!isAuthenticated()) events_.syncAccountFromStorage(false, false);
    co_return;
  }
  if (stored && !stored->empty()) {
    token_ = stored;
  } else if (!token_ || token_->empty()) {
    // Neither the store nor memory has a token, so a user left from before must not outlive the
    // session.
    user_.reset();
  }
  // Comes after token_ is settled, because the owner session can read it through the view. It is
  // loaded without an account token too, since hasBillingAuth() accepts an owner session alone.
  co_await owner_->load();
  if (isAuthenticated()) {
    // This method restores the token but not user_, so id and e-mail for the announcement are read
    // from the store.
    auto userId = co_await store.getAccountUserId();
    auto email = co_await store.getUserEmail();
    manageVpnProfiles_ = co_await store.getManageVpnProfiles();
    events_.syncAccountFromStorage(true, manageVpnProfiles_, email, userId);
  } else {
    manageVpnProfiles_ = false;
    events_.syncAccountFromStorage(false, false);
  }
}

// Lets a store failure through as an exception. The callers set success after this returns, so a
// session that was not written is not reported as a sign-in.
Task<void> AccountAuthService::_persistSession(std::string token, AccountUser user, std::string source,
                                               SessionExtras extras) {
  auto& store = store_;
  // Each sign-in may ask a locked keyring to unlock, once.
  CredentialUnlockAttempt unlock = store.openUnlockAttempt();
  SecureCredentialStore::SignIn signIn;
  signIn.token = token;
  signIn.email = user.email;
  signIn.userId = user.id;
  signIn.tunnelHeld = tunnel_.currentSession().has_value();
  if (extras.vpn) signIn.vpnUsername = extras.vpn->resolvedUsername();
  signIn.dropVpnPassword = extras.dropVpnPassword;
  // Left unset when the answer brought no capabilities, as with registration; that is different
  // from passing false.
  if (extras.capabilities) signIn.manageVpnProfiles = extras.capabilities->manageVpnProfiles;
  // A session that cannot be kept is no sign-in: memory follows the store.
  SecureCredentialStore::SignInReplaced replaced = co_await store.saveSignIn(std::move(signIn));
  token_ = token;
  user_ = user;
  if (replaced.vpnState) {
    // Already gone from the store with the write above.
    tunnel_.clearTunnelSession(TunnelSessionClearReason::manual);
    // The clearer may be unset; an empty std::function tests false and the step is skipped.
    if (const auto& clearer = dependencies().configCacheClearer) platform::spawn(runCacheClear(clearer));
  }
  if (replaced.account) {
    // The stored owner session went with the write above; this drops the copy held in memory.
    owner_->forgetHeldSession();
    // Has to come before the extras are applied. If the old account had true and the new one
    // arrives without capabilities, the value ends as false; if the new one brings true, the next
    // step sets it again.
    manageVpnProfiles_ = false;
  }
  if (extras.capabilities) manageVpnProfiles_ = extras.capabilities->manageVpnProfiles;
  co_await modes_.setMode(UserMode::owner);
  // Published last, so that a listener asking the service finds the new token, user, capability
  // and mode in place.
  events_.publishUserAuthenticated(user.email, manageVpnProfiles_, std::move(source), user.id);
  AppLogger::auth("Account session recorded");
}

Task<AccountAuthResult> AccountAuthService::loginDashboard(std::string email, std::string password) {
  // The capability is part of the recorded session.
  auto result = co_await runLogin(std::move(email), std::move(password));
  co_return result;
}

Task<AccountAuthResult> AccountAuthService::runLogin(std::string email, std::string password) {
  // Filled by the storage handler below, so that this failure leaves with its own code instead of
  // connection_failed.
  std::optional<AccountAuthResult> stored;
  ApiErrorKind kind = ApiErrorKind::malformed;
  try {
    ordered_json body;
    body["email"] = ModelJson::trim(email);
    // Sent exactly as typed, unlike the e-mail, since blanks at the ends can belong to a password.
    body["password"] = password;
    body["device_name"] = kDeviceName;
    ApiResponse response = co_await NelvoApi::call(jsonPost("/auth/login", body));
    // Must precede requireAnswer(), which throws for an unanswered call: a time-out then reaches
    // the last return as a time-out and not as the initial malformed.
    kind = failureKind(response);
    requireAnswer(response);
    const bool decoded = response.status() == 200 && response.isObject();
    // Three outcomes: status 200 with an object and the success flag goes on; a 401, or a 200
    // whose flag is false, is a refusal built from the body; a 200 that is no JSON object throws
    // and ends as connection_failed.
    if (!decoded || !response.successFlag()) {
      if (response.status() == 200 && !decoded) throw AccountModelError("answer is not JSON");
      AppLogger::auth("Sign-in refused (HTTP " + std::to_string(response.status()) + ")", true);
      co_return failureFrom(response);
    }
    const json& data = dataObject(*response.json);
    AccountAuthResult r;
    r.user = userOf(data, true);
    // A missing token and an empty one become the same empty string, so one test covers both.
    auto token = ModelJson::textOf(data, "token").value_or("");
    if (token.empty()) {
      // A "success" that hands out no session is no sign-in.
      AppLogger::auth("Sign-in answer carried no token", true);
      co_return connectionFailed(ApiErrorKind::refused);
    }
    // The remaining parts are decoded before the session is recorded; a malformed one throws while
    // store and memory are still untouched.
    r.vpn = vpnOf(data);
    r.nextSteps = AccountAuthResponseParser::parseNextSteps(ModelJson::member(data, "next_steps"));
    r.identityKind = identityOf(data);
    const json& caps = ModelJson::member(data, "capabilities");
    if (!caps.is_null() && !caps.is_object()) throw AccountModelError("\"capabilities\" is not an object");
    r.capabilities = AccountCapabilities::fromJson(caps);
    std::string source = "login_dashboard";
    SessionExtras extras;
    extras.vpn = r.vpn;
    // dropVpnPassword keeps its default of false here, whereas registration and the Google
    // exchange set it.
    extras.capabilities = r.capabilities;
    co_await _persistSession(token, *r.user, source, std::move(extras));
    r.success = true;
    r.token = token;
    co_return r;
  } catch (const CredentialStoreError& e) {
    stored = storageUnavailable(e, "Sign-in failed");
  } catch (const std::exception& e) {
    AppLogger::auth(std::string("Sign-in failed: ") + e.what(), true);
  }
  if (stored) co_return *stored;
  co_return connectionFailed(kind);
}

Task<RegisterResult> AccountAuthService::registerAccount(std::string email, std::string name, std::string password,
                                                         std::string passwordConfirmation, std::string vpnUsername) {
  ApiErrorKind kind = ApiErrorKind::malformed;
  try {
    ordered_json body;
    body["name"] = ModelJson::trim(name);
    body["email"] = ModelJson::trim(email);
    body["vpn_username"] = ModelJson::trim(vpnUsername);
    body["password"] = password;
    body["password_confirmation"] = passwordConfirmation;
    body["device_name"] = kDeviceName;
    body["platform"] = "linux";
    ApiResponse response = co_await NelvoApi::call(jsonPost("/auth/register", body));
    kind = failureKind(response);
    requireAnswer(response);
    // Success is 201 here. A 200 falls into the refusal branch even when its success flag is true.
    const bool decoded = response.status() == 201 && response.isObject();
    if (!decoded || !response.successFlag()) {
      if (response.status() == 201 && !decoded) throw AccountModelError("answer is not JSON");
      AppLogger::auth("Registration refused (HTTP " + std::to_string(response.status()) + ")", true);
      RegisterResult r;
      fillFromApiError(r, answerError(response));
      // Read from the raw body of the refusal, so the user can be offered other names along with
      // the reason.
      r.usernameSuggestions = AccountAuthResponseParser::extractUsernameSuggestions(response.http.body);
      co_return r;
    }
    const json& data = dataObject(*response.json);
    AccountUser user = userOf(data, false);
    auto token = ModelJson::textOf(data, "token").value_or("");
    // Ends in the fixed text below with kind malformed; sign-in and the Google exchange report a
    // missing token as refused.
    if (token.empty()) throw AccountModelError("registration answer carried no token");
    RegisterResult r;
    r.vpn = vpnOf(data);
    std::optional<std::string> resolved = r.vpn ? r.vpn->resolvedUsername() : std::nullopt;
    // Prefers the name the service settled on. Without a profile, or with one that resolves to
    // nothing, the requested name is used trimmed: " vpn7 " gives "vpn7".
    r.vpnUsername = resolved ? *resolved : ModelJson::trim(vpnUsername);
    r.nextSteps = AccountAuthResponseParser::parseNextSteps(ModelJson::member(data, "next_steps"));
    std::string source = "register";
    SessionExtras extras;
    extras.vpn = r.vpn;
    extras.dropVpnPassword = true;
    co_await _persistSession(token, user, source, std::move(extras));
    r.success = true;
    co_return r;
  } catch (const std::exception& e) {
    AppLogger::auth(std::string("Registration failed: ") + e.what(), true);
  }
  // Registration reports its fixed text only, without a code.
  ApiError failure;
  // Reached after an exception. A refusal has already returned above with the service's own
  // message, so the fixed text does not cover it.
  failure.kind = kind;
  failure.message = "Could not create account. Check your connection.";
  RegisterResult r;
  fillFromApiError(r, std::move(failure));
  co_return r;
}

Task<VpnUsernameCheckResult> AccountAuthService::checkVpnUsername(std::string vpnUsername) {
  VpnUsernameCheckResult r;
  std::string name = ModelJson::trim(vpnUsername);
  // A blank name is settled without a request: success true, available false and no errors, so an
  // empty input field does not show a failure.
  if (name.empty()) {
    r.success = true;
    co_return r;
  }
  // The failure is refined as more is known: malformed by default, the call's own kind when there
  // was no answer, and the service's reason for a refusal.
  ApiError failure = ApiError::connectionFailed(ApiErrorKind::malformed);
  try {
    ApiCall call("GET", "/auth/vpn-username/check");
    call.withQuery("vpn_username", name);
    ApiResponse response = co_await NelvoApi::call(std::move(call));
    if (!response.answered) failure = ApiError::connectionFailed(response.error->kind);
    requireAnswer(response);
    if (response.status() == 200 && response.isObject() && response.successFlag()) {
      const json& data = response.data();
      const json& available = ModelJson::member(data, "available");
      // A missing or non-boolean value reads as not available. The type test also keeps
      // get<bool>() from throwing.
      r.available = available.is_boolean() && available.get<bool>();
      r.errors = AccountAuthResponseParser::stringList(ModelJson::member(data, "errors"));
      r.suggestions = AccountAuthResponseParser::stringList(ModelJson::member(data, "suggestions"));
      r.success = true;
      co_return r;
    }
    failure = answerError(response);
  } catch (const std::exception& e) {
    AppLogger::auth(std::string("VPN username check failed: ") + e.what(), true);
  }
  // A fresh result, because r may be half filled: available could already be true when reading one
  // of the lists throws.
  VpnUsernameCheckResult failed;
  failed.error = std::move(failure);
  co_return failed;
}

Task<AccountAuthResult> AccountAuthService::forgotPassword(std::string email) {
  ApiErrorKind kind = ApiErrorKind::malformed;
  try {
    ordered_json body;
    body["email"] = ModelJson::trim(email);
    ApiResponse response = co_await NelvoApi::call(jsonPost("/auth/forgot-password", body));
    kind = failureKind(response);
    requireAnswer(response);
    AccountAuthResult r;
    // The status alone decides; the body of a successful answer is not looked at.
    if (response.ok()) {
      r.success = true;
      co_return r;
    }
    fillFromApiError(r, answerError(response, false));
    co_return r;
  } catch (const std::exception& e) {
    AppLogger::auth(std::string("Password reset e-mail failed: ") + e.what(), true);
  }
  co_return connectionFailed(kind);
}

namespace {
// The guard works on plain answers; a call without answer throws here so that
// the guard passes it on unchanged.
Task<platform::HttpResponse> postResendVerification(std::string bearer) {
  ApiCall call("POST", "/auth/resend-verification");
  call.withBearer(std::move(bearer));
  ApiResponse response = co_await NelvoApi::call(std::move(call));
  response.rethrowIfUnanswered();
  co_return response.http;
}
}  // namespace

Task<AccountAuthResult> AccountAuthService::resendVerification() {
  // Picks up a stored token first, so the call also works before anything else has loaded the
  // session.
  co_await initialize();
  // When it is unknown whether the owner session is primary, it counts as primary.
  bool ownerOnPrimary = hasValidOwnerSession() && owner_->isPrimary().value_or(true);
  auto bearer = billingBearerToken();
  // An account token is enough, otherwise a primary owner session is needed. A valid owner session
  // with isPrimary() false and no account token is turned away here without a request, even if it
  // has a bearer.
  if ((!isAuthenticated() && !ownerOnPrimary) || !bearer || bearer->empty()) {
    AccountAuthResult r;
    fillFromApiError(r, ApiError::notAuthenticated("Sign in required"));
    co_return r;
  }
  ApiErrorKind kind = ApiErrorKind::malformed;
  try {
    // Hands over the function, not an answer, so the guard supplies the bearer; the local one
    // served the check above. shared_from_this() requires the service to be held by a shared_ptr
    // and keeps it alive during the call.
    platform::HttpResponse answer = co_await AccountOwnerApiGuard::send(shared_from_this(), postResendVerification);
    ApiResponse response = NelvoApi::decode(std::move(answer));
    if (response.ok()) {
      AccountAuthResult r;
      r.success = true;
      co_return r;
    }
    co_return failureFrom(response);
  } catch (const platform::HttpTimeoutError& e) {
    // A call without answer arrives as an exception from the guard, so the kind follows from the
    // exception type and not from failureKind().
    kind = ApiErrorKind::timeout;
    AppLogger::auth(std::string("Verification e-mail failed: ") + e.what(), true);
  } catch (const platform::HttpError& e) {
    kind = ApiErrorKind::network;
    AppLogger::auth(std::string("Verification e-mail failed: ") + e.what(), true);
  } catch (const std::exception& e) {
    AppLogger::auth(std::string("Verification e-mail failed: ") + e.what(), true);
  }
  co_return connectionFailed(kind);
}

Task<std::optional<AccountMeResponse>> AccountAuthService::fetchMe() {
  AccountMeResult result = co_await fetchMeResult();
  // A member of a local variable is not moved implicitly, hence the explicit move.
  co_return std::move(result.me);
}

Task<AccountMeResult> AccountAuthService::fetchMeResult() {
  AccountMeResult out;
  if (!isAuthenticated()) {
    out.error = ApiError::notAuthenticated("Sign in required");
    co_return out;
  }
  ApiErrorKind kind = ApiErrorKind::malformed;
  try {
    // A copy, not a reference: it is compared with token_ after the wait. The check above
    // guarantees that token_ holds a value here.
    const std::string bearer = *token_;
    ApiCall call("GET", "/auth/me");
    call.withBearer(bearer);
    ApiResponse response = co_await NelvoApi::call(std::move(call));
    kind = failureKind(response);
    requireAnswer(response);
    // Signed out (or into another account) while the answer was on its way:
    // it no longer describes the account held, and must not be stored.
    if (token_ != bearer) {
      out.error = ApiError::notAuthenticated("Sign in required");
      co_return out;
    }
    if (response.status() != 200) {
      out.error = answerError(response, false);
      co_return out;
    }
    if (!response.isObject()) throw AccountModelError("answer is not an object");
    const json& body = *response.json;
    const json& data = ModelJson::member(body, "data");
    if (!data.is_null() && !data.is_object()) throw AccountModelError("\"data\" is not an object");
    // Accepts both shapes, the account inside "data" or as the whole body; a null "data" selects
    // the body.
    AccountMeResponse me = AccountMeResponse::fromJson(data.is_null() ? body : data);
    co_await VpnCredentialPersistence::syncProfileHint(store_, me.vpn, me.user.email);
    co_await applyAccountCapabilities(me.capabilities);
    // Moved last, since the two calls above still read from it. If one of them throws, me stays
    // empty and error is set below.
    out.me = std::move(me);
    co_return out;
  } catch (const std::exception& e) {
    AppLogger::auth(std::string("Account profile request failed: ") + e.what(), true);
  }
  out.error = ApiError::connectionFailed(kind);
  co_return out;
}

Task<void> AccountAuthService::applyAccountCapabilities(AccountCapabilities capabilities) {
  manageVpnProfiles_ = capabilities.manageVpnProfiles;
  auto& store = store_;
  co_await store.saveManageVpnProfiles(manageVpnProfiles_);
  // Tested after the write because a sign-out may have run during it; without this the account
  // would be announced as signed in again.
  if (!isAuthenticated()) co_return;
  std::optional<std::int64_t> id;
  std::optional<std::string> email;
  // After a restart the token is restored without user_, so id and e-mail then come from the
  // store.
  if (user_) {
    id = user_->id;
    email = user_->email;
  } else {
    id = co_await store.getAccountUserId();
    email = co_await store.getUserEmail();
  }
  events_.syncAccountFromStorage(true, manageVpnProfiles_, email, id);
}

Task<AccountAuthResult> AccountAuthService::signInWithSocial(std::string idToken,
                                                             std::optional<std::string> vpnUsername) {
  // The capability is part of the recorded session.
  auto result = co_await runSocial(std::move(idToken), std::move(vpnUsername));
  co_return result;
}

Task<AccountAuthResult> AccountAuthService::runSocial(std::string idToken, std::optional<std::string> vpnUsername) {
  std::optional<AccountAuthResult> stored;
  ApiErrorKind kind = ApiErrorKind::malformed;
  try {
    ordered_json body;
    body["id_token"] = idToken;
    body["device_name"] = kDeviceName;
    body["platform"] = "linux";
    if (vpnUsername) {
      auto trimmed = ModelJson::trim(*vpnUsername);
      // A blank name is left out of the request instead of being sent as an empty text.
      if (!trimmed.empty()) body["vpn_username"] = trimmed;
    }
    ApiResponse response = co_await NelvoApi::call(jsonPost("/auth/social/google", body));
    kind = failureKind(response);
    requireAnswer(response);
    bool statusOk = response.status() == 200 || response.status() == 201;
    const bool decoded = statusOk && response.isObject();
    if (!decoded || !response.successFlag()) {
      if (statusOk && !decoded) throw AccountModelError("answer is not JSON");
      AppLogger::auth("Google account exchange refused (HTTP " + std::to_string(response.status()) + ")", true);
      AccountAuthResult r = failureFrom(response);
      r.usernameSuggestions = AccountAuthResponseParser::extractUsernameSuggestions(response.http.body);
      r.httpStatus = response.status();
      co_return r;
    }
    const json& data = dataObject(*response.json);
    AccountAuthResult r;
    auto token = ModelJson::textOf(data, "token").value_or("");
    r.user = userOf(data, false);
    r.vpn = vpnOf(data);
    r.nextSteps = AccountAuthResponseParser::parseNextSteps(ModelJson::member(data, "next_steps"));
    // A 201 settles it without looking at the field. For a 200, true means new, false or null
    // means known, and another type such as "yes" throws.
    if (response.status() == 201) {
      r.isNewUser = true;
    } else {
      const json& isNew = ModelJson::member(data, "is_new_user");
      if (!isNew.is_null() && !isNew.is_boolean()) throw AccountModelError("\"is_new_user\" is not a boolean");
      r.isNewUser = isNew.is_boolean() && isNew.get<bool>();
    }
    r.identityKind = identityOf(data);
    const json& caps = ModelJson::member(data, "capabilities");
    if (!caps.is_null() && !caps.is_object()) throw AccountModelError("\"capabilities\" is not an object");
    r.capabilities = AccountCapabilities::fromJson(caps);
    // Checked after the decoding, so an answer with both a broken "vpn" and no token is reported
    // as malformed, not as refused.
    if (token.empty()) {
      AppLogger::auth("Google account exchange carried no token", true);
      co_return connectionFailed(ApiErrorKind::refused);
    }
    std::string source = "account_auth";
    SessionExtras extras;
    extras.vpn = r.vpn;
    extras.dropVpnPassword = true;
    extras.capabilities = r.capabilities;
    co_await _persistSession(token, *r.user, source, std::move(extras));
    if (r.vpn) {
      auto resolved = r.vpn->resolvedUsername();
      // Falls back to the profile's plain username. Without a profile vpnUsername stays empty; the
      // requested name is not put in its place as registration does.
      r.vpnUsername = resolved ? resolved : r.vpn->username;
    }
    r.success = true;
    r.token = token;
    co_return r;
  } catch (const CredentialStoreError& e) {
    stored = storageUnavailable(e, "Google account exchange failed");
  } catch (const std::exception& e) {
    AppLogger::auth(std::string("Google account exchange failed: ") + e.what(), true);
  }
  if (stored) co_return *stored;
  co_return connectionFailed(kind);
}

// Static and given its own copy of the token, so the spawned task does not touch the service and
// may outlive it.
Task<void> AccountAuthService::remoteLogout(std::string token) {
  // Best effort: the token is gone locally; the service forgets it on its own.
  ApiCall call("POST", "/auth/logout");
  call.headers = ApiHeaderSet::acceptOnly;
  call.withBearer(std::move(token));
  // Limits the background call to 8 seconds.
  call.timeout = platform::Millis(8000);
  co_await NelvoApi::call(std::move(call));
}

Task<void> AccountAuthService::logout() {
  // Both values are taken before the reset, as the event and the remote call at the end depend on
  // them.
  bool wasSignedIn = isAuthenticated();
  std::string kept = token_.value_or("");
  // Memory is emptied before the first co_await, so work that runs in between sees the account
  // signed out, and a fetchMeResult() still waiting discards its answer.
  token_.reset();
  user_.reset();
  manageVpnProfiles_ = false;
  // Signing out never fails on storage: what cannot be cleared now is
  // reported, and the process is signed out all the same.
  try {
    auto& store = store_;
    co_await store.clearSanctumToken();
    co_await store.clearManageVpnProfiles();
  } catch (const CredentialStoreError& e) {
    AppLogger::warning(std::string("Sign-out could not clear the stored token: ") + e.what(), "auth");
  }
  // A try block of its own, so that a failure to clear the token does not keep the owner session
  // from being cleared.
  try {
    co_await clearOwnerSession();
  } catch (const CredentialStoreError& e) {
    AppLogger::warning(std::string("Sign-out could not clear the stored owner session: ") + e.what(), "auth");
  }
  // A repeated sign-out finds no token, so it publishes no second event and sends no request.
  if (wasSignedIn) events_.publishUserSignedOut(AuthSignOutScope::account, "logout");
  if (!kept.empty()) platform::spawn(remoteLogout(kept));
}

}  // namespace nelvo
