/*
 * Trades a bearer token for a VPN session with one POST and turns the outcome into an AuthResult.
 * Refusals, whether by HTTP status or inside a 200 answer, become failed results that carry a
 * reason when the body is a JSON object. An accepted answer is committed to the service first, and
 * the result then reads the session back from it. Exceptions thrown during the exchange also end
 * as a failed result.
 */
#include "core/services/auth/sanctum_session_exchange.h"

#include "core/http/nelvo_api.h"
#include "platform/io/json_read.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/utils/app_logger.h"

namespace nelvo {
namespace {

// The service's refusal, with the text the failure gives.
AuthResult refusedBy(const ApiResponse& answer, const nlohmann::json& json, std::optional<VpnProfileContext> context) {
  auto failure = VpnAuthFailure::resolveAuthFailure(json, ModelJson::textOf(json, "message"));
  // An answer without an error of its own gets one built from its status; either way the resolved
  // failure text replaces the message.
  ApiError error = answer.error.value_or(ApiError::fromAnswer(answer.status(), std::nullopt, std::nullopt));
  error.message = failure.message;
  AuthResult result;
  fillFromApiError(result, std::move(error));
  result.failure = failure;
  result.profileContext = std::move(context);
  return result;
}

// For 200 answers that still deny the session. The log line gets only the reason name, read from
// the failure that refusedBy has just set.
AuthResult refusal(const ApiResponse& answer, const nlohmann::json& json, std::optional<VpnProfileContext> context,
                   const char* logPrefix) {
  AuthResult result = refusedBy(answer, json, std::move(context));
  AppLogger::warning(std::string(logPrefix) + vpnAuthFailureReasonName(result.failure->reason), "auth");
  return result;
}

// Strict on type: 1, "true" and null all count as false, and get<bool>() is not reached for them,
// where it would throw.
bool isTrue(const nlohmann::json& value) { return value.is_boolean() && value.get<bool>(); }

}  // namespace

platform::Task<AuthResult> SanctumSessionExchange::exchange(nlohmann::json clientInfo,
                                                            std::optional<std::int64_t> profileId, std::string bearer,
                                                            bool takeover) {
  AuthResult result = co_await run(&service_, std::move(clientInfo), profileId, std::move(bearer), takeover);
  co_return result;
}

platform::Task<AuthResult> SanctumSessionExchange::run(AuthService* service, nlohmann::json clientInfo,
                                                       std::optional<std::int64_t> profileId, std::string bearer,
                                                       bool takeover) {
  std::string errorMessage;
  // The kind reported if an exception ends the exchange: malformed, unless no answer came, when
  // the call's own kind is copied before the rethrow leaves the block.
  ApiErrorKind kind = ApiErrorKind::malformed;
  try {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["client_info"] = clientInfo;
    // Absent options are left out of the body, not sent as null or false.
    if (profileId) body["profile_id"] = *profileId;
    if (takeover) body["takeover"] = true;
    ApiCall call("POST", "/vpn/session");
    call.headers = ApiHeaderSet::tunnel;
    call.withBearer(std::move(bearer));
    call.jsonBody(body);
    ApiResponse answer = co_await NelvoApi::call(std::move(call));
    if (!answer.answered) kind = answer.error->kind;
    answer.rethrowIfUnanswered();
    const platform::HttpResponse& response = answer.http;

    if (response.status != 200) {
      // Without a JSON object there is no reason to resolve, so the message names the status, for
      // example "Server error: 502".
      if (!answer.isObject()) {
        AppLogger::warning("VPN session exchange HTTP error: status=" + std::to_string(response.status), "auth");
        ApiError error = *answer.error;
        error.message = "Server error: " + std::to_string(response.status);
        AuthResult result;
        fillFromApiError(result, std::move(error));
        co_return result;
      }
      const nlohmann::json& json = *answer.json;
      co_return refusedBy(answer, json, VpnProfileContext::tryParse(ModelJson::member(json, "data")));
    }

    auto json = nlohmann::json::parse(response.body);
    if (!json.is_object()) throw std::runtime_error("the answer is not a JSON object");
    const auto& data = ModelJson::member(json, "data");
    auto context = VpnProfileContext::tryParse(data);
    if (!isTrue(ModelJson::member(json, "success"))) {
      co_return refusal(answer, json, context, "VPN session exchange failed: ");
    }
    // Either a non-empty token or one of the two flags is enough: an empty token with can_connect
    // true passes, while an empty token with both flags false is refused.
    if (data.is_object()) {
      auto token = ModelJson::textOf(data, "config_token");
      bool hasToken = token && !token->empty();
      bool canConnect = isTrue(ModelJson::member(data, "vpn_connect_available")) ||
                        isTrue(ModelJson::member(ModelJson::member(data, "vpn"), "can_connect"));
      if (!hasToken && !canConnect) co_return refusal(answer, json, context, "VPN session exchange connect blocked: ");
    }

    AuthData record = AuthData::fromJson(data.is_object() ? data : nlohmann::json::object(), "");
    // Falls back to the nested user object, or to data itself when there is none; a blank name
    // leaves the field empty.
    if (record.user.username.empty()) {
      const auto& user = ModelJson::member(data, "user");
      const auto& source = user.is_object() ? user : data;
      std::string name = ModelJson::trim(ModelJson::textOf(source, "username").value_or(""));
      if (!name.empty()) record.user.username = name;
    }

    // The account id, the user name hint, no VPN password and the session
    // itself go to the store in one write.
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
  // Both handlers only note the text, so one failed result is built here for either.
  AppLogger::error("VPN session exchange failed", "auth", errorMessage);
  ApiError error;
  error.kind = kind;
  error.message = errorMessage;
  AuthResult result;
  fillFromApiError(result, std::move(error));
  co_return result;
}

}  // namespace nelvo
