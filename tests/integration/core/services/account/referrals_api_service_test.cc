// The referrals service against the stateful fake account: what each call
// sends (headers, bodies, the code id in the path), the retry rule for a new
// code, error answers and their fields, and the toggle answers.
#include "core/services/account/referrals_api_service.h"

#include <gtest/gtest.h>

#include "platform/async/run.h"
#include "tests/fakes/fixed_token_source.h"
#include "tests/fakes/referrals_api_fixtures.h"

namespace nelvo {
namespace {

using nlohmann::json;
using test::FakeReferralAccount;
using test::FakeReferralRefusal;
using test::FakeResponse;
using test::FakeToggleAnswer;
using test::ReferralsApiFixtures;

// Fixture that runs the service against a fake HTTP server and one referral account. The token
// source is held through a shared pointer that is also handed to the service, so a test can change
// the token after building the service and the next call sees it.
class ReferralsApiServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReferralsApiFixtures::install(fake, account);
    tokens->token = account->accountToken;
  }
  // The base URL deliberately ends in two slashes, so the calls also exercise how the service
  // joins it to a path. Requests are later looked up under the fixture's own path constants.
  ReferralsApiService service() { return ReferralsApiService(tokens, fake.baseUrl() + "/api/v1//"); }
  // Blocks until the task ends and lets its exception through, which refusalOf depends on. For
  // Task<void> overload resolution prefers the plain overload below.
  template <typename T>
  T run(platform::Task<T> task) {
    return platform::runTask(std::move(task));
  }
  void run(platform::Task<void> task) { platform::runTask(std::move(task)); }
  // Runs the call and turns the expected exception into a value. Another exception type is not
  // caught and fails the test. If the call succeeds, the failure is recorded without stopping the
  // test and nullopt comes back, so callers must check the result with ASSERT_TRUE before
  // dereferencing it.
  template <typename T>
  std::optional<ReferralsApiException> refusalOf(platform::Task<T> task) {
    try {
      run(std::move(task));
    } catch (const ReferralsApiException& e) {
      return e;
    }
    ADD_FAILURE() << "the call succeeded";
    return std::nullopt;
  }
  std::size_t posts() { return fake.requests("POST", ReferralsApiFixtures::kCodesPath).size(); }

  test::FakeNelvoService fake;
  std::shared_ptr<FakeReferralAccount> account = FakeReferralAccount::started();
  std::shared_ptr<test::FixedTokenSource> tokens = std::make_shared<test::FixedTokenSource>();
};

TEST_F(ReferralsApiServiceTest, EachCallSendsTheAccountHeadersAndItsBody) {
  auto s = service();
  auto overview = run(s.getReferrals());
  ASSERT_TRUE(overview.codes);
  EXPECT_EQ(overview.codes->items.size(), 3u);
  run(s.createReferralCode("   friends2026 \n"));
  // The id comes from the account's own state. The new code was added at the back, so index 1 is
  // still one of the three initial codes.
  const std::int64_t id = account->items[1]["id"].get<std::int64_t>();
  auto toggled = run(s.toggleReferralCode(id, false));
  ASSERT_TRUE(toggled);
  EXPECT_EQ(toggled->id, id);
  EXPECT_FALSE(toggled->isActive);

  auto gets = fake.requests("GET", ReferralsApiFixtures::kReferralsPath);
  auto creates = fake.requests("POST", ReferralsApiFixtures::kCodesPath);
  auto patches = fake.requests("PATCH", ReferralsApiFixtures::codePath(id));
  // These size checks must be fatal, because the lines below index element 0 of each list.
  ASSERT_EQ(gets.size(), 1u);
  ASSERT_EQ(creates.size(), 1u);
  ASSERT_EQ(patches.size(), 1u);
  for (const auto* r : {&gets[0], &creates[0], &patches[0]}) {
    EXPECT_EQ(r->header("Authorization"), "Bearer " + account->accountToken) << r->method;
    EXPECT_EQ(r->header("Accept"), "application/json") << r->method;
    EXPECT_TRUE(r->header("X-Client").has_value()) << r->method;
  }
  EXPECT_FALSE(gets[0].header("Content-Type").has_value());
  for (const auto* r : {&creates[0], &patches[0]}) EXPECT_EQ(r->header("Content-Type"), "application/json");
  // The padding is trimmed but the case is left as typed. The upper-case form checked below
  // therefore comes from the account, not from the request.
  EXPECT_EQ(creates[0].body, R"({"code":"friends2026"})");
  EXPECT_EQ(patches[0].body, R"({"is_active":false})");
  EXPECT_EQ(account->items.back()["code"], "FRIENDS2026");
}

TEST_F(ReferralsApiServiceTest, WithoutATokenTheSessionIsRestoredOnceAndNothingIsSent) {
  // With no token and nothing to restore, the 401 below is produced by the service itself: the
  // request count stays at zero.
  tokens->token.reset();
  auto s = service();
  auto refused = refusalOf(s.getReferrals());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), "Sign in required");
  EXPECT_EQ(refused->statusCode(), 401);
  EXPECT_EQ(refused->code(), "not_authenticated");
  EXPECT_EQ(tokens->initializeCalls, 1);
  EXPECT_EQ(fake.requestCount(), 0u);

  // The same service object tries the restore again, so an earlier failed attempt is not
  // remembered. The count is cumulative: one for the refused call, one for this call.
  tokens->restoresTo = account->accountToken;
  EXPECT_TRUE(run(s.getReferrals()).hasStarted);
  EXPECT_EQ(tokens->initializeCalls, 2);
}

TEST_F(ReferralsApiServiceTest, ANewCodeIsSentOnceAfterAServerErrorAndAgainAfterARateLimit) {
  auto s = service();
  // The queued answer serves one request, after which the account answers again. A retry would
  // therefore succeed, and both refusalOf and the count of one would expose it.
  fake.enqueue("POST", ReferralsApiFixtures::kCodesPath,
               ReferralsApiFixtures::refusal({500, "Database down", std::string("server_error")}));
  auto refused = refusalOf(s.createReferralCode("SPRING"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->statusCode(), 500);
  EXPECT_EQ(refused->message(), "Database down");
  EXPECT_EQ(posts(), 1u);

  // Without clearing, the POST from the first half would be counted too and the total would be 3.
  fake.clearRequests();
  fake.enqueue("POST", ReferralsApiFixtures::kCodesPath,
               ReferralsApiFixtures::refusal({429, "Slow down", std::string("rate_limited"), 0}));
  run(s.createReferralCode("SPRING"));
  EXPECT_EQ(posts(), 2u);
  EXPECT_EQ(account->items.back()["code"], "SPRING");
}

TEST_F(ReferralsApiServiceTest, ErrorAnswersCarryTheirFields) {
  // One row pairs an answer with the exception fields it must give; nullopt means the field must
  // be absent. A numeric error_code 17 becomes the text "17", and "error" is read as a code too.
  // The text "30" gives 30 seconds, while a Retry-After date gives none. A missing message keeps
  // the code, but a message that is an array discards even the code "bad" and leaves only the
  // status in the text.
  struct Case {
    std::string what;
    FakeResponse answer;
    std::string message;
    int status;
    std::optional<std::string> code;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> retryAfter;
  } cases[] = {
      {"limit", ReferralsApiFixtures::refusal({422, "Limit reached", std::string("referral_code_limit_reached"), std::nullopt, 7}),
       "Limit reached", 422, "referral_code_limit_reached", 7, std::nullopt},
      {"seconds as text", FakeResponse::json(403, json{{"message", "Wait"}, {"error", "rate_limited"}, {"retry_after_seconds", "30"}}),
       "Wait", 403, "rate_limited", std::nullopt, 30},
      {"header seconds", FakeResponse{403, {{"Retry-After", "12"}}, R"({"message":"Wait"})"}, "Wait", 403, std::nullopt,
       std::nullopt, 12},
      {"header date", FakeResponse{403, {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, R"({"message":"Wait"})"},
       "Wait", 403, std::nullopt, std::nullopt, std::nullopt},
      {"no message", FakeResponse::json(409, json{{"error_code", 17}}), "Referrals request failed", 409, "17",
       std::nullopt, std::nullopt},
      {"plain text", FakeResponse{502, {}, "<html>Bad gateway</html>"}, "Referrals request failed (HTTP 502)", 502,
       std::nullopt, std::nullopt, std::nullopt},
      {"message of another kind", FakeResponse::json(400, json{{"message", json::array({"x"})}, {"error_code", "bad"}}),
       "Referrals request failed (HTTP 400)", 400, std::nullopt, std::nullopt, std::nullopt},
  };
  auto s = service();
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A 502 is retried with the same answer each time; the waits ride on
    // statuses that are not retried, so the test does not sit through them.
    fake.on("GET", ReferralsApiFixtures::kReferralsPath, c.answer);
    auto refused = refusalOf(s.getReferrals());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), c.message);
    EXPECT_EQ(refused->statusCode(), c.status);
    EXPECT_EQ(refused->code(), c.code);
    EXPECT_EQ(refused->limit(), c.limit);
    EXPECT_EQ(refused->retryAfterSeconds(), c.retryAfter);
    // Only what the service wrote may reach the user.
    EXPECT_EQ(refused->serviceMessage().has_value(), c.message.rfind("Referrals request failed", 0) != 0);
  }
}

TEST_F(ReferralsApiServiceTest, ToggleAnswersGiveTheItemNothingOrTheMismatch) {
  auto s = service();
  const std::int64_t id = account->items[1]["id"].get<std::int64_t>();
  account->toggleAnswer = FakeToggleAnswer::itemUnderDataItem;
  auto item = run(s.toggleReferralCode(id, false));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->code, "SUMMER24");
  EXPECT_FALSE(item->isActive);

  // An empty body and a null "data" both count as success without an item: the result is empty and
  // nothing is thrown.
  account->toggleAnswer = FakeToggleAnswer::emptyBody;
  EXPECT_FALSE(run(s.toggleReferralCode(id, true)).has_value());
  fake.enqueue("PATCH", ReferralsApiFixtures::codePath(id), FakeResponse::json(200, json{{"data", nullptr}}));
  EXPECT_FALSE(run(s.toggleReferralCode(id, true)).has_value());

  // The call asks for inactive, and an answer that does not confirm it is refused despite its
  // status of 200. The message is the service's own wording, so serviceMessage stays empty.
  account->toggleAnswer = FakeToggleAnswer::unchanged;
  auto refused = refusalOf(s.toggleReferralCode(id, false));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code(), ReferralsApiService::kStateMismatch);
  EXPECT_EQ(refused->statusCode(), 200);
  EXPECT_EQ(refused->message(), "Referral code state did not update");
  EXPECT_FALSE(refused->serviceMessage().has_value());

  // The toggle answer is still set to unchanged here, so the code checked below shows that the
  // refusal takes precedence over it.
  account->refuseToggle =
      FakeReferralRefusal{422, "Create another code first", std::string("referral_bootstrap_code_locked")};
  refused = refusalOf(s.toggleReferralCode(id, false));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code(), "referral_bootstrap_code_locked");
}

TEST_F(ReferralsApiServiceTest, AnOverviewWithAFlagOfTheWrongKindCannotBeRead) {
  auto s = service();
  // Each payload has one value of the wrong JSON type, at the top level or inside payout or codes.
  // Nothing is converted: neither the number 1 nor the text "true" passes as a flag.
  for (const json& data : {json{{"has_started", "yes"}}, json{{"currency", 978}}, json{{"can_create_more", 1}},
                           json{{"payout", {{"eligible", "true"}}}}, json{{"codes", {{"can_create_more", "no"}}}}}) {
    SCOPED_TRACE(data.dump());
    fake.on("GET", ReferralsApiFixtures::kReferralsPath, FakeResponse::json(200, json{{"data", data}}));
    EXPECT_THROW(run(s.getReferrals()), ReferralModelFormatError);
  }
  fake.on("GET", ReferralsApiFixtures::kReferralsPath, FakeResponse::json(200, json{{"data", "text"}}));
  EXPECT_THROW(run(s.getReferrals()), ReferralModelFormatError);
  // A null "data" is treated as no wrapper, so the fields are read from the top level, whereas
  // "data" holding text is an error.
  fake.on("GET", ReferralsApiFixtures::kReferralsPath, FakeResponse::json(200, json{{"code", "TOP"}, {"data", nullptr}}));
  EXPECT_EQ(run(s.getReferrals()).code, "TOP");
}

}  // namespace
}  // namespace nelvo
