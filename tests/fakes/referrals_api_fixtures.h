#pragma once
// A referral programme account on FakeNelvoService under "<prefix>/referrals":
// the overview, new codes and archiving or restoring a code, all behind the
// account's bearer token (others get 401). The state is live: a created code
// joins the list and an archived one moves, so a later overview shows it.
//
// Scriptable: refusals for the next creates or toggles (status, message,
// code, seconds to wait, limit), and how a toggle answers (the item in
// "data", in "data.item", the old state, or an empty body).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_nelvo_service.h"

namespace nelvo::test {

struct FakeReferralRefusal {
  int status = 422;
  std::string message;
  std::optional<std::string> code;
  std::optional<std::int64_t> retryAfterSeconds;
  std::optional<std::int64_t> limit;
};

enum class FakeToggleAnswer {
  itemInData,
  itemUnderDataItem,
  // The service keeps the old state and says so in the item.
  unchanged,
  emptyBody,
};

struct FakeReferralAccount {
  std::string accountToken = "referral-token-7c21";
  std::string currency = "USD";
  bool hasStarted = true;
  std::optional<std::string> code;
  std::optional<std::string> link;
  nlohmann::json linkDetail;  // null: left out
  nlohmann::json share = nlohmann::json::object();
  nlohmann::json program = nlohmann::json::object();
  nlohmann::json stats = nlohmann::json::object();
  nlohmann::json payout = nlohmann::json::object();
  // null: no "codes" object at all.
  bool withCodes = true;
  std::vector<nlohmann::json> items;
  std::int64_t maxCodes = 5;
  std::vector<nlohmann::json> activity;
  // Refuses every create / toggle while set.
  std::optional<FakeReferralRefusal> refuseCreate;
  std::optional<FakeReferralRefusal> refuseToggle;
  FakeToggleAnswer toggleAnswer = FakeToggleAnswer::itemInData;
  std::int64_t nextId = 300;

  nlohmann::json overviewJson() const;
  nlohmann::json& addCode(const std::string& text, bool active = true, bool bootstrap = false, bool canArchive = true);
  nlohmann::json* item(std::int64_t id);

  // A programme that has not started: no code, no link, a reward to earn.
  static std::shared_ptr<FakeReferralAccount> notStarted();
  // A started account with both benefits, a link template, codes and activity.
  static std::shared_ptr<FakeReferralAccount> started();
  // Every code slot used; the default code cannot be archived.
  static std::shared_ptr<FakeReferralAccount> atCap();
  // Every code archived; the payout is ready.
  static std::shared_ptr<FakeReferralAccount> allArchived();
};

class ReferralsApiFixtures {
 public:
  static constexpr const char* kReferralsPath = "/api/v1/referrals";
  static constexpr const char* kCodesPath = "/api/v1/referrals/codes";

  static void install(FakeNelvoService& service, std::shared_ptr<FakeReferralAccount> account,
                      const std::string& prefix = "/api/v1");
  static FakeResponse refusal(const FakeReferralRefusal& refusal);
  static std::string codePath(std::int64_t id) { return std::string(kCodesPath) + "/" + std::to_string(id); }
};

}  // namespace nelvo::test
