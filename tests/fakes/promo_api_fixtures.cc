/*
 * Answers promo requests on a fake service from a FakePromoCampaigns that the routes share with
 * the test. install adds the lookup by trigger; serve fills that lookup and adds a dismissal route
 * for the campaign's id. The handlers read the shared object at request time, so install and serve
 * may run in either order and later edits show in the next answer. Both need the same object and
 * prefix to work together.
 */
#include "tests/fakes/promo_api_fixtures.h"

namespace nelvo::test {

using nlohmann::json;

namespace {

bool promoAuthorised(const FakePromoCampaigns& campaigns, const FakeRequest& request) {
  return request.header("Authorization") == "Bearer " + campaigns.accountToken;
}

FakeResponse promoUnauthorised() {
  return FakeResponse::json(401, json{{"success", false}, {"message", "Unauthenticated."}, {"error_code", "UNAUTHENTICATED"}});
}

}  // namespace

void PromoApiFixtures::install(FakeNelvoService& service, std::shared_ptr<FakePromoCampaigns> campaigns,
                               const std::string& prefix) {
  service.on("GET", prefix + "/promos/active", [campaigns](const FakeRequest& r) {
    if (!promoAuthorised(*campaigns, r)) return promoUnauthorised();
    // A scripted answer wins over the campaigns but comes after the token check, so a wrong token
    // still gets 401.
    if (campaigns->activeAnswer) return *campaigns->activeAnswer;
    const std::string trigger = r.queryParam("trigger").value_or("");
    auto found = campaigns->activeByTrigger.find(trigger);
    json promo = found == campaigns->activeByTrigger.end() ? json(nullptr) : found->second;
    return FakeResponse::json(200, json{{"success", true}, {"data", {{"promo", promo}}}});
  });
}

void PromoApiFixtures::serve(FakeNelvoService& service, std::shared_ptr<FakePromoCampaigns> campaigns,
                             const std::string& trigger, const json& campaign, const std::string& prefix) {
  campaigns->activeByTrigger[trigger] = campaign;
  // Without an integer id there is no dismissal path to build: the campaign is still served, but
  // no POST route is added.
  if (!campaign.is_object() || !campaign.contains("id") || !campaign["id"].is_number_integer()) return;
  service.on("POST", dismissPath(campaign["id"].get<std::int64_t>(), prefix), [campaigns](const FakeRequest& r) {
    if (!promoAuthorised(*campaigns, r)) return promoUnauthorised();
    // The body follows the scripted status: 200 gives success true, 422 gives false. The campaign
    // stays in the map, so a dismissal does not stop it from being served.
    return FakeResponse::json(campaigns->dismissStatus, json{{"success", campaigns->dismissStatus < 300}});
  });
}

std::string PromoApiFixtures::dismissPath(std::int64_t id, const std::string& prefix) {
  return prefix + "/promos/" + std::to_string(id) + "/dismiss";
}

json PromoApiFixtures::campaign(std::int64_t id, const std::string& title, const std::string& body,
                                std::optional<std::string> trigger) {
  json c{{"id", id}, {"title", title}, {"body", body}, {"cta_label", "Claim offer"}};
  if (trigger) c["in_app_trigger"] = *trigger;
  return c;
}

}  // namespace nelvo::test
