/*
 * Sends an account call with the bearer the account chooses and returns the final HTTP answer. A
 * missing bearer yields a locally built 401, while a refused owner session leads to one renewal
 * and one repeat. Successful answers are handed back to the account so that it can move the
 * session's end.
 */
#include "core/services/account/account_owner_api_guard.h"

#include <strings.h>

#include "platform/io/json_read.h"

namespace nelvo {

platform::HttpResponse AccountOwnerApiGuard::unauthenticatedResponse() {
  platform::HttpResponse r;
  r.status = 401;
  r.headers = {{"content-type", "application/json"}};
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["success"] = false;
  body["error_code"] = "UNAUTHENTICATED";
  body["message"] = "Account sign-in required";
  r.body = body.dump();
  return r;
}

bool AccountOwnerApiGuard::isUnauthenticatedResponseBody(const std::string& body) {
  try {
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return false;
    const auto* code = &ModelJson::member(json, "error_code");
    // The second field is read only when the first is null, so a different non-null "error_code"
    // decides alone.
    if (code->is_null()) code = &ModelJson::member(json, "error");
    if (code->is_null()) return false;
    return ModelJson::upper(ModelJson::trim(ModelJson::textForm(*code))) == "UNAUTHENTICATED";
  } catch (...) {
    return false;
  }
}

std::optional<std::int64_t> AccountOwnerApiGuard::parseOwnerSessionExpiresInHeader(const platform::HttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    if (::strcasecmp(name.c_str(), "x-owner-session-expires-in") != 0) continue;
    // The first header with a matching name decides, even if its value does not parse.
    return ModelJson::parseDecimal(value);
  }
  return std::nullopt;
}

platform::Task<platform::HttpResponse> AccountOwnerApiGuard::send(std::shared_ptr<OwnerSessionAccount> account,
                                                                  RequestFn request) {
  auto bearer = account ? account->billingBearerToken() : std::nullopt;
  if (!bearer || bearer->empty()) co_return unauthenticatedResponse();
  auto first = co_await request(*bearer);
  if (first.ok()) {
    co_await account->applyOwnerSessionSlideFromHeaders(first.headers);
    co_return first;
  }
  // A refused account token is returned as it is: renewal applies to the owner session bearer
  // alone, and only when the body names the refusal.
  if (first.status == 401 && account->isUsingOwnerSessionBearer() && isUnauthenticatedResponseBody(first.body)) {
    bool renewed = co_await account->refreshOwnerSessionViaVpnAuth();
    // Read again because the renewal may have replaced the token sent first.
    auto next = account->billingBearerToken();
    if (renewed && next && !next->empty()) {
      auto second = co_await request(*next);
      if (second.ok()) co_await account->applyOwnerSessionSlideFromHeaders(second.headers);
      // Returned whatever its status, which limits a call to two requests.
      co_return second;
    }
  }
  co_return first;
}

}  // namespace nelvo
