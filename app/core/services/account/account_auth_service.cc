#include "core/services/account/account_auth_service.h"

#include "core/constants/app_constants.h"
#include "core/error_handling/user_facing_errors.h"
#include "core/http/nelvo_api_headers.h"
#include "core/models/model_json.h"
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
using platform::HttpRequest;
using platform::HttpResponse;
using platform::Task;

namespace {

// Lets the owner session read the account token without owning the service.
class TokenView : public AccountTokenSource {
 public:
  explicit TokenView(AccountAuthService* service) : service_(service) {}
  std::optional<std::string> currentToken() const override { return service_->currentToken(); }
  Task<void> initialize() override { co_return; }

 private:
  AccountAuthService* service_;
};

std::shared_ptr<AccountAuthService>& slot() {
  static std::shared_ptr<AccountAuthService> service;
  return service;
}

AccountAuthService::ConfigCacheClearer& cacheClearer() {
  static AccountAuthService::ConfigCacheClearer clearer;
  return clearer;
}

Task<void> runCacheClear(AccountAuthService::ConfigCacheClearer clearer) {
  try {
    co_await clearer();
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Clearing cached server configurations failed: ") + e.what(), "auth");
  }
}

HttpRequest makeRequest(std::string method, const std::string& path, const HeaderMap& headers,
                        std::optional<ordered_json> body) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = AppConstants::apiUrl(path);
  request.headers = toHttpHeaders(headers);
  if (body) {
    request.body = body->dump();
    request.contentType = "application/json";
  }
  return request;
}

// The body as an object, or throws (a malformed answer is a failed call).
json decodeObject(const std::string& body) {
  json v = json::parse(body);
  if (!v.is_object()) throw AccountModelError("answer is not an object");
  return v;
}

bool successTrue(const json& body) {
  auto it = body.find("success");
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

std::optional<json> tryDecode(const std::string& body) {
  json v = json::parse(body, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

// The user of an answer's "data": from "user" when present (must be an
// object), else from "data" itself.
AccountUser userOf(const json& data, bool requireUserMember) {
  const json& user = ModelJson::member(data, "user");
  if (user.is_null()) {
    if (requireUserMember) throw AccountModelError("answer has no user");
    return AccountUser::fromJson(data);
  }
  if (!user.is_object()) throw AccountModelError("\"user\" is not an object");
  return AccountUser::fromJson(user);
}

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

const json& dataObject(const json& body) {
  const json& data = ModelJson::member(body, "data");
  if (!data.is_object()) throw AccountModelError("answer has no data object");
  return data;
}

AccountAuthResult connectionFailed() {
  AccountAuthResult r;
  r.errorCode = "connection_failed";
  return r;
}

// The session was granted but cannot be kept: the secure storage is locked
// or unusable. Told apart from a network failure so the user learns what to do.
AccountAuthResult storageUnavailable(const CredentialStoreError& e, const char* what) {
  AppLogger::auth(std::string(what) + ": the session cannot be stored (" + e.what() + ")", true);
  AccountAuthResult r;
  r.errorCode = UserFacingErrors::kCredentialStorageUnavailable;
  return r;
}

AccountAuthResult failureFrom(const HttpResponse& response) {
  AccountAuthResult r;
  r.message = AccountAuthResponseParser::extractMessage(response.body);
  r.errorCode = AccountAuthResponseParser::extractErrorCode(response.body);
  r.validationErrors = AccountAuthResponseParser::extractValidationErrors(response.body);
  return r;
}

}  // namespace

AccountAuthService::AccountAuthService()
    : registrationHttp_(std::make_shared<platform::HttpClient>()),
      passwordHttp_(std::make_shared<platform::HttpClient>()) {
  owner_ = std::make_shared<OwnerBillingSession>(std::make_shared<TokenView>(this));
}

std::shared_ptr<AccountAuthService> AccountAuthService::instancePtr() {
  auto& s = slot();
  if (!s) {
    s = std::make_shared<AccountAuthService>();
    OwnerSessionAccount::setCurrent(s);
  }
  return s;
}

AccountAuthService& AccountAuthService::instance() { return *instancePtr(); }

void AccountAuthService::resetForTesting() {
  if (slot() && OwnerSessionAccount::current() == slot()) OwnerSessionAccount::setCurrent(nullptr);
  slot().reset();
}

void AccountAuthService::setConfigCacheClearer(ConfigCacheClearer clearer) { cacheClearer() = std::move(clearer); }

std::optional<std::string> AccountAuthService::currentToken() const { return token_; }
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

Task<void> AccountAuthService::initialize() {
  auto& store = SecureCredentialStore::instance();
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
    if (!isAuthenticated()) AuthEventPublisher::instance().syncAccountFromStorage(false, false);
    co_return;
  }
  if (stored && !stored->empty()) {
    token_ = stored;
  } else if (!token_ || token_->empty()) {
    user_.reset();
  }
  co_await owner_->load();
  if (isAuthenticated()) {
    auto userId = co_await store.getAccountUserId();
    auto email = co_await store.getUserEmail();
    manageVpnProfiles_ = co_await store.getManageVpnProfiles();
    AuthEventPublisher::instance().syncAccountFromStorage(true, manageVpnProfiles_, email, userId);
  } else {
    manageVpnProfiles_ = false;
    AuthEventPublisher::instance().syncAccountFromStorage(false, false);
  }
}

Task<void> AccountAuthService::_persistSession(std::string token, AccountUser user, std::string source) {
  auto& store = SecureCredentialStore::instance();
  auto previousId = co_await store.getAccountUserId();
  auto previousToken = token_;
  auto previousUser = user_;
  token_ = token;
  user_ = user;
  std::exception_ptr notStored;
  try {
    co_await store.saveSanctumToken(token);
  } catch (const CredentialStoreError&) {
    notStored = std::current_exception();
  }
  if (notStored) {
    // A session that cannot be kept is no sign-in: memory follows the store.
    token_ = previousToken;
    user_ = previousUser;
    std::rethrow_exception(notStored);
  }
  co_await store.saveUserEmail(user.email);
  if (user.id > 0) {
    bool tunnelHeld = AuthService::instance().getSessionData().has_value();
    bool changed = !previousId || (*previousId > 0 && *previousId != user.id);
    if (changed || tunnelHeld) {
      co_await store.clearVpnCredentials();
      AuthService::instance().clearTunnelSession(TunnelSessionClearReason::manual);
      if (cacheClearer()) platform::spawn(runCacheClear(cacheClearer()));
    }
    co_await store.saveAccountUserId(user.id);
  }
  co_await UserModeStore::setMode(UserMode::owner);
  AuthEventPublisher::instance().publishUserAuthenticated(user.email, manageVpnProfiles_, std::move(source), user.id);
  AppLogger::auth("Account session recorded");
}

Task<void> AccountAuthService::syncProfileHint(std::optional<VpnProfileInfo> vpn, std::string email) {
  // The VPN username the account uses is kept as a hint for the sign-in
  // forms; the password stays with the service.
  if (!vpn) co_return;
  auto username = vpn->resolvedUsername();
  if (!username) co_return;
  std::string name = *username;
  std::optional<std::string> hintEmail;
  if (!email.empty()) hintEmail = email;
  co_await SecureCredentialStore::instance().saveVpnUsernameHint(name, hintEmail);
}

Task<AccountAuthResult> AccountAuthService::loginDashboard(std::string email, std::string password) {
  auto result = co_await runLogin(std::move(email), std::move(password));
  if (result.success) co_await applyAccountCapabilities(result.capabilities);
  co_return result;
}

Task<AccountAuthResult> AccountAuthService::runLogin(std::string email, std::string password) {
  std::optional<AccountAuthResult> stored;
  try {
    ordered_json body;
    body["email"] = ModelJson::trim(email);
    body["password"] = password;
    body["device_name"] = kDeviceName;
    HttpRequest request = makeRequest("POST", "/auth/login", NelvoApiHeaders::jsonWithBody(), body);
    auto response = co_await NelvoHttpClient::shared().send(std::move(request));
    std::optional<json> decoded = response.status == 200 ? tryDecode(response.body) : std::nullopt;
    if (!decoded || !successTrue(*decoded)) {
      if (response.status == 200 && !decoded) throw AccountModelError("answer is not JSON");
      AppLogger::auth("Sign-in refused (HTTP " + std::to_string(response.status) + ")", true);
      co_return failureFrom(response);
    }
    const json& data = dataObject(*decoded);
    AccountAuthResult r;
    r.user = userOf(data, true);
    auto token = ModelJson::textOf(data, "token").value_or("");
    if (token.empty()) {
      // A "success" that hands out no session is no sign-in.
      AppLogger::auth("Sign-in answer carried no token", true);
      co_return connectionFailed();
    }
    r.vpn = vpnOf(data);
    r.nextSteps = AccountAuthResponseParser::parseNextSteps(ModelJson::member(data, "next_steps"));
    r.identityKind = identityOf(data);
    const json& caps = ModelJson::member(data, "capabilities");
    if (!caps.is_null() && !caps.is_object()) throw AccountModelError("\"capabilities\" is not an object");
    r.capabilities = AccountCapabilities::fromJson(caps);
    std::string source = "login_dashboard";
    co_await _persistSession(token, *r.user, source);
    co_await syncProfileHint(r.vpn, r.user->email);
    r.success = true;
    r.token = token;
    co_return r;
  } catch (const CredentialStoreError& e) {
    stored = storageUnavailable(e, "Sign-in failed");
  } catch (const std::exception& e) {
    AppLogger::auth(std::string("Sign-in failed: ") + e.what(), true);
  }
  if (stored) co_return *stored;
  co_return connectionFailed();
}

Task<RegisterResult> AccountAuthService::registerAccount(std::string email, std::string name, std::string password,
                                                         std::string passwordConfirmation, std::string vpnUsername) {
  try {
    ordered_json body;
    body["name"] = ModelJson::trim(name);
    body["email"] = ModelJson::trim(email);
    body["vpn_username"] = ModelJson::trim(vpnUsername);
    body["password"] = password;
    body["password_confirmation"] = passwordConfirmation;
    body["device_name"] = kDeviceName;
    body["platform"] = "linux";
    HttpRequest request = makeRequest("POST", "/auth/register", NelvoApiHeaders::jsonWithBody(), body);
    auto response = co_await registrationHttp_->send(std::move(request));
    std::optional<json> decoded = response.status == 201 ? tryDecode(response.body) : std::nullopt;
    if (!decoded || !successTrue(*decoded)) {
      if (response.status == 201 && !decoded) throw AccountModelError("answer is not JSON");
      AppLogger::auth("Registration refused (HTTP " + std::to_string(response.status) + ")", true);
      RegisterResult r;
      r.message = AccountAuthResponseParser::extractMessage(response.body);
      r.errorCode = AccountAuthResponseParser::extractErrorCode(response.body);
      r.validationErrors = AccountAuthResponseParser::extractValidationErrors(response.body);
      r.usernameSuggestions = AccountAuthResponseParser::extractUsernameSuggestions(response.body);
      co_return r;
    }
    const json& data = dataObject(*decoded);
    AccountUser user = userOf(data, false);
    auto token = ModelJson::textOf(data, "token").value_or("");
    if (token.empty()) throw AccountModelError("registration answer carried no token");
    RegisterResult r;
    r.vpn = vpnOf(data);
    std::optional<std::string> resolved = r.vpn ? r.vpn->resolvedUsername() : std::nullopt;
    r.vpnUsername = resolved ? *resolved : ModelJson::trim(vpnUsername);
    r.nextSteps = AccountAuthResponseParser::parseNextSteps(ModelJson::member(data, "next_steps"));
    std::string source = "register";
    co_await _persistSession(token, user, source);
    co_await syncProfileHint(r.vpn, user.email);
    co_await SecureCredentialStore::instance().clearVpnPassword();
    r.success = true;
    co_return r;
  } catch (const std::exception& e) {
    AppLogger::auth(std::string("Registration failed: ") + e.what(), true);
  }
  RegisterResult r;
  r.message = "Could not create account. Check your connection.";
  co_return r;
}

Task<VpnUsernameCheckResult> AccountAuthService::checkVpnUsername(std::string vpnUsername) {
  VpnUsernameCheckResult r;
  std::string name = ModelJson::trim(vpnUsername);
  if (name.empty()) {
    r.success = true;
    co_return r;
  }
  try {
    HttpRequest request = makeRequest("GET", "/auth/vpn-username/check", NelvoApiHeaders::json(), std::nullopt);
    request.url += "?vpn_username=" + platform::HttpClient::percentEncode(name);
    auto response = co_await registrationHttp_->send(std::move(request));
    auto decoded = tryDecode(response.body);
    if (response.status == 200 && decoded && successTrue(*decoded)) {
      const json& data = ModelJson::member(*decoded, "data");
      const json& available = ModelJson::member(data, "available");
      r.available = available.is_boolean() && available.get<bool>();
      r.errors = AccountAuthResponseParser::stringList(ModelJson::member(data, "errors"));
      r.suggestions = AccountAuthResponseParser::stringList(ModelJson::member(data, "suggestions"));
      r.success = true;
      co_return r;
    }
  } catch (const std::exception& e) {
    AppLogger::auth(std::string("VPN username check failed: ") + e.what(), true);
  }
  co_return VpnUsernameCheckResult{};
}

Task<AccountAuthResult> AccountAuthService::forgotPassword(std::string email) {
  try {
    ordered_json body;
    body["email"] = ModelJson::trim(email);
    HttpRequest request = makeRequest("POST", "/auth/forgot-password", NelvoApiHeaders::jsonWithBody(), body);
    auto response = co_await passwordHttp_->send(std::move(request));
    AccountAuthResult r;
    if (response.ok()) {
      r.success = true;
      co_return r;
    }
    r.message = AccountAuthResponseParser::extractMessage(response.body);
    r.errorCode = AccountAuthResponseParser::extractErrorCode(response.body);
    co_return r;
  } catch (const std::exception& e) {
    AppLogger::auth(std::string("Password reset e-mail failed: ") + e.what(), true);
  }
  co_return connectionFailed();
}

namespace {
Task<HttpResponse> postResendVerification(std::string bearer) {
  HttpRequest request = makeRequest("POST", "/auth/resend-verification", NelvoApiHeaders::bearer(bearer), std::nullopt);
  auto response = co_await NelvoHttpClient::shared().send(std::move(request));
  co_return response;
}
}  // namespace

Task<AccountAuthResult> AccountAuthService::resendVerification() {
  co_await initialize();
  bool ownerOnPrimary = hasValidOwnerSession() && owner_->isPrimary().value_or(true);
  auto bearer = billingBearerToken();
  if ((!isAuthenticated() && !ownerOnPrimary) || !bearer || bearer->empty()) {
    AccountAuthResult r;
    r.message = "Sign in required";
    r.errorCode = "not_authenticated";
    co_return r;
  }
  try {
    auto response = co_await AccountOwnerApiGuard::send(shared_from_this(), postResendVerification);
    if (response.ok()) {
      AccountAuthResult r;
      r.success = true;
      co_return r;
    }
    co_return failureFrom(response);
  } catch (const std::exception& e) {
    AppLogger::auth(std::string("Verification e-mail failed: ") + e.what(), true);
  }
  co_return connectionFailed();
}

Task<std::optional<AccountMeResponse>> AccountAuthService::fetchMe() {
  if (!isAuthenticated()) co_return std::nullopt;
  try {
    HttpRequest request = makeRequest("GET", "/auth/me", NelvoApiHeaders::bearer(*token_), std::nullopt);
    auto response = co_await NelvoHttpClient::shared().send(std::move(request));
    if (response.status != 200) co_return std::nullopt;
    json body = decodeObject(response.body);
    const json& data = ModelJson::member(body, "data");
    if (!data.is_null() && !data.is_object()) throw AccountModelError("\"data\" is not an object");
    AccountMeResponse me = AccountMeResponse::fromJson(data.is_null() ? body : data);
    co_await syncProfileHint(me.vpn, me.user.email);
    co_await applyAccountCapabilities(me.capabilities);
    co_return me;
  } catch (const std::exception& e) {
    AppLogger::auth(std::string("Account profile request failed: ") + e.what(), true);
  }
  co_return std::nullopt;
}

Task<void> AccountAuthService::applyAccountCapabilities(AccountCapabilities capabilities) {
  manageVpnProfiles_ = capabilities.manageVpnProfiles;
  auto& store = SecureCredentialStore::instance();
  co_await store.saveManageVpnProfiles(manageVpnProfiles_);
  if (!isAuthenticated()) co_return;
  std::optional<std::int64_t> id;
  std::optional<std::string> email;
  if (user_) {
    id = user_->id;
    email = user_->email;
  } else {
    id = co_await store.getAccountUserId();
    email = co_await store.getUserEmail();
  }
  AuthEventPublisher::instance().syncAccountFromStorage(true, manageVpnProfiles_, email, id);
}

Task<AccountAuthResult> AccountAuthService::signInWithSocial(std::string idToken,
                                                             std::optional<std::string> vpnUsername) {
  auto result = co_await runSocial(std::move(idToken), std::move(vpnUsername));
  if (result.success) co_await applyAccountCapabilities(result.capabilities);
  co_return result;
}

Task<AccountAuthResult> AccountAuthService::runSocial(std::string idToken, std::optional<std::string> vpnUsername) {
  std::optional<AccountAuthResult> stored;
  try {
    ordered_json body;
    body["id_token"] = idToken;
    body["device_name"] = kDeviceName;
    body["platform"] = "linux";
    if (vpnUsername) {
      auto trimmed = ModelJson::trim(*vpnUsername);
      if (!trimmed.empty()) body["vpn_username"] = trimmed;
    }
    HttpRequest request = makeRequest("POST", "/auth/social/google", NelvoApiHeaders::jsonWithBody(), body);
    auto response = co_await NelvoHttpClient::shared().send(std::move(request));
    bool statusOk = response.status == 200 || response.status == 201;
    std::optional<json> decoded = statusOk ? tryDecode(response.body) : std::nullopt;
    if (!decoded || !successTrue(*decoded)) {
      if (statusOk && !decoded) throw AccountModelError("answer is not JSON");
      AppLogger::auth("Google account exchange refused (HTTP " + std::to_string(response.status) + ")", true);
      AccountAuthResult r = failureFrom(response);
      r.usernameSuggestions = AccountAuthResponseParser::extractUsernameSuggestions(response.body);
      r.httpStatus = response.status;
      co_return r;
    }
    const json& data = dataObject(*decoded);
    AccountAuthResult r;
    auto token = ModelJson::textOf(data, "token").value_or("");
    r.user = userOf(data, false);
    r.vpn = vpnOf(data);
    r.nextSteps = AccountAuthResponseParser::parseNextSteps(ModelJson::member(data, "next_steps"));
    if (response.status == 201) {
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
    if (token.empty()) {
      AppLogger::auth("Google account exchange carried no token", true);
      co_return connectionFailed();
    }
    std::string source = "account_auth";
    co_await _persistSession(token, *r.user, source);
    if (r.vpn) {
      auto resolved = r.vpn->resolvedUsername();
      r.vpnUsername = resolved ? resolved : r.vpn->username;
    }
    co_await syncProfileHint(r.vpn, r.user->email);
    co_await SecureCredentialStore::instance().clearVpnPassword();
    r.success = true;
    r.token = token;
    co_return r;
  } catch (const CredentialStoreError& e) {
    stored = storageUnavailable(e, "Google account exchange failed");
  } catch (const std::exception& e) {
    AppLogger::auth(std::string("Google account exchange failed: ") + e.what(), true);
  }
  if (stored) co_return *stored;
  co_return connectionFailed();
}

Task<void> AccountAuthService::remoteLogout(std::string token) {
  try {
    HttpRequest request;
    request.method = "POST";
    request.url = AppConstants::apiUrl("/auth/logout");
    HeaderMap headers;
    headers.set("Accept", "application/json");
    headers.set("Authorization", "Bearer " + token);
    request.headers = toHttpHeaders(headers);
    request.timeout = platform::Millis(8000);
    co_await NelvoHttpClient::shared().send(std::move(request));
  } catch (...) {
    // The token is gone locally; the service forgets it on its own.
  }
}

Task<void> AccountAuthService::logout() {
  bool wasSignedIn = isAuthenticated();
  std::string kept = token_.value_or("");
  token_.reset();
  user_.reset();
  manageVpnProfiles_ = false;
  // Signing out never fails on storage: what cannot be cleared now is
  // reported, and the process is signed out all the same.
  try {
    auto& store = SecureCredentialStore::instance();
    co_await store.clearSanctumToken();
    co_await store.clearManageVpnProfiles();
  } catch (const CredentialStoreError& e) {
    AppLogger::warning(std::string("Sign-out could not clear the stored token: ") + e.what(), "auth");
  }
  try {
    co_await clearOwnerSession();
  } catch (const CredentialStoreError& e) {
    AppLogger::warning(std::string("Sign-out could not clear the stored owner session: ") + e.what(), "auth");
  }
  if (wasSignedIn) AuthEventPublisher::instance().publishUserSignedOut(AuthSignOutScope::account, "logout");
  if (!kept.empty()) platform::spawn(remoteLogout(kept));
}

}  // namespace nelvo
