// Reading a campaign: ids as numbers or digit texts, what makes it invalid,
// the CTA label's fallback, the trigger and the link the CTA acts on.
#include "core/models/in_app_promo_campaign.h"

#include <gtest/gtest.h>

namespace nelvo {
namespace {

using nlohmann::json;

// One row of the table: the raw JSON and what the campaign read from it must answer. An id of 0 is
// the expected reading of an id that cannot be used, and an empty actionLink means the CTA has no
// link to act on.
struct PromoCampaignCase {
  const char* name;
  json input;
  std::int64_t id;
  bool valid;
  std::string ctaLabel;
  InAppPromoTrigger trigger;
  std::optional<std::string> actionLink;
};

// Starts from a campaign that is valid by itself and lays the top-level keys of extra over it,
// replacing a key that is already there. A row thus states just what differs from the plain case,
// and an empty argument changes nothing. The base holds id 7, so the row that needs the id absent
// has to build its JSON by hand.
json campaignWith(json extra) {
  json c{{"id", 7}, {"title", " Spring "}, {"body", "Free months"}};
  for (auto& [k, v] : extra.items()) c[k] = v;
  return c;
}

TEST(InAppPromoCampaignTest, ParseTable) {
  using T = InAppPromoTrigger;
  const std::vector<PromoCampaignCase> cases = {
      {"plain", campaignWith({}), 7, true, "Learn more", T::immediate, std::nullopt},
      {"id as digit text", campaignWith({{"id", "42"}}), 42, true, "Learn more", T::immediate, std::nullopt},
      {"campaign_id when id is absent", json{{"campaign_id", "9"}, {"title", "t"}, {"body", "b"}}, 9, true,
       "Learn more", T::immediate, std::nullopt},
      {"id zero", campaignWith({{"id", 0}}), 0, false, "Learn more", T::immediate, std::nullopt},
      {"id not a number", campaignWith({{"id", "seven"}}), 0, false, "Learn more", T::immediate, std::nullopt},
      {"id as a float", campaignWith({{"id", 4.5}}), 0, false, "Learn more", T::immediate, std::nullopt},
      {"blank title", campaignWith({{"title", "   "}}), 7, false, "Learn more", T::immediate, std::nullopt},
      {"blank body", campaignWith({{"body", ""}}), 7, false, "Learn more", T::immediate, std::nullopt},
      {"title of another type", campaignWith({{"title", 12}}), 7, false, "Learn more", T::immediate, std::nullopt},
      {"cta label of blanks", campaignWith({{"cta_label", "   "}}), 7, true, "Learn more", T::immediate, std::nullopt},
      {"cta label trimmed", campaignWith({{"cta_label", " Claim "}}), 7, true, "Claim", T::immediate, std::nullopt},
      {"trigger in capitals", campaignWith({{"in_app_trigger", " AFTER_VPN_CONNECT "}}), 7, true, "Learn more",
       T::afterVpnConnect, std::nullopt},
      {"unknown trigger", campaignWith({{"in_app_trigger", "weekly"}}), 7, true, "Learn more", T::immediate, std::nullopt},
      {"cta url only", campaignWith({{"cta_url", " https://nelvo.test/offer "}}), 7, true, "Learn more", T::immediate,
       std::string("https://nelvo.test/offer")},
      {"deep link wins", campaignWith({{"cta_url", "https://nelvo.test/offer"}, {"deep_link", "nelvo://settings"}}), 7, true,
       "Learn more", T::immediate, std::string("nelvo://settings")},
      {"blank deep link", campaignWith({{"cta_url", "https://nelvo.test/o"}, {"deep_link", "  "}}), 7, true, "Learn more",
       T::immediate, std::string("https://nelvo.test/o")},
      {"not an object", json::array({1, 2}), 0, false, "Learn more", T::immediate, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto campaign = InAppPromoCampaign::fromJson(c.input);
    EXPECT_EQ(campaign.id, c.id);
    // Validity hangs on a nonzero id and on a title and body that are text and not blank. An
    // unknown trigger or a blank CTA label falls back to its default instead and leaves the
    // campaign valid.
    EXPECT_EQ(campaign.isValid(), c.valid);
    EXPECT_EQ(campaign.ctaLabel, c.ctaLabel);
    EXPECT_EQ(campaign.trigger, c.trigger);
    // A deep link is taken before cta_url, but a blank one counts as missing: the row with two
    // spaces there yields the cta_url.
    EXPECT_EQ(campaign.actionLink(), c.actionLink);
    EXPECT_EQ(campaign.campaignId(), std::to_string(c.id));
  }
  // The base title is padded on purpose, to show that blanks around it are dropped on reading.
  EXPECT_EQ(InAppPromoCampaign::fromJson(campaignWith({})).title, "Spring");
}

}  // namespace
}  // namespace nelvo
