#pragma once
// An in-app campaign as the service describes it: a one-time dialog with a
// title, a text and one call to action. Read leniently: a field of the
// wrong type counts as absent, and what cannot be shown makes the campaign
// invalid rather than failing the read.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace nelvo {

enum class InAppPromoTrigger { immediate, afterVpnConnect };

struct InAppPromoCampaign {
  static constexpr const char* kDefaultCtaLabel = "Learn more";
  static constexpr const char* kImmediate = "immediate";
  static constexpr const char* kAfterVpnConnect = "after_vpn_connect";

  // Not an aggregate: g++ 12 destroys aggregates built inside an await twice.
  InAppPromoCampaign() = default;

  std::int64_t id = 0;
  std::string title;
  std::string body;
  std::string ctaLabel = kDefaultCtaLabel;
  std::optional<std::string> ctaUrl;
  std::optional<std::string> deepLink;
  InAppPromoTrigger trigger = InAppPromoTrigger::immediate;

  static InAppPromoCampaign fromJson(const nlohmann::json& object);

  bool isValid() const;
  // The id as decimal text; the local store keys on it.
  std::string campaignId() const { return std::to_string(id); }
  // The deep link when there is one, else the CTA address.
  std::optional<std::string> actionLink() const;

  static const char* triggerName(InAppPromoTrigger trigger);
};

}  // namespace nelvo
