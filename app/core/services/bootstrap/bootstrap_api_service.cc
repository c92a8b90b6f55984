/*
 * Sends one GET to "/bootstrap" with the app version and turns the JSON answer into a result with
 * settings and an optional update notice. The bearer is added only for a signed-in account with a
 * non-empty token; otherwise the request goes out anonymously. Transport errors, other statuses
 * than 2xx and unreadable bodies end as an empty optional, so a caller has one failure case to
 * handle.
 */
#include "core/services/bootstrap/bootstrap_api_service.h"

#include <stdexcept>

#include "core/constants/app_constants.h"
#include "core/http/nelvo_api.h"
#include "platform/io/json_read.h"
#include "core/services/account/owner_session_account.h"
#include "core/utils/app_logger.h"

namespace nelvo {

namespace {

using json = nlohmann::json;

constexpr platform::Millis kTimeout{12000};

// Only a JSON true counts: the text "true" or the number 1 reads as false, so a malformed flag
// cannot switch on maintenance or a forced update.
bool isTrueMember(const json& object, const char* key) {
  const json& v = ModelJson::member(object, key);
  return v.is_boolean() && v.get<bool>();
}

}  // namespace

NelvoBootstrapConfig NelvoBootstrapConfig::fromJson(const json& j) {
  NelvoBootstrapConfig c;
  c.maintenance = isTrueMember(j, "maintenance");
  c.announcement = ModelJson::textOf(j, "announcement");
  return c;
}

NelvoUpdateInfo NelvoUpdateInfo::fromJson(const json& j) {
  NelvoUpdateInfo u;
  u.platform = ModelJson::textOf(j, "platform");
  u.currentVersion = ModelJson::textOf(j, "current_version");
  u.latestVersion = ModelJson::textOf(j, "latest_version");
  u.minVersion = ModelJson::textOf(j, "min_version");
  u.isMandatory = isTrueMember(j, "is_mandatory");
  u.storeUrl = ModelJson::textOf(j, "store_url");
  u.message = ModelJson::textOf(j, "message");
  return u;
}

NelvoBootstrapResult NelvoBootstrapResult::fromJson(const json& j) {
  const json& data = ModelJson::member(j, "data");
  // Both shapes are read alike: {"data":{"config":{...}}} takes the config from inside "data",
  // {"config":{...}} from the top level. A "data" that is not an object is passed over.
  const json& payload = data.is_object() ? data : j;
  NelvoBootstrapResult r;
  const json& config = ModelJson::member(payload, "config");
  if (config.is_object()) r.config = NelvoBootstrapConfig::fromJson(config);
  const json& update = ModelJson::member(payload, "update");
  if (update.is_object()) r.update = NelvoUpdateInfo::fromJson(update);
  return r;
}

BootstrapApiService::BootstrapApiService(OwnerSessionAccountSource account, std::shared_ptr<platform::HttpClient> http)
    : account_(std::move(account)), http_(http ? std::move(http) : std::make_shared<platform::HttpClient>()) {}

platform::Task<std::optional<NelvoBootstrapResult>> BootstrapApiService::fetchBootstrap() {
  return run(http_, account_ ? account_() : nullptr);
}

// Static, with both pointers taken by value, so the running coroutine owns what it uses and does
// not depend on the service object after a suspension.
platform::Task<std::optional<NelvoBootstrapResult>> BootstrapApiService::run(std::shared_ptr<platform::HttpClient> http,
                                                                             std::shared_ptr<OwnerSessionAccount> account) {
  try {
    ApiCall call("GET", "/bootstrap");
    call.withQuery("current_version", AppConstants::appVersion());
    call.timeout = kTimeout;
    if (account && account->isAuthenticated()) {
      auto token = account->billingBearerToken();
      if (token && !token->empty()) call.withBearer(*token);
    }
    NelvoApi api(std::nullopt, std::move(http));
    ApiResponse answer = co_await api.send(std::move(call));
    // Raises here when no answer came, so the status below is read only from a real response; the
    // handler at the end turns the error into none.
    answer.rethrowIfUnanswered();
    const platform::HttpResponse& response = answer.http;
    if (response.status < 200 || response.status > 299) {
      AppLogger::warning("Bootstrap failed HTTP " + std::to_string(response.status), "bootstrap");
      co_return std::nullopt;
    }
    // Malformed text throws and lands in the handler below; text that parses to something else
    // than an object, such as [], gives none here.
    json body = json::parse(response.body);
    if (!body.is_object()) co_return std::nullopt;
    co_return NelvoBootstrapResult::fromJson(body);
  } catch (const std::exception& e) {
    AppLogger::warning(std::string("Bootstrap request error: ") + e.what(), "bootstrap");
  }
  co_return std::nullopt;
}

}  // namespace nelvo
