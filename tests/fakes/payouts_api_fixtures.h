#pragma once
// A payout account on FakeNelvoService under "<prefix>/referrals/payouts":
// the overview, payout requests and the Stripe Connect link, all behind the
// account's bearer token (others get 401). The state is live: a request that
// is accepted becomes a pending entry at the top of the history and lowers
// the balance, so a later overview shows it.
//
// Scriptable: the account flags, the Stripe address, a refusal for the next
// payout requests or Stripe starts (status, message, code), and a request
// that is recorded but whose answer never comes (a lost answer).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_nelvo_service.h"

namespace nelvo::test {

struct FakePayoutRefusal {
  int status = 422;
  std::string message;
  std::optional<std::string> code;
  std::optional<std::int64_t> retryAfterSeconds;
};

struct FakePayoutAccount {
  std::string accountToken = "payout-token-41f2";
  std::string currency = "USD";
  std::int64_t availableMinor = 7500;
  std::int64_t thresholdMinor = 5000;
  bool automaticPayouts = false;
  bool stripeReady = false;
  // The history, newest first, as the service writes it.
  std::vector<nlohmann::json> requests;
  // What "data"."url" holds; none leaves "url" out.
  std::optional<std::string> stripeUrl = std::string("https://connect.stripe.test/onboarding/acct_1");
  // Refuses every payout request while set.
  std::optional<FakePayoutRefusal> refuseRequests;
  std::optional<FakePayoutRefusal> refuseStripe;
  // The next payout request is taken (the history and balance change) but
  // its answer never arrives.
  bool loseNextAnswer = false;
  std::int64_t nextId = 900;
  std::string createdAt = "2026-03-02T10:15:00Z";

  nlohmann::json overviewJson() const;
  // Adds a request entry with `status` on top of the history.
  nlohmann::json& addRequest(std::int64_t amountMinor, const std::string& status,
                             std::optional<std::string> notes = std::nullopt);
};

class PayoutsApiFixtures {
 public:
  static constexpr const char* kPayoutsPath = "/api/v1/referrals/payouts";
  static constexpr const char* kStripePath = "/api/v1/referrals/payouts/stripe-connect";

  static void install(FakeNelvoService& service, std::shared_ptr<FakePayoutAccount> account,
                      const std::string& prefix = "/api/v1");
  static FakeResponse refusal(const FakePayoutRefusal& refusal);
};

}  // namespace nelvo::test
