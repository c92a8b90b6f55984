/*
 * Sends the two password requests for a VPN username and turns whatever comes back into a
 * PasswordOperationResult. forgotPassword and changePassword build a JSON body and go through
 * post, which sends it and passes the status and text of the answer to parse. A request that gets
 * no answer becomes a result too, with a code of its own.
 */
#include "core/services/vpn/vpn_credentials_api_service.h"

#include <nlohmann/json.hpp>

#include "core/http/nelvo_api.h"
#include "platform/io/json_read.h"

namespace nelvo {

VpnCredentialsApiService::VpnCredentialsApiService(std::shared_ptr<platform::HttpClient> http)
    : http_(std::move(http)) {}

// The status alone decides success: a 204 with an empty body succeeds, with the message left at
// its default.
PasswordOperationResult VpnCredentialsApiService::parse(int status, const std::string& body) {
  PasswordOperationResult r;
  auto json = platform::parseJson(body);
  const bool isObject = json && json->is_object();
  if (status >= 200 && status <= 299) {
    r.success = true;
    if (isObject) {
      const auto& message = ModelJson::member(*json, "message");
      if (message.is_string() && !ModelJson::trim(message.get<std::string>()).empty()) {
        r.message = ModelJson::trim(message.get<std::string>());
      }
    }
    return r;
  }
  r.httpStatus = status;
  const nlohmann::json message = isObject ? ModelJson::member(*json, "message") : nlohmann::json();
  // Falls back to a generic text when the body is no JSON object or its message is neither null
  // nor text: a 422 with {"message": ["x"]} gives "Request failed (HTTP 422)" and
  // "request_failed".
  if (!isObject || !(message.is_null() || message.is_string())) {
    r.message = "Request failed (HTTP " + std::to_string(status) + ")";
    r.errorCode = status == 401 ? "INVALID_CURRENT_PASSWORD" : "request_failed";
    return r;
  }
  if (message.is_string()) r.message = ModelJson::trim(message.get<std::string>());
  // "error_code" wins over "error". The special code for 401 is not applied on this path, so a
  // readable body names its own reason.
  auto code = ModelJson::textOf(*json, "error_code");
  if (!code) code = ModelJson::textOf(*json, "error");
  r.errorCode = code.value_or("request_failed");
  return r;
}

platform::Task<PasswordOperationResult> VpnCredentialsApiService::post(std::string path, std::string body) {
  ApiCall call("POST", std::move(path));
  call.body = std::move(body);
  NelvoApi api(std::nullopt, http_);
  ApiResponse answer = co_await api.send(std::move(call));
  if (!answer.answered) {
    PasswordOperationResult failed;
    // httpStatus keeps its default here, as no status was received.
    failed.errorCode = "connection_failed";
    co_return failed;
  }
  co_return parse(answer.status(), answer.http.body);
}

platform::Task<PasswordOperationResult> VpnCredentialsApiService::forgotPassword(std::string username) {
  nlohmann::ordered_json body;
  body["username"] = ModelJson::trim(username);
  auto r = co_await post("/vpn/credentials/forgot-password", body.dump());
  co_return r;
}

platform::Task<PasswordOperationResult> VpnCredentialsApiService::changePassword(std::string username,
                                                                                 std::string currentPassword,
                                                                                 std::string newPassword,
                                                                                 std::string confirmation) {
  nlohmann::ordered_json body;
  // Only the username is trimmed; the passwords go out exactly as typed, since a space may be part
  // of them.
  body["username"] = ModelJson::trim(username);
  body["current_password"] = currentPassword;
  body["password"] = newPassword;
  body["password_confirmation"] = confirmation;
  auto r = co_await post("/vpn/credentials/change-password", body.dump());
  co_return r;
}

}  // namespace nelvo
