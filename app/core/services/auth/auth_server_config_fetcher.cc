#include "core/services/auth/auth_server_config_fetcher.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/http/nelvo_api_headers.h"
#include "core/http/sanctum_api_client.h"
#include "core/models/model_json.h"
#include "core/models/vpn_server_id.h"
#include "core/services/account/owner_session_account.h"
#include "core/utils/app_logger.h"
#include "platform/async/delay.h"

namespace nelvo {

namespace {

using json = nlohmann::json;

constexpr long long kInitialDelayMs = 250;
constexpr long long kMinRetryAfterMs = 250;
constexpr long long kMaxRetryAfterMs = 30000;
constexpr long long kMaxBackoffMs = 3000;
constexpr int kMaxAttempts = 4;

std::string stripTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

bool isJsonContent(const platform::HttpResponse& response) {
  auto type = response.header("content-type");
  return type && type->find("application/json") != std::string::npos;
}

std::optional<std::string> trimmedHeader(const platform::HttpResponse& response, const char* name) {
  auto value = response.header(name);
  if (!value) return std::nullopt;
  return ModelJson::trim(*value);
}

bool hasAnyPrefix(const std::optional<std::string>& value) {
  if (!value) return false;
  std::string v = ModelJson::lower(ModelJson::trim(*value));
  for (std::string_view prefix : {"partner|", "nelvo|", "dromask|"})
    if (v.rfind(prefix, 0) == 0) return true;
  return false;
}

platform::HttpHeaders conditional(platform::HttpHeaders headers, const std::optional<std::string>& ifNoneMatch) {
  if (ifNoneMatch && !ifNoneMatch->empty()) headers.emplace_back("If-None-Match", *ifNoneMatch);
  return headers;
}

}  // namespace

AuthServerConfigFetcher::AuthServerConfigFetcher(std::string baseUrl, std::shared_ptr<platform::HttpClient> http)
    : baseUrl_(stripTrailingSlashes(std::move(baseUrl))),
      http_(http ? std::move(http) : std::make_shared<platform::HttpClient>()) {}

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
  std::string url = baseUrl_ + VpnServerId::configApiPath(serverId);
  if (isPartnerRow(alias, source, authMode)) {
    if (refreshCredentials) url += "?refresh_credentials=1";
    return _fetchNelvoPartnerConfig(http_, std::move(url), std::move(ifNoneMatch));
  }
  return _fetchNelvoPublicConfig(http_, std::move(url), std::move(ifNoneMatch));
}

platform::Task<ServerConfigFetchResult> AuthServerConfigFetcher::_fetchNelvoPublicConfig(
    std::shared_ptr<platform::HttpClient> http, std::string url, std::optional<std::string> ifNoneMatch) {
  platform::HttpHeaders headers = conditional(toHttpHeaders(NelvoApiHeaders::json()), ifNoneMatch);
  platform::HttpResponse response;
  try {
    response = co_await http->get(url, headers);
  } catch (const std::exception& e) {
    AppLogger::auth(std::string("Nelvo config fetch network error: ") + e.what(), true);
    throw;
  }
  co_return _parseNelvoConfigResponse(response, false, ifNoneMatch);
}

platform::Task<std::optional<std::string>> AuthServerConfigFetcher::_resolveSanctumBearer() {
  auto account = OwnerSessionAccount::current();
  if (!account) co_return std::nullopt;
  auto bearer = account->billingBearerToken();
  if (bearer && !bearer->empty()) co_return bearer;
  co_await account->initialize();
  bearer = account->billingBearerToken();
  if (bearer && bearer->empty()) bearer.reset();
  co_return bearer;
}

platform::Task<ServerConfigFetchResult> AuthServerConfigFetcher::_fetchNelvoPartnerConfig(
    std::shared_ptr<platform::HttpClient> http, std::string url, std::optional<std::string> ifNoneMatch) {
  std::optional<std::string> bearer = co_await _resolveSanctumBearer();
  if (!bearer) {
    AppLogger::auth("Partner config denied: no Sanctum bearer", true);
    co_return ServerConfigFetchResult::failure(401, "Sign in required", "sign_in_required");
  }
  platform::HttpHeaders headers = toHttpHeaders(NelvoApiHeaders::json());
  headers.emplace_back("Authorization", "Bearer " + *bearer);
  headers = conditional(std::move(headers), ifNoneMatch);
  platform::HttpResponse response;
  try {
    response = co_await _getConfigWithRetry(http, url, headers);
  } catch (const std::exception& e) {
    AppLogger::auth(std::string("Partner config fetch network error: ") + e.what(), true);
    throw;
  }
  co_return _parseNelvoConfigResponse(response, true, ifNoneMatch);
}

platform::Task<platform::HttpResponse> AuthServerConfigFetcher::_getConfigWithRetry(
    std::shared_ptr<platform::HttpClient> http, std::string url, platform::HttpHeaders headers) {
  long long delayMs = kInitialDelayMs;
  for (int attempt = 1;; ++attempt) {
    platform::HttpResponse response;
    try {
      response = co_await http->get(url, headers);
    } catch (const std::exception& e) {
      AppLogger::auth(std::string("Config fetch (GET) network error: ") + e.what(), true);
      throw;
    }
    const int status = response.status;
    if (status != 429 && status < 500) co_return response;
    if (attempt >= kMaxAttempts) co_return response;
    if (auto seconds = _parseRetryAfterSeconds(response); seconds && *seconds > 0) {
      // Seconds beyond any sane wait would overflow the product; clamp first.
      long long capped = std::min(*seconds, kMaxRetryAfterMs / 1000 + 1);
      delayMs = std::clamp(capped * 1000, kMinRetryAfterMs, kMaxRetryAfterMs);
    }
    AppLogger::auth("Config fetch retry: status=" + std::to_string(status) + " attempt=" + std::to_string(attempt) +
                    " delayMs=" + std::to_string(delayMs));
    co_await platform::delay(platform::Millis(delayMs));
    if (status >= 500) delayMs = std::min(static_cast<long long>(delayMs * 2.2), kMaxBackoffMs);
  }
}

std::optional<long long> AuthServerConfigFetcher::_parseRetryAfterSeconds(const platform::HttpResponse& response) {
  if (!response.body.empty() && isJsonContent(response)) {
    try {
      json body = json::parse(response.body);
      const json& value = ModelJson::member(body, "retry_after_seconds");
      if (!value.is_null()) {
        if (value.is_number_integer()) return value.get<long long>();
        return ModelJson::parseDecimal(ModelJson::textForm(value));
      }
    } catch (const std::exception&) {
    }
  }
  auto header = response.header("retry-after");
  if (!header) return std::nullopt;
  return ModelJson::parseDecimal(*header);
}

ServerConfigFetchResult AuthServerConfigFetcher::_parseNelvoConfigResponse(const platform::HttpResponse& response,
                                                                           bool partner,
                                                                           std::optional<std::string> ifNoneMatch) {
  if (response.status == 304) {
    auto etag = trimmedHeader(response, "etag");
    return ServerConfigFetchResult::notModified(etag ? etag : ifNoneMatch);
  }
  if (response.status == 200) {
    try {
      json body = json::parse(response.body);
      if (body.is_object()) {
        const json& data = ModelJson::member(body, "data");
        const json& payload = data.is_object() ? data : body;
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
          if (username) username = ModelJson::trim(*username);
          if (partner) {
            std::string mode = ModelJson::lower(ModelJson::trim(authMode.value_or("user_pass")));
            bool missing = !username || username->empty() || !password || password->empty();
            if ((mode.empty() || mode == "user_pass") && missing) {
              AppLogger::auth("Partner config missing username/password", true);
              return ServerConfigFetchResult::failure(
                  200, "Partner VPN credentials are temporarily unavailable. Please try again.",
                  "partner_credentials_unavailable");
            }
          }
          return ServerConfigFetchResult::ok(*ovpn, authMode, trimmedHeader(response, "etag"), password, username);
        }
      }
    } catch (const std::exception& e) {
      AppLogger::auth(std::string("Nelvo config parse failed: ") + e.what(), true);
    }
    return ServerConfigFetchResult::failure(200, "OpenVPN config missing in response", "config_unavailable");
  }

  std::string message = "Server error: " + std::to_string(response.status);
  std::optional<std::string> errorCode;
  if (isJsonContent(response)) {
    try {
      json body = json::parse(response.body);
      if (body.is_object()) {
        const json& m = !ModelJson::member(body, "message").is_null() ? body["message"] : ModelJson::member(body, "error");
        if (m.is_string()) {
          message = m.get<std::string>();
          errorCode = ModelJson::textOf(body, "error_code");
          if (!errorCode) errorCode = ModelJson::textOf(body, "error");
        }
      }
    } catch (const std::exception&) {
    }
  }
  if (response.status == 403 && errorCode &&
      ModelJson::lower(*errorCode).find("partner_access") != std::string::npos)
    errorCode = "partner_access_denied";
  return ServerConfigFetchResult::failure(response.status, message, errorCode);
}

}  // namespace nelvo
