/*
 * Runs the retry helper and the account-token client against a fake service and checks how many
 * attempts go out and how long the waits between them are. The fixture points the API base URL at
 * the fake service before a test and takes the override away afterwards. `retried` notes the clock
 * at each attempt and hands back the differences, so a test can name its waits to the millisecond.
 * That needs a ScopedVirtualClock alive in the test before `retried` is called.
 */
#include <gtest/gtest.h>

#include "core/constants/app_constants.h"
#include "core/http/api_rate_limit_retry.h"
#include "core/http/nelvo_api_headers.h"
#include "core/http/sanctum_api_client.h"
#include "platform/async/run.h"
#include "platform/io/loopback.h"
#include "tests/fakes/fake_nelvo_service.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace std::chrono_literals;

namespace {

class RestRetryTest : public ::testing::Test {
 protected:
  void SetUp() override { AppConstants::setApiBaseUrlForTesting(service.baseUrl() + "/api/v1/"); }
  void TearDown() override { AppConstants::setApiBaseUrlForTesting(std::nullopt); }

  Task<HttpResponse> call(std::string method, std::string path) {
    HttpRequest r;
    r.method = method;
    r.url = AppConstants::apiUrl(path);
    r.headers = toHttpHeaders(method == "GET" ? NelvoApiHeaders::json() : NelvoApiHeaders::jsonWithBody());
    if (method != "GET") r.body = "{}";
    return http.send(std::move(r));
  }

  // Runs withRetry and returns the gaps between attempts as virtual time.
  std::pair<int, std::vector<long>> retried(const std::string& method, const std::string& path) {
    std::vector<long> at;
    // `at` is captured by reference, which holds because runTask finishes all attempts before the
    // frame ends.
    auto send = [this, method, path, &at]() {
      at.push_back(Clock::current().monotonicNow().count());
      return call(method, path);
    };
    HttpResponse response = runTask(ApiRateLimitRetry::withRetry(send, method));
    std::vector<long> gaps;
    // Starts at 1, so n attempts give n - 1 gaps and a single attempt gives none. Attempts at 0,
    // 250, 800 and 2010 ms give 250, 550 and 1210.
    for (std::size_t i = 1; i < at.size(); ++i) gaps.push_back(at[i] - at[i - 1]);
    return {response.status, gaps};
  }

  test::FakeNelvoService service;
  HttpClient http;
};

TEST_F(RestRetryTest, ServerErrorsBackOffAndTheFourthAnswerIsReturned) {
  ScopedVirtualClock clock;
  service.on("GET", "/api/v1/referrals", test::FakeResponse{500, {}, "{}"});
  auto [status, gaps] = retried("GET", "/referrals");
  EXPECT_EQ(status, 500);
  // Each wait is 2.2 times the one before: 250, 250 * 2.2 = 550, 550 * 2.2 = 1210.
  EXPECT_EQ(gaps, (std::vector<long>{250, 550, 1210}));
  auto sent = service.requests("GET", "/api/v1/referrals");
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].header("X-Client"), "mobile");
  EXPECT_EQ(sent[0].header("User-Agent"), "NelvoVPN-Mobile");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
}

TEST_F(RestRetryTest, ServiceUnavailableThenSuccessWaitsOnce) {
  ScopedVirtualClock clock;
  // An enqueued answer serves one request and goes before the standing answer set with `on`.
  service.enqueue("GET", "/api/v1/x", test::FakeResponse{503, {}, ""});
  service.on("GET", "/api/v1/x", test::FakeResponse{200, {}, "{}"});
  auto [status, gaps] = retried("GET", "/x");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(gaps, (std::vector<long>{250}));
}

TEST_F(RestRetryTest, RetryAfterIsClampedAndJsonBodyWins) {
  ScopedVirtualClock clock;
  // 120 s is cut to 30000 ms and 0 s is raised to 250 ms. A JSON body that carries the field takes
  // over from the header: "soon" cannot be read as a number, and the wait is 250 ms, not the
  // header's 5 s. 0.1 s would be 100 ms and is raised to 250.
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    long expectedGap;
  } cases[] = {
      {{{"Retry-After", "120"}}, "", 30000},
      {{{"Retry-After", "0"}}, "", 250},
      {{{"Retry-After", "2"}}, "", 2000},
      {{{"Content-Type", "application/json"}, {"Retry-After", "5"}}, R"({"retry_after_seconds":"soon"})", 250},
      {{{"Content-Type", "application/json"}}, R"({"retry_after_seconds":0.1})", 250},
  };
  for (const auto& c : cases) {
    service.clearRoutes();
    service.enqueue("GET", "/api/v1/r", test::FakeResponse{429, c.headers, c.body});
    service.on("GET", "/api/v1/r", test::FakeResponse{200, {}, "{}"});
    auto [status, gaps] = retried("GET", "/r");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(gaps, (std::vector<long>{c.expectedGap})) << c.body;
  }
}

TEST_F(RestRetryTest, PostIsNotRepeatedAfterAServerErrorButIsAfterARateLimit) {
  ScopedVirtualClock clock;
  service.on("POST", "/api/v1/support/tickets", test::FakeResponse{500, {}, "{}"});
  // A POST answered with 500 may already have taken effect, so a repeat could do the work twice. A
  // 429 says the request was turned away.
  auto [status, gaps] = retried("POST", "/support/tickets");
  EXPECT_EQ(status, 500);
  EXPECT_EQ(service.requests("POST", "/api/v1/support/tickets").size(), 1u);

  service.enqueue("POST", "/api/v1/payouts", test::FakeResponse{429, {}, ""});
  service.on("POST", "/api/v1/payouts", test::FakeResponse{201, {}, "{}"});
  auto [status2, gaps2] = retried("POST", "/payouts");
  EXPECT_EQ(status2, 201);
  EXPECT_EQ(service.requests("POST", "/api/v1/payouts").size(), 2u);
}

TEST_F(RestRetryTest, RefusedConnectionIsRetriedThenPassedOn) {
  ScopedVirtualClock clock;
  int port = reservePort();
  int attempts = 0;
  auto send = [&]() {
    ++attempts;
    return http.get("http://127.0.0.1:" + std::to_string(port) + "/api/v1/x");
  };
  // A connection that never opened carried no request, so even a POST is repeated. After the
  // fourth attempt the transport error reaches the caller.
  EXPECT_THROW(runTask(ApiRateLimitRetry::withRetry(send, "POST")), HttpTransportError);
  EXPECT_EQ(attempts, 4);
}

// The test sets the token by hand. `initialize` just counts, so a source without a token still has
// none afterwards.
class FakeAccount : public AccountTokenSource {
 public:
  std::optional<std::string> token;
  int initializeCalls = 0;
  std::optional<std::string> currentToken() const override { return token; }
  Task<void> initialize() override {
    ++initializeCalls;
    co_return;
  }
};

TEST_F(RestRetryTest, SanctumClientSendsBearerOnlyWithAnAccount) {
  auto account = std::make_shared<FakeAccount>();
  SanctumApiClient client(account, std::make_shared<HttpClient>());
  service.on("GET", "/api/v1/auth/me", test::FakeResponse{200, {}, "{}"});
  // Without a token the client lets the source initialize once, then gives up with an empty result
  // before any request goes out.
  EXPECT_EQ(runTask(client.get(AppConstants::apiUrl("/auth/me"))), std::nullopt);
  EXPECT_EQ(account->initializeCalls, 1);
  EXPECT_EQ(service.requestCount(), 0u);
  account->token = "acct-token";
  auto response = runTask(client.get(AppConstants::apiUrl("/auth/me")));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(service.lastRequest()->header("Authorization"), "Bearer acct-token");
}

}  // namespace

}  // namespace nelvo
