/*
 * Serves a scripted payout account over FakeNelvoService. install registers three handlers that
 * share one FakePayoutAccount, so what a POST changes shows up in the next GET. Each handler
 * checks the bearer token first, and the two POST handlers then look for a scripted refusal before
 * doing their own work. Refusals, scripted or from validation, get their body from
 * PayoutsApiFixtures::refusal.
 */
#include "tests/fakes/payouts_api_fixtures.h"

namespace nelvo::test {

using nlohmann::json;

namespace {

bool payoutAuthorised(const FakePayoutAccount& account, const FakeRequest& request) {
  return request.header("Authorization") == "Bearer " + account.accountToken;
}

FakeResponse payoutUnauthorised() {
  return FakeResponse::json(401,
                            json{{"success", false}, {"message", "Unauthenticated."}, {"error_code", "unauthenticated"}});
}

}  // namespace

json FakePayoutAccount::overviewJson() const {
  return json{{"currency", currency},
              {"balance",
               {{"available_minor", availableMinor},
                {"threshold_minor", thresholdMinor},
                {"eligible", availableMinor >= thresholdMinor}}},
              {"requests", requests},
              {"automatic_payouts_enabled", automaticPayouts},
              {"stripe_connect_ready", stripeReady}};
}

// Takes the next id (900, then 901 with the defaults) and inserts at the front to keep the history
// newest first. It leaves the balance alone; the POST handler lowers that itself. The returned
// reference points into the vector, so the next insertion invalidates it.
json& FakePayoutAccount::addRequest(std::int64_t amountMinor, const std::string& status,
                                    std::optional<std::string> notes) {
  json entry{{"id", nextId++}, {"amount_minor", amountMinor}, {"status", status}, {"created_at", createdAt}};
  if (notes) entry["notes"] = *notes;
  requests.insert(requests.begin(), entry);
  return requests.front();
}

FakeResponse PayoutsApiFixtures::refusal(const FakePayoutRefusal& r) {
  json body{{"success", false}, {"message", r.message}};
  // An unset code or retry delay leaves its key out of the body altogether instead of sending
  // null.
  if (r.code) body["error_code"] = *r.code;
  if (r.retryAfterSeconds) body["retry_after_seconds"] = *r.retryAfterSeconds;
  return FakeResponse::json(r.status, body);
}

// The handlers capture the shared_ptr by value, so the account lives as long as they do, and a
// test holding the same pointer can change its flags between requests.
void PayoutsApiFixtures::install(FakeNelvoService& service, std::shared_ptr<FakePayoutAccount> account,
                                 const std::string& prefix) {
  const std::string payouts = prefix + "/referrals/payouts";
  service.on("GET", payouts, [account](const FakeRequest& r) {
    if (!payoutAuthorised(*account, r)) return payoutUnauthorised();
    return FakeResponse::json(200, json{{"success", true}, {"data", account->overviewJson()}});
  });
  service.on("POST", payouts, [account](const FakeRequest& r) {
    if (!payoutAuthorised(*account, r)) return payoutUnauthorised();
    if (account->refuseRequests) return refusal(*account->refuseRequests);
    auto body = r.json();
    // The object check has to come first, because operator[] with a key throws on an array or a
    // scalar. For a missing key it inserts null, which is not an integer, so an absent amount and
    // a mistyped one both end in this 422.
    if (!body || !body->is_object() || !(*body)["amount_minor"].is_number_integer())
      return refusal({422, "The amount minor field is required.", std::string("validation_failed")});
    const std::int64_t amount = (*body)["amount_minor"].get<std::int64_t>();
    // The balance is checked before the threshold. With 7500 available and a threshold of 5000,
    // 8000 exceeds the balance, 4000 is below the minimum and 6000 passes, leaving 1500. A
    // following request for 2000 then reports amount_exceeds_balance, although it is below the
    // minimum too.
    if (amount > account->availableMinor)
      return refusal({422, "Amount exceeds available balance.", std::string("amount_exceeds_balance")});
    if (amount < account->thresholdMinor)
      return refusal({422, "Amount is below the minimum payout.", std::string("amount_below_threshold")});
    std::optional<std::string> notes;
    if (body->contains("notes") && (*body)["notes"].is_string()) notes = (*body)["notes"].get<std::string>();
    account->availableMinor -= amount;
    json created = account->addRequest(amount, "pending", notes);
    // Tested only after the entry and the balance have changed, so a client that retries meets the
    // new state. A refused request returns earlier and leaves the flag set for the next accepted
    // one.
    if (account->loseNextAnswer) {
      account->loseNextAnswer = false;
      return FakeResponse::stalled();
    }
    return FakeResponse::json(201, json{{"success", true}, {"data", {{"request", created}}}});
  });
  service.on("POST", payouts + "/stripe-connect", [account](const FakeRequest& r) {
    if (!payoutAuthorised(*account, r)) return payoutUnauthorised();
    if (account->refuseStripe) return refusal(*account->refuseStripe);
    json data = json::object();
    if (account->stripeUrl) data["url"] = *account->stripeUrl;
    return FakeResponse::json(200, json{{"success", true}, {"data", data}});
  });
}

}  // namespace nelvo::test
