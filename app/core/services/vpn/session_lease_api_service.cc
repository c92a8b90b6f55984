/*
 * Turns the three lease calls into HTTP POSTs and folds every outcome into one result type. The
 * start call checks its arguments and builds its own body, while the usage report and the end
 * share leaseCall. All of them go through post, which adds the device id and bearer token, sends,
 * and passes an answered call to fromAnswer. A call that post could not get answered comes back as
 * network_error with status 0, and neverReachedService then tells the caller whether a repeat
 * could create a second lease.
 */
#include "core/services/vpn/session_lease_api_service.h"

#include "core/http/nelvo_api.h"
#include "core/http/sanctum_api_client.h"
#include "core/services/auth/stable_device_id.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "core/utils/text_utils.h"
#include "platform/async/attempt.h"
#include "platform/io/json_read.h"

namespace nelvo {

namespace {

constexpr const char* kSessionLeaseApiServiceCategory = "session_lease";

// A failure that never left this machine: nothing reached the service, so
// sending again cannot make a second lease.
NelvoSessionActionResult unsent(const std::string& what, const std::string& reason) {
  AppLogger::warning(what + reason, kSessionLeaseApiServiceCategory);
  auto r = NelvoSessionActionResult::failure("network_error", 0, reason);
  r.neverReachedService = true;
  return r;
}

}  // namespace

SessionLeaseApiService::SessionLeaseApiService(StableDeviceId& deviceId, const AccountTokenSource& account,
                                               std::shared_ptr<platform::HttpClient> http)
    : deviceId_(deviceId),
      account_(account),
      http_(http ? std::move(http) : std::make_shared<platform::HttpClient>()) {}

NelvoSessionActionResult SessionLeaseApiService::fromAnswer(const ApiResponse& answer) {
  const nlohmann::json body = answer.isObject() ? *answer.json : nlohmann::json::object();
  const int status = answer.status();
  if (status >= 200 && status <= 299) return NelvoSessionActionResult::fromEnvelope(body, status);
  const auto& dataMember = ModelJson::member(body, "data");
  // Without a data object the whole body serves as data, so a flat error answer keeps its extra
  // fields.
  nlohmann::json data = dataMember.is_object() ? dataMember : body;
  // The code is looked for at the top level, then in data, and last made from the status: a 503
  // without a JSON object gives http_503.
  auto code = ModelJson::textOf(body, "error_code");
  if (!code) code = ModelJson::textOf(data, "error_code");
  if (!code) code = "http_" + std::to_string(status);
  // A wait given beside data is copied into it, because the result carries data and not the whole
  // body; a value already in data wins.
  if (!data.contains("retry_after_seconds") && body.contains("retry_after_seconds"))
    data["retry_after_seconds"] = body["retry_after_seconds"];
  return NelvoSessionActionResult::failure(std::move(code), status, ModelJson::textOf(body, "message"),
                                           std::move(data));
}

platform::Task<NelvoSessionActionResult> SessionLeaseApiService::post(std::string path, nlohmann::ordered_json body,
                                                                      platform::Millis timeout, std::string what) {
  auto device = co_await platform::attempt(deviceId_.resolve());
  // A device id under 8 bytes counts as missing. Both checks run before anything is sent, so their
  // failures are marked as never having reached the service.
  if (!device || device.value().size() < 8) co_return unsent(what, "stable device_id unavailable");
  const auto token = account_.currentToken();
  if (!token || token->empty()) co_return unsent(what, "Sanctum token required for session lease");

  nlohmann::ordered_json sent;
  sent["device_id"] = device.value();
  for (auto& [key, value] : body.items()) sent[key] = value;
  ApiCall call("POST", std::move(path));
  call.jsonBody(sent);
  call.withBearer(*token);
  call.timeout = timeout;
  NelvoApi api(std::nullopt, http_);
  ApiResponse answer = co_await api.send(std::move(call));
  // Any HTTP status counts as an answer, so a 500 goes through fromAnswer and keeps its status.
  if (answer.answered) co_return fromAnswer(answer);

  std::string reason = answer.error && answer.error->message ? *answer.error->message : "no answer";
  AppLogger::warning(what + reason, kSessionLeaseApiServiceCategory);
  auto failed = NelvoSessionActionResult::failure("network_error", 0, reason);
  // The failure is thrown again only to learn its type: a transport error that never connected
  // sets the flag, which lets the coordinator retry a start.
  try {
    answer.rethrowIfUnanswered();
  } catch (const platform::HttpTransportError& e) {
    failed.neverReachedService = e.neverConnected();
  } catch (...) {
    // Any other failure may have reached the service, as the result already assumes.
  }
  co_return failed;
}

platform::Task<NelvoSessionActionResult> SessionLeaseApiService::start(std::optional<std::int64_t> serverId,
                                                                       std::string stableKey,
                                                                       SessionStartIntent intent) {
  const std::string key = text::trim(stableKey);
  // Ids count from 1. With id 0 and a key of blanks nothing names a server, so the call ends as
  // validation_error without a request; when both are usable, both are sent.
  const bool withId = serverId && *serverId >= 1;
  if (!withId && key.empty())
    co_return NelvoSessionActionResult::failure("validation_error", 422, "server_id or stable_key required");
  nlohmann::ordered_json body;
  body["start_intent"] = sessionStartIntentWire(intent);
  if (withId) body["server_id"] = *serverId;
  if (!key.empty()) body["stable_key"] = key;
  auto r = co_await post("/vpn/sessions/start", std::move(body), kStartTimeout, "Session start failed: ");
  co_return r;
}

// Both counters have the same type, so a swapped pair would still compile: down comes before up
// here and in both callers.
platform::Task<NelvoSessionActionResult> SessionLeaseApiService::leaseCall(std::string action, std::int64_t bytesDown,
                                                                           std::int64_t bytesUp, std::int64_t leaseId,
                                                                           std::string leaseToken,
                                                                           std::string what) {
  nlohmann::ordered_json body;
  body["lease_token"] = leaseToken;
  body["bytes_up"] = bytesUp;
  body["bytes_down"] = bytesDown;
  // Lease 42 with action usage posts to /vpn/sessions/42/usage under the usage time limit; another
  // action gets the end limit.
  auto r = co_await post("/vpn/sessions/" + std::to_string(leaseId) + "/" + action, std::move(body),
                         action == "usage" ? kUsageTimeout : kEndTimeout, std::move(what));
  co_return r;
}

platform::Task<NelvoSessionActionResult> SessionLeaseApiService::reportUsage(std::int64_t bytesDown,
                                                                             std::int64_t bytesUp,
                                                                             std::int64_t leaseId,
                                                                             std::string leaseToken) {
  return leaseCall("usage", bytesDown, bytesUp, leaseId, std::move(leaseToken), "Session usage failed: ");
}

platform::Task<NelvoSessionActionResult> SessionLeaseApiService::end(std::int64_t bytesDown, std::int64_t bytesUp,
                                                                     std::int64_t leaseId, std::string leaseToken) {
  return leaseCall("end", bytesDown, bytesUp, leaseId, std::move(leaseToken), "Session end failed: ");
}

}  // namespace nelvo
