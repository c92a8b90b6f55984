#pragma once
// In-app campaigns on FakeNelvoService under "<prefix>/promos": the active
// campaign per trigger (GET "/promos/active?trigger=…") and the dismissal of
// a served campaign (POST "/promos/<id>/dismiss"), both behind the account's
// bearer token (others get 401). Scriptable: the campaign per trigger, a raw
// answer instead of it, and the dismissal's status.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/services/account/owner_session_account.h"
#include "tests/fakes/fake_nelvo_service.h"

namespace nelvo::test {

// The account the campaign calls ask for their bearer: a fixed token or none.
class PromoBearerAccount : public OwnerSessionAccount {
 public:
  explicit PromoBearerAccount(std::optional<std::string> token) : token(std::move(token)) {}
  platform::Task<void> initialize() override { co_return; }
  bool isAuthenticated() const override { return token && !token->empty(); }
  bool hasValidOwnerSession() const override { return false; }
  bool isUsingOwnerSessionBearer() const override { return false; }
  std::optional<std::string> billingBearerToken() const override { return token; }
  platform::Task<void> applyOwnerSessionSlideFromHeaders(platform::HttpHeaders) override { co_return; }
  platform::Task<bool> refreshOwnerSessionViaVpnAuth() override { co_return false; }

  std::optional<std::string> token;
};

struct FakePromoCampaigns {
  std::string accountToken = "promo-token-7c1a";
  // The "promo" object served per trigger; a trigger without one answers
  // {"success": true, "data": {"promo": null}}.
  std::map<std::string, nlohmann::json> activeByTrigger;
  // Served instead of the campaign while set.
  std::optional<FakeResponse> activeAnswer;
  int dismissStatus = 200;
};

class PromoApiFixtures {
 public:
  static constexpr const char* kActivePath = "/api/v1/promos/active";

  static void install(FakeNelvoService& service, std::shared_ptr<FakePromoCampaigns> campaigns,
                      const std::string& prefix = "/api/v1");
  // Serves `campaign` for `trigger` and takes its dismissal.
  static void serve(FakeNelvoService& service, std::shared_ptr<FakePromoCampaigns> campaigns,
                    const std::string& trigger, const nlohmann::json& campaign, const std::string& prefix = "/api/v1");
  static std::string dismissPath(std::int64_t id, const std::string& prefix = "/api/v1");
  // A campaign object as the service writes it.
  static nlohmann::json campaign(std::int64_t id, const std::string& title = "Spring offer",
                                 const std::string& body = "Three months free with a yearly plan.",
                                 std::optional<std::string> trigger = std::nullopt);
};

}  // namespace nelvo::test
