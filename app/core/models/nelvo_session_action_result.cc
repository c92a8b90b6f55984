/*
 * Builds one result record from either outcome of a session call: `fromEnvelope` reads an answered
 * body, `failure` an error. Both fill the same code, message, status and error data, so
 * `retryAfterSeconds` and `isSessionLimitReached` work on either without knowing which one made
 * the record.
 */
#include "core/models/nelvo_session_action_result.h"

#include "platform/io/json_read.h"

namespace nelvo {

NelvoSessionLease NelvoSessionLease::fromJson(const nlohmann::json& object) {
  NelvoSessionLease lease;
  // A missing or unreadable id becomes 0 and a missing token becomes empty; neither rejects the
  // lease.
  lease.id = ModelJson::truncatingInt(ModelJson::member(object, "id")).value_or(0);
  lease.leaseToken = ModelJson::textOf(object, "lease_token").value_or("");
  if (auto text = ModelJson::textOf(object, "expires_at")) lease.expiresAt = WallTimes::parseIso8601(*text);
  return lease;
}

NelvoSessionActionResult NelvoSessionActionResult::fromEnvelope(const nlohmann::json& envelope, int status) {
  NelvoSessionActionResult r;
  const auto& data = ModelJson::member(envelope, "data");
  // The fields may sit under "data" or directly in the envelope. An empty object stands in when
  // neither is an object, so the lookups below find nothing.
  const nlohmann::json payload = data.is_object() ? data : (envelope.is_object() ? envelope : nlohmann::json::object());
  const auto& session = ModelJson::member(payload, "session");
  if (session.is_object()) r.session = NelvoSessionLease::fromJson(session);
  const auto& server = ModelJson::member(payload, "server");
  if (server.is_object()) r.server = server;
  const auto& must = ModelJson::member(payload, "must_disconnect");
  // Only a JSON true asks for a disconnect; the text "true" or the number 1 does not.
  r.mustDisconnect = must.is_boolean() && must.get<bool>();
  r.disconnectReason = ModelJson::textOf(payload, "disconnect_reason");
  r.errorCode = ModelJson::textOf(envelope, "error_code");
  // The envelope's own code wins over one inside the payload.
  if (!r.errorCode) r.errorCode = ModelJson::textOf(payload, "error_code");
  r.message = ModelJson::textOf(envelope, "message");
  r.status = status;
  r.errorData = payload;
  return r;
}

NelvoSessionActionResult NelvoSessionActionResult::failure(std::optional<std::string> errorCode, int status,
                                                           std::optional<std::string> message,
                                                           std::optional<nlohmann::json> errorData) {
  NelvoSessionActionResult r;
  ApiError error = ApiError::fromAnswer(status, std::move(errorCode), std::move(message));
  // Status 0: the call got no answer.
  if (status == 0) error.kind = ApiErrorKind::network;
  // Code and message are copied out before `error` is moved into the record below.
  r.errorCode = error.code;
  r.status = status;
  r.message = error.message;
  r.errorData = std::move(errorData);
  r.error = std::move(error);
  return r;
}

std::optional<std::int64_t> NelvoSessionActionResult::retryAfterSeconds() const {
  if (!errorData) return std::nullopt;
  // Looks only at the top level of the error data, so a nested value is not found.
  return ModelJson::truncatingInt(ModelJson::member(*errorData, "retry_after_seconds"));
}

bool NelvoSessionActionResult::isSessionLimitReached() const {
  return ModelJson::lower(errorCode.value_or("")) == "session_limit_reached";
}

}  // namespace nelvo
