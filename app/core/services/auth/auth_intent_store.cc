/*
 * Keeps a single pending action as JSON text under one preference key, so saving a second one
 * replaces the first. Reading checks the text and reports an unusable entry as no intent.
 */
#include "core/services/auth/auth_intent_store.h"

#include "platform/io/preferences.h"

namespace nelvo {
namespace {
constexpr const char* kIntentKey = "pending_auth_intent_v1";
}

nlohmann::ordered_json ActionIntent::toJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["type"] = type;
  j["payload"] = payload.is_object() ? payload : nlohmann::ordered_json::object();
  return j;
}

platform::Task<void> AuthIntentStore::save(ActionIntent intent) {
  prefs_.setString(kIntentKey, intent.toJson().dump());
  co_return;
}

platform::Task<std::optional<ActionIntent>> AuthIntentStore::peek() {
  auto text = prefs_.getString(kIntentKey);
  if (!text || text->empty()) co_return std::nullopt;
  // With exceptions turned off, malformed text gives a discarded value instead of throwing.
  auto json = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) co_return std::nullopt;
  auto type = json.find("type");
  if (type == json.end() || !type->is_string() || type->get<std::string>().empty()) co_return std::nullopt;
  ActionIntent intent;
  intent.type = type->get<std::string>();
  auto payload = json.find("payload");
  // A missing or null payload keeps the default empty object; any other non-object rejects the
  // whole intent.
  if (payload != json.end() && !payload->is_null()) {
    if (!payload->is_object()) co_return std::nullopt;
    intent.payload = *payload;
  }
  co_return intent;
}

platform::Task<std::optional<ActionIntent>> AuthIntentStore::take() {
  auto intent = co_await peek();
  // Clears even when peek() found nothing usable, so an unreadable entry does not linger.
  co_await clear();
  co_return intent;
}

platform::Task<void> AuthIntentStore::clear() {
  prefs_.remove(kIntentKey);
  co_return;
}

}  // namespace nelvo
