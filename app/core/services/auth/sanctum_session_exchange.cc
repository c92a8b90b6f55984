#include "core/services/auth/sanctum_session_exchange.h"

#include "core/constants/app_constants.h"
#include "core/models/model_json.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/utils/app_logger.h"
#include "platform/io/http_client.h"

namespace nelvo {
namespace {

AuthResult refusal(const nlohmann::json& json, std::optional<VpnProfileContext> context, const char* logPrefix) {
  auto failure = VpnAuthFailure::resolveAuthFailure(json, ModelJson::textOf(json, "message"));
  AppLogger::warning(std::string(logPrefix) + vpnAuthFailureReasonName(failure.reason), "auth");
  AuthResult result;
  result.message = failure.message;
  result.failure = failure;
  result.profileContext = std::move(context);
  return result;
}

bool isTrue(const nlohmann::json& value) { return value.is_boolean() && value.get<bool>(); }

}  // namespace

platform::Task<AuthResult> SanctumSessionExchange::exchange(nlohmann::json clientInfo,
                                                            std::optional<std::int64_t> profileId, std::string bearer,
                                                            bool takeover) {
  co_return co_await run(&service_, std::move(clientInfo), profileId, std::move(bearer), takeover);
}

platform::Task<AuthResult> SanctumSessionExchange::run(AuthService* service, nlohmann::json clientInfo,
                                                       std::optional<std::int64_t> profileId, std::string bearer,
                                                       bool takeover) {
  std::string errorMessage;
  try {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["client_info"] = clientInfo;
    if (profileId) body["profile_id"] = *profileId;
    if (takeover) body["takeover"] = true;
    platform::HttpRequest request;
    request.method = "POST";
    request.url = AppConstants::apiUrl("/vpn/session");
    request.headers = {{"Authorization", "Bearer " + bearer},
                       {"Content-Type", "application/json"},
                       {"Accept", "application/json"}};
    request.body = body.dump();
    request.contentType = "application/json";
    auto response = co_await platform::HttpClient::shared().send(std::move(request));

    if (response.status != 200) {
      auto json = nlohmann::json::parse(response.body, nullptr, false);
      if (json.is_discarded() || !json.is_object()) {
        AppLogger::warning("VPN session exchange HTTP error: status=" + std::to_string(response.status), "auth");
        AuthResult result;
        result.message = "Server error: " + std::to_string(response.status);
        co_return result;
      }
      auto context = VpnProfileContext::tryParse(ModelJson::member(json, "data"));
      auto failure = VpnAuthFailure::resolveAuthFailure(json, ModelJson::textOf(json, "message"));
      AuthResult result;
      result.message = failure.message;
      result.failure = failure;
      result.profileContext = context;
      co_return result;
    }

    auto json = nlohmann::json::parse(response.body);
    if (!json.is_object()) throw std::runtime_error("the answer is not a JSON object");
    const auto& data = ModelJson::member(json, "data");
    auto context = VpnProfileContext::tryParse(data);
    if (!isTrue(ModelJson::member(json, "success"))) {
      co_return refusal(json, context, "VPN session exchange failed: ");
    }
    if (data.is_object()) {
      auto token = ModelJson::textOf(data, "config_token");
      bool hasToken = token && !token->empty();
      bool canConnect = isTrue(ModelJson::member(data, "vpn_connect_available")) ||
                        isTrue(ModelJson::member(ModelJson::member(data, "vpn"), "can_connect"));
      if (!hasToken && !canConnect) co_return refusal(json, context, "VPN session exchange connect blocked: ");
    }

    AuthData record = AuthData::fromJson(data.is_object() ? data : nlohmann::json::object(), "");
    if (record.user.username.empty()) {
      const auto& user = ModelJson::member(data, "user");
      const auto& source = user.is_object() ? user : data;
      std::string name = ModelJson::trim(ModelJson::textOf(source, "username").value_or(""));
      if (!name.empty()) record.user.username = name;
    }

    auto& store = SecureCredentialStore::instance();
    if (record.accountId && *record.accountId > 0) co_await store.saveAccountUserId(*record.accountId);
    std::string username = ModelJson::trim(record.user.username);
    if (!username.empty()) {
      auto email = co_await store.getUserEmail();
      co_await store.saveVpnUsernameHint(username, email);
    }
    co_await store.clearVpnPassword();

    co_await service->commitSanctumSession(record);
    AuthResult result;
    result.success = true;
    result.data = service->currentSession();
    result.profileContext = context;
    co_return result;
  } catch (const std::exception& e) {
    errorMessage = e.what();
  } catch (...) {
    errorMessage = "unknown error";
  }
  AppLogger::error("VPN session exchange failed", "auth", errorMessage);
  AuthResult result;
  result.message = errorMessage;
  co_return result;
}

}  // namespace nelvo
