/*
 * Holds the current tunnel session in memory beside its stored copy and runs the requests that
 * create, check and end it. A session comes in by restore, password sign-in or a committed
 * exchange, and each of these starts monitoring and informs the event publisher. Logout, an
 * explicit clear and an expiry found on reading drop it from memory, clear the storage and cancel
 * monitoring. Server list and configuration requests are passed to fetchers that must be installed
 * first, otherwise they raise. Several methods are coroutines working on the same session field,
 * so it can change while one of them waits.
 */
#include "core/services/auth/auth_service.h"
#include "core/utils/error_text.h"

#include "core/constants/app_constants.h"
#include "core/http/api_correlation_logger.h"
#include "core/http/nelvo_api.h"
#include "platform/io/json_read.h"
#include "core/services/account/owner_session_account.h"
#include "core/services/auth/auth_event_publisher.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/auth/tunnel_session_owner_validation.h"
#include "core/services/auth/tunnel_session_storage.h"
#include "core/services/auth/tunnel_session_validation.h"
#include "core/utils/app_logger.h"
#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/io/http_client.h"

namespace nelvo {
namespace {

// Picks the text shown for a refusal: "message", then "error", then "Authentication failed". It
// also extracts the structured failure and the profile context, which a refused answer may still
// carry.
AuthResult refusedText(const ApiResponse& answer) {
  const int status = answer.status();
  AuthResult result;
  const nlohmann::json json = answer.isObject() ? *answer.json : nlohmann::json();
  const auto& message = ModelJson::member(json, "message");
  // A body that is no object, or a "message" of another type than text, is not interpreted
  // further: with status 503 the result says "Server error: 503".
  if (!json.is_object() || (!message.is_null() && !message.is_string())) {
    AppLogger::error("VPN auth response parse failed status=" + std::to_string(status), "auth");
    result.message = "Server error: " + std::to_string(status);
    return result;
  }
  result.failure = VpnAuthFailure::tryParse(json);
  result.profileContext = VpnProfileContext::tryParse(ModelJson::member(json, "data"));
  // Stays empty when no structured failure was recognised; the logger then decides on an empty
  // reason whether this refusal is worth a log entry.
  std::optional<std::string> reason;
  if (result.failure) reason = vpnAuthFailureReasonName(result.failure->reason);
  if (!ApiCorrelationLogger::isExpectedVpnAuthFailure(reason)) {
    ApiCorrelationLogger::logUnexpectedVpnAuth(ApiCorrelationLogger::extractCorrelationId(json), reason, status);
  }
  const auto& error = ModelJson::member(json, "error");
  if (message.is_string()) {
    result.message = message.get<std::string>();
  } else if (error.is_string()) {
    result.message = error.get<std::string>();
  } else {
    result.message = "Authentication failed";
  }
  return result;
}

// The unsuccessful result of a refused (or not understood) answer.
AuthResult refusedResult(const ApiResponse& answer) {
  AuthResult result = refusedText(answer);
  // An answer without an error of its own gets one built from its status. The message is then
  // replaced, so the error and the result carry the same text.
  ApiError error = answer.error.value_or(ApiError::fromAnswer(answer.status(), std::nullopt, std::nullopt));
  error.message = result.message;
  fillFromApiError(result, std::move(error));
  return result;
}

// VPN user name and password that an answer may carry besides the record.
std::optional<std::pair<std::string, std::string>> credentialsInAnswer(const nlohmann::json& data) {
  // User names are trimmed, passwords are taken as they are, since spaces may belong to them.
  // Example: a primary profile with " u1 " and "a", plus a top-level password "b", gives the pair
  // ("u1", "b").
  std::string username, password;
  auto text = [](const nlohmann::json& o, const char* key) {
    const auto& v = ModelJson::member(o, key);
    // A JSON null counts as missing; it must not become a text that would pass for a credential.
    return v.is_null() ? std::string() : ModelJson::textForm(v);
  };
  const auto& primary = ModelJson::member(data, "primary_profile");
  if (primary.is_object()) {
    username = ModelJson::trim(text(primary, "username"));
    password = text(primary, "password");
  }
  // A password at the top level overrides the one of the primary profile, while the "user" object
  // below only fills what is still empty.
  std::string top = text(data, "password");
  if (top.empty()) top = text(data, "vpn_password");
  if (!top.empty()) password = top;
  const auto& user = ModelJson::member(data, "user");
  if (user.is_object()) {
    if (username.empty()) username = ModelJson::trim(text(user, "username"));
    if (password.empty()) {
      password = text(user, "password");
      if (password.empty()) password = text(user, "vpn_password");
    }
  }
  if (username.empty()) username = ModelJson::trim(text(data, "username"));
  // Half a pair is treated as none, so the caller never stores a name without its password from
  // here.
  if (username.empty() || password.empty()) return std::nullopt;
  return std::make_pair(username, password);
}

}  // namespace

AuthService::AuthService(AuthEventPublisher& events, SecureCredentialStore& credentials,
                         platform::Preferences& preferences, OwnerSessionAccountSource account)
    : events_(events),
      credentials_(credentials),
      storage_(preferences),
      instanceId_(std::to_string(platform::Clock::current().wallNowMs())),
      baseUrl_(AppConstants::apiBaseUrl()),
      sanctumExchange_(std::make_unique<SanctumSessionExchange>(*this)),
      account_(std::move(account)) {
  AppLogger::trace("AuthService", "AuthService instance created with ID: " + instanceId_);
}

void AuthService::setServerFetchers(std::shared_ptr<ServerConfigFetching> config,
                                    std::shared_ptr<ServerListFetching> list) {
  configFetcher_ = std::move(config);
  serverListFetcher_ = std::move(list);
}

void AuthService::scheduleMonitoring() {
  // The monitor is optional; without one, sessions are kept but not watched.
  if (monitor_) monitor_->scheduleMonitoring(*this);
}

void AuthService::cancelMonitoring() {
  if (monitor_) monitor_->cancelMonitoring();
}

platform::Task<void> AuthService::initialize() { co_await loadSession(); }

// Restores the stored session. A missing record leaves the one in memory as it is, an invalid
// record is cleared from storage and memory, and any exception ends with no session in memory
// instead of reaching the caller.
platform::Task<void> AuthService::loadSession() {
  // Copied before the first wait, so the password known at the call is still at hand when the
  // stored record arrives.
  std::optional<AuthData> remembered = session_;
  try {
    auto loaded = co_await storage_.loadRaw(credentials_);
    if (!loaded.session) co_return;
    AuthData record = *loaded.session;
    if (TunnelSessionValidation::isValid(record)) {
      // A stored record may come back without its password. The one in memory is reused only for
      // the same user id, so one user's password never ends up in another's record.
      if (record.password.empty() && remembered && remembered->user.id == record.user.id &&
          !remembered->password.empty()) {
        record.password = remembered->password;
      }
      session_ = record;
      // A record loaded with a legacy password is written again in the form `persist` uses. If
      // that fails, the handler below drops the session just taken.
      if (loaded.hadLegacyPassword) co_await storage_.persist(credentials_, record);
      scheduleMonitoring();
      events_.syncTunnelFromSession(record);
    } else {
      co_await storage_.clear(credentials_);
      session_.reset();
    }
  } catch (...) {
    session_.reset();
  }
}

platform::Task<AuthResult> AuthService::authenticate(std::string username, std::string password) {
  AuthResult result = co_await runAuthenticate(this, std::move(username), std::move(password));
  co_return result;
}

// Signs in with a user name and password. Failures inside the block come back as an unsuccessful
// result rather than an exception. The service is used through `self` after each wait, so it must
// live until the task ends.
platform::Task<AuthResult> AuthService::runAuthenticate(AuthService* self, std::string username,
                                                        std::string password) {
  std::exception_ptr failure;
  // The kind reported for an exception after an answer arrived, such as a body that does not
  // parse. When no answer came, the kind of the call's own error replaces it before the rethrow.
  ApiErrorKind kind = ApiErrorKind::malformed;
  try {
    ApiCall call("POST", "/vpn/auth");
    call.headers = ApiHeaderSet::tunnel;
    call.jsonBody(nlohmann::json{{"username", username}, {"password", password}});
    ApiResponse answer = co_await NelvoApi::call(std::move(call));
    if (!answer.answered) kind = answer.error->kind;
    answer.rethrowIfUnanswered();
    const platform::HttpResponse& response = answer.http;
    if (response.status != 200) co_return refusedResult(answer);

    auto json = nlohmann::json::parse(response.body);
    if (!json.is_object()) throw std::runtime_error("the answer is not a JSON object");
    const auto& data = ModelJson::member(json, "data");
    auto context = VpnProfileContext::tryParse(data);
    const auto& success = ModelJson::member(json, "success");
    // Status 200 alone is not a sign-in: without a boolean true in "success" the answer is handled
    // like any refusal.
    if (!(success.is_boolean() && success.get<bool>())) co_return refusedResult(answer);
    if (!data.is_object()) throw std::runtime_error("the answer carries no session record");

    AuthData record = AuthData::fromJson(data, password);
    // The typed name fills in when the record has none, so the stored session still names its
    // user.
    if (record.user.username.empty()) record.user.username = username;

    self->session_ = record;
    co_await self->storage_.persist(self->credentials_, record);
    co_await storeVpnCredentials(self->credentials_, data, record, username, password);
    // Lets the next `getSessionData` return this record without a validity check.
    self->fresh_ = true;
    self->scheduleMonitoring();
    self->events_.publishTunnelSessionEstablished(record, "vpn_auth");
    AuthResult result;
    result.success = true;
    result.data = record;
    result.profileContext = context;
    co_return result;
  } catch (...) {
    failure = std::current_exception();
  }
  AppLogger::error("VPN auth request failed", "auth", errorText(failure));
  ApiError error;
  error.kind = kind;
  error.message = errorText(failure);
  AuthResult result;
  fillFromApiError(result, std::move(error));
  co_return result;
}

// Stores up to two pairs: first the one found in the answer, then the typed one, which is
// therefore written last. An empty typed password skips the second write and leaves the answer's
// pair in place.
platform::Task<void> AuthService::storeVpnCredentials(SecureCredentialStore& store, nlohmann::json data,
                                                      AuthData record, std::string username, std::string password) {
  if (data.is_object()) {
    if (auto pair = credentialsInAnswer(data)) {
      // With an e-mail the pair is saved under it in one call; without one, name and password are
      // saved separately.
      if (!record.user.email.empty()) {
        co_await store.saveVpnCredentials(record.user.email, pair->second, pair->first);
      } else {
        co_await store.saveVpnUsernameHint(pair->first);
        co_await store.saveVpnPassword(pair->second);
      }
    }
  }
  if (password.empty()) co_return;
  // A typed name of only blanks falls back to the record's name; if that is blank too, nothing
  // more is stored.
  std::string name = ModelJson::trim(username).empty() ? record.user.username : username;
  name = ModelJson::trim(name);
  if (name.empty()) co_return;
  if (!record.user.email.empty()) {
    co_await store.saveVpnCredentials(record.user.email, password, name);
  } else {
    co_await store.saveVpnUsernameHint(name);
    co_await store.saveVpnPassword(password);
  }
}

// Checks validity on every call but changes nothing; an expired session is dropped by
// `getSessionData`, not here.
bool AuthService::isAuthenticated() const { return session_ && TunnelSessionValidation::isValid(*session_); }

// Returns the session, or nothing once it is no longer valid. Reading has side effects: it uses up
// the fresh mark, and on expiry it drops the session and notifies the monitor.
std::optional<AuthData> AuthService::getSessionData() {
  if (!session_) return std::nullopt;
  // The mark works once. After a sign-in the first read returns the record unchecked and the
  // second read validates it.
  if (fresh_) {
    fresh_ = false;
    return session_;
  }
  if (!TunnelSessionValidation::isValid(*session_)) {
    session_.reset();
    fresh_ = false;
    // This method is no coroutine and cannot wait, so the storage is cleared by a separate task
    // and may still hold the record when the call returns.
    platform::spawn(storage_.clear(credentials_));
    cancelMonitoring();
    if (monitor_) platform::spawn(monitor_->onTunnelSessionExpired("getSessionData", true));
    return std::nullopt;
  }
  return session_;
}

// An explicit expiry of the configuration token takes precedence; only without one is the expiry
// parsed from the record.
std::optional<WallTime> AuthService::tunnelSessionExpiresAt() const {
  if (!session_) return std::nullopt;
  if (session_->configTokenExpiresAt) return session_->configTokenExpiresAt;
  return TunnelSessionValidation::parseExpiry(*session_);
}

platform::Task<bool> AuthService::hasValidTunnelSessionForOps() {
  // The check works on a copy, so a sign-out or a new sign-in during the wait does not alter the
  // record being checked.
  std::optional<AuthData> current = session_;
  bool valid = co_await TunnelSessionOwnerValidation::hasValidTunnelSessionForOps(credentials_, current);
  co_return valid;
}

platform::Task<bool> AuthService::hasValidOwnerTunnelSession() {
  std::optional<AuthData> current = session_;
  bool valid = co_await TunnelSessionOwnerValidation::hasValidOwnerTunnelSession(credentials_, current);
  co_return valid;
}

// Returns true only when a session was cleared. No session, or one still valid for its owner,
// gives false and leaves everything as it was.
platform::Task<bool> AuthService::invalidateStaleOwnerTunnelSession() {
  if (!session_) co_return false;
  auto current = session_;
  bool valid = co_await TunnelSessionOwnerValidation::hasValidOwnerTunnelSession(credentials_, current);
  if (valid) co_return false;
  // Asked before the clear, because the check reads the credential store that the clear goes on to
  // empty. The answer only decides whether the log entry is written.
  bool mismatch = co_await TunnelSessionOwnerValidation::isAccountIdMismatch(credentials_, current);
  clearTunnelSession(TunnelSessionClearReason::manual);
  if (mismatch) {
    AppLogger::info("Cleared stale owner tunnel after account_id_mismatch \xE2\x80\x94 remint required", "auth");
  }
  co_return true;
}

void AuthService::clearTunnelSession(TunnelSessionClearReason reason) {
  // The sign-out event goes out only if there was a session, so repeated clears do not announce it
  // again. The storage is cleared in either case.
  if (session_) {
    events_.publishUserSignedOut(AuthSignOutScope::tunnel, tunnelSessionClearReasonName(reason));
  }
  session_.reset();
  fresh_ = false;
  platform::spawn(storage_.clear(credentials_));
  cancelMonitoring();
}

// Unlike `clearTunnelSession`, this waits for the storage, so the stored record is gone once the
// task completes normally.
platform::Task<void> AuthService::logout() {
  if (session_) events_.publishUserSignedOut(AuthSignOutScope::tunnel, "logout");
  co_await storage_.clear(credentials_);
  session_.reset();
  fresh_ = false;
  cancelMonitoring();
}

platform::Task<void> AuthService::commitSanctumSession(AuthData data) {
  // Stored first, with the account id and user name, in one write; a
  // session that cannot be stored is not taken.
  co_await storage_.persistExchanged(credentials_, data);
  session_ = data;
  // As after a password sign-in, the next `getSessionData` returns this record without checking
  // it.
  fresh_ = true;
  scheduleMonitoring();
  events_.publishTunnelSessionEstablished(data, "sanctum_exchange");
}

platform::Task<AuthResult> AuthService::exchangeSanctumSession(nlohmann::json clientInfo,
                                                               std::optional<std::int64_t> profileId,
                                                               std::string bearer, bool takeover) {
  AuthResult result =
      co_await sanctumExchange_->exchange(std::move(clientInfo), profileId, std::move(bearer), takeover);
  co_return result;
}

platform::Task<ServerConfigFetchResult> AuthService::fetchServerConfig(std::string serverId,
                                                                       std::optional<std::string> alias,
                                                                       std::optional<std::string> source,
                                                                       std::optional<std::string> authMode,
                                                                       std::optional<std::string> ifNoneMatch,
                                                                       bool refreshCredentials) {
  if (!configFetcher_) throw std::logic_error("no server configuration fetcher installed");
  // The local pointer keeps the fetcher alive for the whole request, even if `setServerFetchers`
  // installs another one meanwhile.
  auto fetcher = configFetcher_;
  // Awaited into a local: g++ 12 destroys a record returned straight from co_await twice.
  ServerConfigFetchResult result = co_await fetcher->fetchServerConfig(
      std::move(serverId), std::move(alias), std::move(source), std::move(authMode), std::move(ifNoneMatch),
      refreshCredentials);
  co_return result;
}

platform::Task<ServerListFetchResult> AuthService::runListFetch(AuthService* self,
                                                                std::optional<std::string> ifNoneMatch,
                                                                std::optional<std::string> knownServersRevision,
                                                                bool useConditional, bool withAccount) {
  if (!self->serverListFetcher_) throw std::logic_error("no server list fetcher installed");
  auto fetcher = self->serverListFetcher_;
  // Stays empty without an account source, without an account, or with an empty bearer; the list
  // is then requested anonymously rather than failing.
  std::optional<std::string> signedIn;
  if (withAccount) {
    if (auto account = self->account_ ? self->account_() : nullptr) {
      try {
        co_await account->initialize();
      } catch (...) {
        // Without a restored account the list is fetched without its bearer.
      }
      auto bearer = account->billingBearerToken();
      if (bearer && !bearer->empty()) signedIn = bearer;
    }
  }
  // The fetch may outlive the service (a test's reset): then the revision goes nowhere.
  std::weak_ptr<bool> alive = self->alive_;
  auto onRevision = [self, alive](std::string revision) {
    if (alive.lock()) self->lastConfigsRevision_ = std::move(revision);
  };
  co_return co_await fetcher->fetchIfChanged(std::move(signedIn), std::move(ifNoneMatch),
                                             std::move(knownServersRevision), onRevision, useConditional);
}

// Uses the account's bearer when there is one, restoring the account first if needed.
platform::Task<ServerListFetchResult> AuthService::fetchServerListIfChanged(
    std::optional<std::string> ifNoneMatch, std::optional<std::string> knownServersRevision, bool useConditional) {
  co_return co_await runListFetch(this, std::move(ifNoneMatch), std::move(knownServersRevision), useConditional, true);
}

// Never consults the account, so the request carries no bearer even while a user is signed in.
platform::Task<ServerListFetchResult> AuthService::fetchAnonymousServerListIfChanged(
    std::optional<std::string> ifNoneMatch, std::optional<std::string> knownServersRevision, bool useConditional) {
  co_return co_await runListFetch(this, std::move(ifNoneMatch), std::move(knownServersRevision), useConditional,
                                  false);
}

}  // namespace nelvo
