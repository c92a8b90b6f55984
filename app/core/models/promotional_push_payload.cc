/*
 * Builds the same promotional payload from two sources, the text attached to a tapped notification
 * and a remote message, and writes it back as a flat text map. The keys written by `toJson` are
 * those read by `fromNotificationPayload`, so the two must change together. Blank optional fields
 * become absent on either path.
 */
#include "core/models/promotional_push_payload.h"

#include "core/utils/text_utils.h"
#include "platform/io/json_read.h"

namespace nelvo {

namespace {

std::optional<std::string> pushPresent(const std::string& raw) {
  std::string value = text::trim(raw);
  if (value.empty()) return std::nullopt;
  return value;
}

std::string pushJsonText(const nlohmann::json& object, const char* key) {
  return platform::readString(object, key).value_or("");
}

// A preferred text made only of blanks counts as missing, so the fallback is used; the result may
// still be empty.
std::string firstNonBlank(const std::optional<std::string>& preferred, const std::string& fallback) {
  if (preferred) {
    std::string value = text::trim(*preferred);
    if (!value.empty()) return value;
  }
  return text::trim(fallback);
}

}  // namespace

std::map<std::string, std::string> PromotionalPushPayload::toJson() const {
  // The "type" entry is required for reading back, as `fromNotificationPayload` turns down other
  // types.
  std::map<std::string, std::string> out{{"type", "promotional"}, {"title", title}, {"body", body}};
  if (campaignId) out["campaign_id"] = *campaignId;
  if (deepLink) out["deep_link"] = *deepLink;
  if (correlationId) out["correlation_id"] = *correlationId;
  return out;
}

PromotionalPushPayload PromotionalPushPayload::fromNotificationPayload(const std::string& text) {
  PromotionalPushPayload p;
  auto decoded = platform::parseJson(text);
  // The empty payload returned here fails `isValid`, which is how a caller can tell that nothing
  // usable was read.
  if (!decoded || !decoded->is_object()) return p;
  if (platform::readString(*decoded, "type").value_or("") != "promotional") return p;
  p.title = text::trim(pushJsonText(*decoded, "title"));
  p.body = text::trim(pushJsonText(*decoded, "body"));
  // Identifiers may come as numbers.
  p.campaignId = pushPresent(platform::ModelJson::textOf(*decoded, "campaign_id").value_or(""));
  p.deepLink = pushPresent(pushJsonText(*decoded, "deep_link"));
  p.correlationId = pushPresent(platform::ModelJson::textOf(*decoded, "correlation_id").value_or(""));
  return p;
}

PromotionalPushPayload PromotionalPushPayload::fromRemoteMessage(const RemoteMessage& message) {
  PromotionalPushPayload p;
  const auto& n = message.notification;
  // Title and body are chosen separately, so one may come from the notification block and the
  // other from the data.
  p.title = firstNonBlank(n ? n->title : std::nullopt, message.dataText("title"));
  p.body = firstNonBlank(n ? n->body : std::nullopt, message.dataText("body"));
  p.campaignId = pushPresent(message.dataText("campaign_id"));
  p.deepLink = pushPresent(message.dataText("deep_link"));
  p.correlationId = pushPresent(message.dataText("correlation_id"));
  return p;
}

}  // namespace nelvo
