// The payout service against the stateful fake account: what each call sends
// (bearer-only headers, bodies), the retry rule for a payout request, error
// answers and answers that lack what the call needs.
#include "core/services/account/referrals_payout_api_service.h"

#include <gtest/gtest.h>

#include "platform/async/run.h"
#include "tests/fakes/fixed_token_source.h"
#include "tests/fakes/payouts_api_fixtures.h"

namespace nelvo {
namespace {

using nlohmann::json;
using test::FakePayoutRefusal;
using test::FakeResponse;
using test::PayoutsApiFixtures;

// Each test gets its own fake service, account state and token source. SetUp hands the account to
// the installed routes as a shared pointer, so what a test changes on it afterwards shows in later
// answers.
class ReferralsPayoutApiServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PayoutsApiFixtures::install(fake, account);
    tokens->token = account->accountToken;
  }
  // The base URL ends in two slashes, yet the tests look up requests under the fixtures' path
  // constants, so the extra slashes must not reach the recorded path.
  ReferralsPayoutApiService service() { return ReferralsPayoutApiService(tokens, fake.baseUrl() + "/api/v1//"); }
  template <typename T>
  T run(platform::Task<T> task) {
    return platform::runTask(std::move(task));
  }
  // The refusal a call ended with; fails the test when it succeeded.
  template <typename T>
  std::optional<ReferralsPayoutApiException> refusalOf(platform::Task<T> task) {
    // Only the service's own refusal is caught. An exception of another type leaves the test body
    // and gtest reports it as a failure.
    try {
      run(std::move(task));
    } catch (const ReferralsPayoutApiException& e) {
      return e;
    }
    // ADD_FAILURE records the failure but does not stop the test, so callers assert on the
    // returned optional before they dereference it.
    ADD_FAILURE() << "the call succeeded";
    return std::nullopt;
  }

  test::FakeNelvoService fake;
  std::shared_ptr<test::FakePayoutAccount> account = std::make_shared<test::FakePayoutAccount>();
  std::shared_ptr<test::FixedTokenSource> tokens = std::make_shared<test::FixedTokenSource>();
};

TEST_F(ReferralsPayoutApiServiceTest, EachCallSendsTheBearerOnlyHeadersAndItsBody) {
  // 20000 covers both payouts below, 5000 + 6000 = 11000; an untouched account holds 7500.
  account->availableMinor = 20000;
  auto s = service();
  auto overview = run(s.getPayouts());
  EXPECT_EQ(overview.balance.availableMinor, 20000);
  // Notes are trimmed first and dropped when nothing remains, so this body carries the amount
  // alone.
  auto created = run(s.requestPayout(5000, "  \n "));
  EXPECT_EQ(created.status, PayoutRequestStatus::pending);
  EXPECT_EQ(created.amountMinor, 5000);
  run(s.requestPayout(6000, "  monthly  "));
  EXPECT_EQ(run(s.createStripeConnectUrl()), "https://connect.stripe.test/onboarding/acct_1");

  // These vectors must outlive the loops below, which hold pointers into them. The size assertions
  // come before the indexing because an index past the end is undefined behaviour.
  auto gets = fake.requests("GET", PayoutsApiFixtures::kPayoutsPath);
  auto posts = fake.requests("POST", PayoutsApiFixtures::kPayoutsPath);
  auto stripe = fake.requests("POST", PayoutsApiFixtures::kStripePath);
  ASSERT_EQ(gets.size(), 1u);
  ASSERT_EQ(posts.size(), 2u);
  ASSERT_EQ(stripe.size(), 1u);
  for (const auto* r : {&gets[0], &posts[0], &posts[1], &stripe[0]}) {
    EXPECT_EQ(r->header("Authorization"), "Bearer " + account->accountToken) << r->method << " " << r->path;
    EXPECT_TRUE(r->header("User-Agent").has_value()) << r->path;
    EXPECT_EQ(r->header("Accept"), "application/json") << r->path;
    EXPECT_FALSE(r->header("X-Client").has_value()) << r->path;
  }
  EXPECT_FALSE(gets[0].header("Content-Type").has_value());
  EXPECT_TRUE(gets[0].body.empty());
  for (const auto* r : {&posts[0], &posts[1], &stripe[0]}) EXPECT_EQ(r->header("Content-Type"), "application/json");
  // Bodies are compared as exact text, so key order and the absence of spaces count too.
  EXPECT_EQ(posts[0].body, R"({"amount_minor":5000})");
  EXPECT_EQ(posts[1].body, R"({"amount_minor":6000,"notes":"monthly"})");
  EXPECT_EQ(stripe[0].body, "{}");
}

TEST_F(ReferralsPayoutApiServiceTest, WithoutATokenTheSessionIsRestoredOnceAndNothingIsSentWhenItStaysEmpty) {
  tokens->token.reset();
  auto s = service();
  auto refused = refusalOf(s.getPayouts());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), "Sign in required");
  EXPECT_EQ(refused->code(), "not_authenticated");
  EXPECT_EQ(tokens->initializeCalls, 1);
  EXPECT_EQ(fake.requestCount(), 0u);

  // The failed restore is not remembered: the next call finds no token, initializes again and this
  // time gets one, which brings the count to 2.
  tokens->restoresTo = account->accountToken;
  EXPECT_EQ(run(s.getPayouts()).balance.availableMinor, 7500);
  EXPECT_EQ(tokens->initializeCalls, 2);
}

TEST_F(ReferralsPayoutApiServiceTest, APayoutRequestIsSentOnceAfterAServerErrorAndAgainAfterARateLimit) {
  auto s = service();
  // A queued answer is used once, before the installed route. A resend after this 500 would reach
  // that route and succeed, so refusalOf would fail the test. A 500 does not tell whether the
  // payout was recorded, and sending it again could create a second one.
  fake.enqueue("POST", PayoutsApiFixtures::kPayoutsPath,
               PayoutsApiFixtures::refusal({500, "Ledger down", std::string("server_error")}));
  auto refused = refusalOf(s.requestPayout(5000, ""));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), "Ledger down");
  EXPECT_EQ(refused->status(), 500);
  EXPECT_EQ(fake.requests("POST", PayoutsApiFixtures::kPayoutsPath).size(), 1u);

  fake.clearRequests();
  fake.enqueue("POST", PayoutsApiFixtures::kPayoutsPath,
               PayoutsApiFixtures::refusal({429, "Slow down", std::string("rate_limited"), 0}));
  auto created = run(s.requestPayout(5000, ""));
  EXPECT_EQ(created.amountMinor, 5000);
  EXPECT_EQ(fake.requests("POST", PayoutsApiFixtures::kPayoutsPath).size(), 2u);
  // Three POSTs were made in this test, but the queued 500 and 429 never touched the account, so
  // only the last one is recorded there.
  EXPECT_EQ(account->requests.size(), 1u);
}

TEST_F(ReferralsPayoutApiServiceTest, ErrorAnswersBecomeTheServicesRefusal) {
  // A JSON object without a message gives the plain fallback text, and its "error" text serves as
  // the code. A body that is not JSON, or whose message is not text, adds the HTTP status to the
  // fallback and yields no code, even though "x" is present in that case. Seconds may be padded
  // text, so " 12 " becomes 12, or come from the Retry-After header.
  struct Case {
    const char* name;
    FakeResponse answer;
    std::string message;
    std::optional<std::string> code;
    std::optional<std::int64_t> retryAfter;
  } cases[] = {
      {"envelope", PayoutsApiFixtures::refusal({422, "Amount exceeds available balance.",
                                                std::string("amount_exceeds_balance")}),
       "Amount exceeds available balance.", "amount_exceeds_balance", std::nullopt},
      {"code under error, seconds as text", FakeResponse::json(403, json{{"error", "stripe_not_connected"},
                                                                         {"retry_after_seconds", " 12 "}}),
       "Payout request failed", "stripe_not_connected", 12},
      {"seconds from the header", FakeResponse{403, {{"Retry-After", "9"}}, R"({"message":"Wait"})"}, "Wait",
       std::nullopt, 9},
      {"message not a text", FakeResponse::json(422, json{{"message", json::array()}, {"error_code", "x"}}),
       "Payout request failed (HTTP 422)", std::nullopt, std::nullopt},
      {"not JSON", FakeResponse{400, {}, "<html>Bad</html>"}, "Payout request failed (HTTP 400)", std::nullopt,
       std::nullopt},
  };
  auto s = service();
  for (auto& c : cases) {
    // One queued answer per case is enough because 400, 403 and 422 are not retried; a second
    // attempt would reach the installed route and create a payout.
    fake.enqueue("POST", PayoutsApiFixtures::kPayoutsPath, c.answer);
    auto refused = refusalOf(s.requestPayout(5000, ""));
    ASSERT_TRUE(refused) << c.name;
    EXPECT_EQ(refused->message(), c.message) << c.name;
    EXPECT_EQ(refused->code(), c.code) << c.name;
    EXPECT_EQ(refused->retryAfterSeconds(), c.retryAfter) << c.name;
  }
  EXPECT_TRUE(account->requests.empty());
}

TEST_F(ReferralsPayoutApiServiceTest, ANonJsonBadGatewayIsRetriedThenReportedWithItsStatus) {
  // Four answers cover the first attempt and three retries. Unlike a payout request, a read can be
  // repeated after a server error without changing anything.
  for (int i = 0; i < 4; ++i)
    fake.enqueue("GET", PayoutsApiFixtures::kPayoutsPath, FakeResponse{502, {}, "<html>Bad gateway</html>"});
  auto s = service();
  auto refused = refusalOf(s.getPayouts());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), "Payout request failed (HTTP 502)");
  EXPECT_FALSE(refused->code().has_value());
  EXPECT_EQ(fake.requests("GET", PayoutsApiFixtures::kPayoutsPath).size(), 4u);
}

TEST_F(ReferralsPayoutApiServiceTest, SuccessfulAnswersWithoutWhatTheCallNeeds) {
  auto s = service();
  // The overview may sit under "data" or at the top level, and an amount may be text, so "4999" is
  // accepted. Wrong types elsewhere raise the model's format error, not the service's refusal, and
  // so does a 200 answer that is not JSON.
  struct Overview {
    const char* name;
    std::string body;
    bool readable;
  } overviews[] = {
      {"bare overview", R"({"currency":"EUR","balance":{"available_minor":"4999"}})", true},
      {"data null", R"({"data":null,"currency":"EUR"})", true},
      {"data a list", R"({"data":[1]})", false},
      {"currency a number", R"({"data":{"currency":978}})", false},
      {"eligible a text", R"({"data":{"balance":{"eligible":"yes"}}})", false},
      {"not JSON", "OK", false},
  };
  for (const auto& c : overviews) {
    fake.enqueue("GET", PayoutsApiFixtures::kPayoutsPath, FakeResponse{200, {}, c.body});
    if (c.readable)
      EXPECT_EQ(run(s.getPayouts()).currency, "EUR") << c.name;
    else
      EXPECT_THROW(run(s.getPayouts()), PayoutModelFormatError) << c.name;
  }

  // The payout is looked for in data.request and in data itself, and the id "5" is read as 5. When
  // neither holds a payout, a 200 answer still ends as a refusal, with the answer's message or
  // else the fallback text.
  struct Created {
    const char* name;
    json body;
    std::optional<std::int64_t> id;
    std::string message;
  } created[] = {
      {"request inside data", {{"data", {{"request", {{"id", 4}}}}}}, 4, ""},
      {"data is the request", {{"data", {{"amount_minor", 100}, {"id", "5"}}}}, 5, ""},
      {"nothing readable, message", {{"data", {{"ok", true}}}, {"message", "Queued"}}, std::nullopt, "Queued"},
      {"nothing readable", {{"success", true}}, std::nullopt, "Payout request failed"},
  };
  for (const auto& c : created) {
    fake.enqueue("POST", PayoutsApiFixtures::kPayoutsPath, FakeResponse::json(200, c.body));
    if (c.id) {
      EXPECT_EQ(run(s.requestPayout(5000, "")).id, *c.id) << c.name;
      continue;
    }
    auto refused = refusalOf(s.requestPayout(5000, ""));
    ASSERT_TRUE(refused) << c.name;
    EXPECT_EQ(refused->message(), c.message) << c.name;
    EXPECT_FALSE(refused->code().has_value()) << c.name;
  }

  // A blank or non-text url counts as no url. The answer's own message replaces the default one,
  // and the code comes from either "error" or "error_code".
  struct Stripe {
    const char* name;
    json body;
    std::string message;
    std::optional<std::string> code;
  } stripe[] = {
      {"no url", {{"data", json::object()}}, "Stripe Connect URL missing", std::nullopt},
      {"blank url, code under error", {{"data", {{"url", "  "}}}, {"error", "stripe_down"}},
       "Stripe Connect URL missing", "stripe_down"},
      {"url a number, message", {{"data", {{"url", 7}}}, {"message", "Try later"}, {"error_code", "busy"}},
       "Try later", "busy"},
  };
  for (const auto& c : stripe) {
    fake.enqueue("POST", PayoutsApiFixtures::kStripePath, FakeResponse::json(200, c.body));
    auto refused = refusalOf(s.createStripeConnectUrl());
    ASSERT_TRUE(refused) << c.name;
    EXPECT_EQ(refused->message(), c.message) << c.name;
    EXPECT_EQ(refused->code(), c.code) << c.name;
  }
}

}  // namespace
}  // namespace nelvo
