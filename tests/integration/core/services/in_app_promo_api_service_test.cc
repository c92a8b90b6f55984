// The campaign calls against the fake service through the real account
// guard: the request as sent, the answers that give no campaign, the
// dismissal, and no request at all without a token.
#include "core/services/notifications/in_app_promo_api_service.h"

#include <gtest/gtest.h>

#include "platform/async/run.h"
#include "platform/io/http_client.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/promo_api_fixtures.h"

namespace nelvo {
namespace {

using nlohmann::json;
using test::FakeResponse;
using test::PromoApiFixtures;

// A test steers the fake through the shared campaigns object: SetUp hands it to the installed
// routes, and a field set later, such as activeAnswer or dismissStatus, takes effect on the next
// request without installing again.
class InAppPromoApiServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { PromoApiFixtures::install(service, campaigns); }
  // The base URL ends in two slashes, while the tests look requests up under the fixtures' own
  // paths, so the service has to join base and path without letting the extra slashes through.
  // Each call builds a new account and HTTP client.
  InAppPromoApiService api(std::optional<std::string> token) {
    return InAppPromoApiService(std::make_shared<test::PromoBearerAccount>(std::move(token)),
                                service.baseUrl() + "/api/v1//", std::make_shared<platform::HttpClient>());
  }
  std::optional<InAppPromoCampaign> fetch(const std::string& trigger, std::optional<std::string> token) {
    // The client is a named local so that it outlives the task, which runTask drives to its result
    // before this method returns.
    auto client = api(std::move(token));
    return platform::runTask(client.fetchActive(trigger));
  }
  test::AppTestEnv env;
  test::FakeNelvoService service;
  std::shared_ptr<test::FakePromoCampaigns> campaigns = std::make_shared<test::FakePromoCampaigns>();
};

TEST_F(InAppPromoApiServiceTest, FetchSendsTheTriggerWithTheBearerAndReadsTheCampaign) {
  PromoApiFixtures::serve(service, campaigns, "after_vpn_connect",
                          PromoApiFixtures::campaign(31, "Faster servers", "Try the new ones", "after_vpn_connect"));
  auto campaign = fetch("after_vpn_connect", campaigns->accountToken);
  ASSERT_TRUE(campaign);
  EXPECT_EQ(campaign->id, 31);
  EXPECT_EQ(campaign->trigger, InAppPromoTrigger::afterVpnConnect);
  EXPECT_EQ(campaign->ctaLabel, "Claim offer");
  const auto sent = service.requests("GET", PromoApiFixtures::kActivePath);
  // Stops the test here on a wrong count, since the next lines index sent[0].
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].queryParam("trigger"), std::optional<std::string>("after_vpn_connect"));
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + campaigns->accountToken);
  EXPECT_FALSE(fetch("immediate", campaigns->accountToken)) << "nothing active for this trigger";
}

TEST_F(InAppPromoApiServiceTest, AnswersThatHoldNoUsableCampaignGiveNone) {
  // The 500 answer has the shape of a good one, so its status alone must rule it out. The invalid
  // campaign is built like the one beside it except for its id, 0 instead of 5.
  const std::vector<std::pair<const char*, FakeResponse>> answers = {
      {"data not an object", FakeResponse::json(200, json{{"success", true}, {"data", json::array()}})},
      {"promo not an object", FakeResponse::json(200, json{{"success", true}, {"data", {{"promo", "7"}}}})},
      {"no promo", FakeResponse::json(200, json{{"success", true}, {"data", json::object()}})},
      {"invalid campaign", FakeResponse::json(200, json{{"success", true},
                                                        {"data", {{"promo", PromoApiFixtures::campaign(0)}}}})},
      {"server error", FakeResponse::json(500, json{{"success", true},
                                                    {"data", {{"promo", PromoApiFixtures::campaign(5)}}}})},
      {"not JSON", FakeResponse{200, {}, "<html>ok</html>"}},
  };
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    campaigns->activeAnswer = answer;
    EXPECT_FALSE(fetch("immediate", campaigns->accountToken));
  }
  // Without this reset the last canned answer, which is not JSON, would give no campaign by itself
  // and the refused token would prove nothing.
  campaigns->activeAnswer.reset();
  EXPECT_FALSE(fetch("immediate", std::string("someone-else"))) << "refused token";
}

TEST_F(InAppPromoApiServiceTest, WithoutATokenNothingIsSent) {
  // A campaign is ready to be served, so an empty result below cannot come from there being none.
  PromoApiFixtures::serve(service, campaigns, "immediate", PromoApiFixtures::campaign(5));
  EXPECT_FALSE(fetch("immediate", std::nullopt));
  EXPECT_FALSE(fetch("immediate", std::string("")));
  auto client = api(std::nullopt);
  EXPECT_FALSE(platform::runTask(client.dismiss(5)));
  // Covers all three calls above: the missing token, the empty one and the dismissal.
  EXPECT_EQ(service.requestCount(), 0u);
}

TEST_F(InAppPromoApiServiceTest, DismissPostsAnEmptyObjectAndReportsTheStatus) {
  PromoApiFixtures::serve(service, campaigns, "immediate", PromoApiFixtures::campaign(44));
  auto client = api(campaigns->accountToken);
  EXPECT_TRUE(platform::runTask(client.dismiss(44)));
  const auto sent = service.requests("POST", PromoApiFixtures::dismissPath(44));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_NE(sent[0].header("Content-Type").value_or("").find("application/json"), std::string::npos);
  // The same client and campaign now meet a 422, so only the status turns the result to false.
  campaigns->dismissStatus = 422;
  EXPECT_FALSE(platform::runTask(client.dismiss(44)));
  EXPECT_FALSE(platform::runTask(client.dismiss(45))) << "unknown campaign: 404";
}

}  // namespace
}  // namespace nelvo
