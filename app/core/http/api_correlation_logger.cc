/*
 * Finds the correlation id in a service answer and writes one auth log line for each VPN sign-in
 * failure whose reason is not an expected one. Extraction and logging share no state: the caller
 * passes the id on.
 */
#include "core/http/api_correlation_logger.h"

#include "core/utils/app_logger.h"

namespace nelvo {

namespace {
std::optional<std::string> idIn(const nlohmann::json& obj) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find("correlation_id");
  if (it == obj.end() || it->is_null()) return std::nullopt;
  // An id that is not a string is taken in its JSON form, so the number 42 gives "42".
  std::string text = it->is_string() ? it->get<std::string>() : it->dump();
  auto b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::nullopt;
  auto e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}
}  // namespace

std::optional<std::string> ApiCorrelationLogger::extractCorrelationId(const nlohmann::json& json) {
  // The top level wins over "data"; a blank id counts as absent, so the search goes on.
  if (auto id = idIn(json)) return id;
  if (json.is_object()) {
    auto data = json.find("data");
    if (data != json.end() && data->is_object()) return idIn(*data);
  }
  return std::nullopt;
}

bool ApiCorrelationLogger::isExpectedVpnAuthFailure(const std::optional<std::string>& failureReason) {
  return failureReason && (*failureReason == "invalidCredentials" || *failureReason == "profileNotReady");
}

void ApiCorrelationLogger::logUnexpectedVpnAuth(const std::optional<std::string>& correlationId,
                                                const std::optional<std::string>& failureReason, int status) {
  // A missing reason is not an expected one, so it is logged as "unknown".
  if (isExpectedVpnAuthFailure(failureReason)) return;
  std::string line = "Unexpected VPN auth response status=" + std::to_string(status) +
                     " failure_reason=" + failureReason.value_or("unknown");
  if (correlationId && !correlationId->empty()) line += " correlation_id=" + *correlationId;
  AppLogger::auth(line, true);
}

}  // namespace nelvo
