/*
 * Fetches the OpenVPN configuration of one server and turns the HTTP answer into a result. Each
 * request is first sorted as partner or public: partner requests need the account's bearer token
 * and have a retry rule set, while public ones are sent without either being set here. Both end in
 * the same parser, which handles not-modified, success and error answers. HTTP errors come back as
 * failure results but network failures are thrown, so callers have to handle both.
 */
#include "core/services/auth/auth_server_config_fetcher.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/io/json_read.h"
#include "core/models/vpn_server_id.h"
#include "core/services/account/owner_session_account.h"
#include "core/utils/app_logger.h"

namespace nelvo {

namespace {

using json = nlohmann::json;

// Searched as a substring so that parameters are accepted, as in "application/json;
// charset=utf-8".
bool isJsonContent(const platform::HttpResponse& response) {
  auto type = response.header("content-type");
  return type && type->find("application/json") != std::string::npos;
}

// The bar is part of the prefix: " Partner|Oslo" matches after trimming and lowercasing, "partner
// oslo" does not.
bool hasAnyPrefix(const std::optional<std::string>& value) {
  if (!value) return false;
  std::string v = ModelJson::lower(ModelJson::trim(*value));
  for (std::string_view prefix : {"partner|", "nelvo|", "dromask|"})
    if (v.rfind(prefix, 0) == 0) return true;
  return false;
}

void conditional(ApiCall& call, const std::optional<std::string>& ifNoneMatch) {
  if (ifNoneMatch && !ifNoneMatch->empty()) call.withHeader("If-None-Match", *ifNoneMatch);
}

}  // namespace

// The account source is kept rather than an account, and is called on each partner fetch. Without
// an HTTP client, one is created here.
AuthServerConfigFetcher::AuthServerConfigFetcher(std::string baseUrl, OwnerSessionAccountSource account,
                                                 std::shared_ptr<platform::HttpClient> http)
    : api_(std::move(baseUrl), http ? std::move(http) : std::make_shared<platform::HttpClient>()),
      account_(std::move(account)) {}

// One sign is enough: the auth mode, the source or the alias prefix. An auth mode other than
// user_pass does not rule a row out, since the source and alias are still checked.
bool AuthServerConfigFetcher::isPartnerRow(const std::optional<std::string>& alias,
                                           const std::optional<std::string>& source,
                                           const std::optional<std::string>& authMode) {
  if (authMode && ModelJson::lower(ModelJson::trim(*authMode)) == "user_pass") return true;
  if (source) {
    std::string s = ModelJson::lower(ModelJson::trim(*source));
    if (s == "partner" || s == "nelvo" || s == "dromask") return true;
  }
  return hasAnyPrefix(alias);
}

platform::Task<ServerConfigFetchResult> AuthServerConfigFetcher::fetchServerConfig(
    std::string serverId, std::optional<std::string> alias, std::optional<std::string> source,
    std::optional<std::string> authMode, std::optional<std::string> ifNoneMatch, bool refreshCredentials) {
  // Throws for an empty id before any request; the id is one encoded path segment.
  ApiCall call("GET", VpnServerId::configApiPath(serverId));
  if (isPartnerRow(alias, source, authMode)) {
    // Only partner rows pass this on; for a public row refreshCredentials has no effect.
    if (refreshCredentials) call.withQuery("refresh_credentials", "1");
    return _fetchNelvoPartnerConfig(api_, std::move(call), std::move(ifNoneMatch), account_ ? account_() : nullptr);
  }
  return _fetchNelvoPublicConfig(api_, std::move(call), std::move(ifNoneMatch));
}

platform::Task<ServerConfigFetchResult> AuthServerConfigFetcher::_fetchNelvoPublicConfig(
    NelvoApi api, ApiCall call, std::optional<std::string> ifNoneMatch) {
  conditional(call, ifNoneMatch);
  platform::HttpResponse response;
  try {
    ApiResponse answer = co_await api.send(std::move(call));
    // An unanswered request becomes an exception here, so the parser below sees only real HTTP
    // answers.
    answer.rethrowIfUnanswered();
    response = std::move(answer.http);
  } catch (const std::exception& e) {
    AppLogger::auth(std::string("Nelvo config fetch network error: ") + e.what(), true);
    throw;
  }
  co_return _parseNelvoConfigResponse(response, false, ifNoneMatch);
}

// The account is asked for its token first, and initialized only when it has none yet. An empty
// token is returned as none, so the caller needs a single check.
platform::Task<std::optional<std::string>> AuthServerConfigFetcher::_resolveSanctumBearer(
    std::shared_ptr<OwnerSessionAccount> account) {
  if (!account) co_return std::nullopt;
  auto bearer = account->billingBearerToken();
  if (bearer && !bearer->empty()) co_return bearer;
  co_await account->initialize();
  bearer = account->billingBearerToken();
  if (bearer && bearer->empty()) bearer.reset();
  co_return bearer;
}

platform::Task<ServerConfigFetchResult> AuthServerConfigFetcher::_fetchNelvoPartnerConfig(
    NelvoApi api, ApiCall call, std::optional<std::string> ifNoneMatch, std::shared_ptr<OwnerSessionAccount> account) {
  std::optional<std::string> bearer = co_await _resolveSanctumBearer(std::move(account));
  if (!bearer) {
    AppLogger::auth("Partner config denied: no Sanctum bearer", true);
    ServerConfigFetchResult refused = ServerConfigFetchResult::failure(401, "Sign in required", "sign_in_required");
    refused.error->kind = ApiErrorKind::refused;  // nothing was sent
    co_return refused;
  }
  call.withBearer(*bearer);
  conditional(call, ifNoneMatch);
  platform::HttpResponse response;
  try {
    response = co_await _getConfigWithRetry(api, std::move(call));
  } catch (const std::exception& e) {
    AppLogger::auth(std::string("Partner config fetch network error: ") + e.what(), true);
    throw;
  }
  co_return _parseNelvoConfigResponse(response, true, ifNoneMatch);
}

platform::Task<platform::HttpResponse> AuthServerConfigFetcher::_getConfigWithRetry(NelvoApi api, ApiCall call) {
  // Rate limits and server errors are retried; a network error is not.
  call.retry = ApiRetryRule::answersOnly;
  call.onRetry = [](int status, int attempt, long long delayMs) {
    AppLogger::auth("Config fetch retry: status=" + std::to_string(status) + " attempt=" + std::to_string(attempt) +
                    " delayMs=" + std::to_string(delayMs));
  };
  ApiResponse answer = co_await api.send(std::move(call));
  // An answer with an error status is returned as it is and left for the parser; only an
  // unanswered request throws.
  if (!answer.answered) {
    AppLogger::auth("Config fetch (GET) network error: " + answer.error->message.value_or(""), true);
    answer.rethrowIfUnanswered();
  }
  co_return answer.http;
}

std::optional<long long> AuthServerConfigFetcher::_parseRetryAfterSeconds(const platform::HttpResponse& response) {
  return ApiRateLimitRetry::parseRetryAfterSeconds(response);
}

ServerConfigFetchResult AuthServerConfigFetcher::_parseNelvoConfigResponse(const platform::HttpResponse& response,
                                                                           bool partner,
                                                                           std::optional<std::string> ifNoneMatch) {
  if (response.status == 304) {
    // A 304 without an ETag keeps the tag the caller sent, so the next request can still be
    // conditional.
    auto etag = response.trimmedHeader("etag");
    return ServerConfigFetchResult::notModified(etag ? etag : ifNoneMatch);
  }
  if (response.status == 200) {
    try {
      json body = json::parse(response.body);
      if (body.is_object()) {
        // The configuration may sit under "data" or at the top level of the body.
        const json& data = ModelJson::member(body, "data");
        const json& payload = data.is_object() ? data : body;
        // Looks in the payload first and then in the outer body, so a username placed beside
        // "data" is still found. The ovpn text below is read from the payload alone.
        auto field = [&](const char* key) {
          auto v = ModelJson::textOf(payload, key);
          if (!v && data.is_object()) v = ModelJson::textOf(body, key);
          return v;
        };
        auto ovpn = ModelJson::textOf(payload, "ovpn");
        if (ovpn && !ModelJson::trim(*ovpn).empty()) {
          auto authMode = field("auth_mode");
          auto username = field("username");
          auto password = field("password");
          // Only the username is trimmed; the password is passed on exactly as received, since
          // spaces may belong to it.
          if (username) username = ModelJson::trim(*username);
          if (partner) {
            // For partner rows an absent or blank auth mode means user_pass, which needs both a
            // username and a password. With another mode, such as "cert", missing credentials are
            // accepted.
            std::string mode = ModelJson::lower(ModelJson::trim(authMode.value_or("user_pass")));
            bool missing = !username || username->empty() || !password || password->empty();
            if ((mode.empty() || mode == "user_pass") && missing) {
              AppLogger::auth("Partner config missing username/password", true);
              return ServerConfigFetchResult::failure(
                  200, "Partner VPN credentials are temporarily unavailable. Please try again.",
                  "partner_credentials_unavailable");
            }
          }
          return ServerConfigFetchResult::ok(*ovpn, authMode, response.trimmedHeader("etag"), password, username);
        }
      }
    } catch (const std::exception& e) {
      AppLogger::auth(std::string("Nelvo config parse failed: ") + e.what(), true);
    }
    // Reached when the body is not JSON, is not an object, or has an absent or blank ovpn text.
    // The failure carries status 200, so callers must not take that number as a sign of success.
    return ServerConfigFetchResult::failure(200, "OpenVPN config missing in response", "config_unavailable");
  }

  // Every status other than 200 and 304 ends up here, with a text built from the status as the
  // default message.
  std::string message = "Server error: " + std::to_string(response.status);
  std::optional<std::string> errorCode;
  if (isJsonContent(response)) {
    try {
      json body = json::parse(response.body);
      if (body.is_object()) {
        // A non-null "message" wins over "error". The code is read only when the chosen one is a
        // text, with "error_code" first: a body of {"error":"quota"} gives "quota" as both message
        // and code.
        const json& m = !ModelJson::member(body, "message").is_null() ? body["message"] : ModelJson::member(body, "error");
        if (m.is_string()) {
          message = m.get<std::string>();
          errorCode = ModelJson::textOf(body, "error_code");
          if (!errorCode) errorCode = ModelJson::textOf(body, "error");
        }
      }
    } catch (const std::exception&) {
      // An unreadable error body leaves the HTTP status as the only reason.
    }
  }
  // Folds the variants into one code that callers can compare: a 403 with "PARTNER_ACCESS_EXPIRED"
  // becomes "partner_access_denied". With another status the code is kept as received.
  if (response.status == 403 && errorCode &&
      ModelJson::lower(*errorCode).find("partner_access") != std::string::npos)
    errorCode = "partner_access_denied";
  return ServerConfigFetchResult::failure(response.status, message, errorCode);
}

}  // namespace nelvo
