/*
 * Builds a campaign from JSON and decides whether it can be shown and where its action leads.
 * Texts are trimmed while being read, so the later checks need only test for emptiness. An
 * unusable id or text leaves 0 or an empty string, which isValid turns down.
 */
#include "core/models/in_app_promo_campaign.h"

#include "core/utils/text_utils.h"
#include "platform/io/json_read.h"

namespace nelvo {

using nlohmann::json;

namespace {

std::string promoText(const json& object, const char* key) {
  return text::trim(platform::readString(object, key).value_or(""));
}

std::optional<std::string> promoOptionalText(const json& object, const char* key) {
  std::string value = promoText(object, key);
  if (value.empty()) return std::nullopt;
  return value;
}

std::int64_t promoId(const json& object) {
  const json* value = nullptr;
  // A null "id" falls through to "campaign_id", but a present one that strictInt refuses gives 0
  // without trying the other key.
  if (object.contains("id") && !object["id"].is_null())
    value = &object["id"];
  else if (object.contains("campaign_id"))
    value = &object["campaign_id"];
  if (!value) return 0;
  return platform::ModelJson::strictInt(*value).value_or(0);
}

}  // namespace

InAppPromoCampaign InAppPromoCampaign::fromJson(const json& object) {
  InAppPromoCampaign c;
  if (!object.is_object()) return c;
  c.id = promoId(object);
  c.title = promoText(object, "title");
  c.body = promoText(object, "body");
  // A missing or blank label leaves the default label in place.
  if (auto label = promoOptionalText(object, "cta_label")) c.ctaLabel = *label;
  c.ctaUrl = promoOptionalText(object, "cta_url");
  c.deepLink = promoOptionalText(object, "deep_link");
  // Case is ignored, and any other word, or none, means immediate.
  c.trigger = text::lower(promoText(object, "in_app_trigger")) == kAfterVpnConnect ? InAppPromoTrigger::afterVpnConnect
                                                                                     : InAppPromoTrigger::immediate;
  return c;
}

bool InAppPromoCampaign::isValid() const { return id > 0 && !title.empty() && !body.empty(); }

std::optional<std::string> InAppPromoCampaign::actionLink() const {
  // Tested for emptiness again because the fields are public and can be set without fromJson.
  if (deepLink && !deepLink->empty()) return deepLink;
  if (ctaUrl && !ctaUrl->empty()) return ctaUrl;
  return std::nullopt;
}

const char* InAppPromoCampaign::triggerName(InAppPromoTrigger trigger) {
  return trigger == InAppPromoTrigger::afterVpnConnect ? kAfterVpnConnect : kImmediate;
}

}  // namespace nelvo
