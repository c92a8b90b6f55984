/*
 * Checks the call layer end to end: an ApiCall goes through NelvoApi to a fake service, and the
 * ApiResponse that comes back is compared with what was served. Answers, refusals, timeouts and
 * refused connections alike come back as values with an error kind, not as exceptions. Other tests
 * look at the request side, meaning URL, query and headers, and at the retry rules. The fixture's
 * base URL override is shared state: a test may replace it midway, and TearDown removes it.
 */
#include "core/http/nelvo_api.h"

#include <gtest/gtest.h>

#include "core/constants/app_constants.h"
#include "platform/async/run.h"
#include "platform/io/loopback.h"
#include "tests/fakes/fake_nelvo_service.h"

namespace nelvo {
using namespace nelvo::platform;
using nlohmann::json;

namespace {

class NelvoApiTest : public ::testing::Test {
 protected:
  // The base ends in two slashes while the routes are registered with single ones, so a test on
  // this base also depends on the trimming.
  void SetUp() override { AppConstants::setApiBaseUrlForTesting(service.baseUrl() + "/api/v1//"); }
  void TearDown() override { AppConstants::setApiBaseUrlForTesting(std::nullopt); }

  ApiResponse call(ApiCall c) { return runTask(NelvoApi::call(std::move(c))); }

  test::FakeNelvoService service;
};

TEST_F(NelvoApiTest, EnvelopeOfEveryKindOfAnswerIsRead) {
  struct Case {
    const char* name;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // None means that success is expected; the code, message and errors of such a row are then not
    // compared.
    std::optional<ApiErrorKind> kind;
    std::optional<std::string> code;
    std::optional<std::string> message;
    std::optional<ValidationErrors> errors;
  };
  const std::vector<std::pair<std::string, std::string>> jsonType = {{"Content-Type", "application/json"}};
  // A failing status gives `http` whatever the body holds, even HTML. On a 200, `"success":false`
  // gives `refused` and a body that is not JSON gives `malformed`. A message or code of the wrong
  // JSON type is dropped, not turned into text, as the last row shows.
  const Case cases[] = {
      {"success with data", 200, jsonType, R"({"success":true,"data":{"id":7}})", {}, {}, {}, {}},
      {"answer without envelope", 200, jsonType, R"({"id":7})", {}, {}, {}, {}},
      {"no content", 204, {}, "", {}, {}, {}, {}},
      {"validation failure", 422, jsonType,
       R"({"success":false,"message":"The given data was invalid.","error_code":"validation_failed",)"
       R"("errors":{"email":["taken","too long"],"name":["required"]}})",
       ApiErrorKind::http, "validation_failed", "The given data was invalid.",
       ValidationErrors{{"email", {"taken", "too long"}}, {"name", {"required"}}}},
      {"code sent as error", 400, jsonType, R"({"message":"Nope","error":"bad_thing"})", ApiErrorKind::http,
       "bad_thing", "Nope", {}},
      {"error_code wins over error", 409, jsonType, R"({"error_code":"taken","error":"other"})", ApiErrorKind::http,
       "taken", {}, {}},
      {"refusal inside a 200", 200, jsonType, R"({"success":false,"message":"Not now","error_code":"busy"})",
       ApiErrorKind::refused, "busy", "Not now", {}},
      {"not JSON on 200", 200, {{"Content-Type", "text/plain"}}, "hello", ApiErrorKind::malformed,
       "connection_failed", "answer is not JSON", {}},
      {"HTML error page", 502, {{"Content-Type", "text/html"}}, "<html><body>Bad gateway</body></html>",
       ApiErrorKind::http, {}, {}, {}},
      {"unauthenticated", 401, jsonType, R"({"success":false,"error_code":"UNAUTHENTICATED","message":"Sign in"})",
       ApiErrorKind::http, "UNAUTHENTICATED", "Sign in", {}},
      {"message that is not text", 500, jsonType, R"({"message":{"x":1},"error_code":5})", ApiErrorKind::http, {}, {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearRoutes();
    service.on("GET", "/api/v1/thing", test::FakeResponse{c.status, c.headers, c.body});
    ApiResponse r = call(ApiCall("GET", "/thing"));
    // An error page is still an answer; `answered` is false just when no response came back.
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(r.status(), c.status);
    if (!c.kind) {
      // The streamed text is evaluated on failure alone, so the missing error is not dereferenced
      // when the check passes.
      EXPECT_FALSE(r.error) << apiErrorKindName(r.error->kind);
      EXPECT_TRUE(r.ok());
      continue;
    }
    // Has to be an ASSERT, since the lines below dereference the error.
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind, *c.kind);
    EXPECT_EQ(r.error->httpStatus, c.status);
    EXPECT_EQ(r.error->code, c.code);
    EXPECT_EQ(r.error->message, c.message);
    EXPECT_EQ(r.error->validationErrors, c.errors);
  }
}

TEST_F(NelvoApiTest, DataAndSuccessAreReadFromTheEnvelope) {
  service.onJson("GET", "/api/v1/me", 200, json{{"success", true}, {"data", {{"user", {{"id", 3}}}}}});
  ApiResponse r = call(ApiCall("GET", "/me"));
  EXPECT_TRUE(r.successFlag());
  EXPECT_EQ(r.data()["user"]["id"], 3);
  // A missing member reads as JSON null, so callers can probe for it without a check first.
  EXPECT_TRUE(r.member("absent").is_null());
}

TEST_F(NelvoApiTest, CallsWithoutAnswerAreValuesNotExceptions) {
  // Nothing listens on the reserved port, so the connection is refused. The override stays in
  // force until the test sets the service's address again further down.
  AppConstants::setApiBaseUrlForTesting("http://127.0.0.1:" + std::to_string(reservePort()) + "/api/v1");
  ApiResponse refused = call(ApiCall("POST", "/auth/login"));
  EXPECT_FALSE(refused.answered);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->kind, ApiErrorKind::network);
  EXPECT_EQ(refused.error->code, "connection_failed");
  EXPECT_FALSE(refused.error->httpStatus);
  // The value still carries the transport failure, and a caller who prefers exceptions can have it
  // thrown again.
  EXPECT_THROW(refused.rethrowIfUnanswered(), HttpTransportError);

  AppConstants::setApiBaseUrlForTesting(service.baseUrl() + "/api/v1");
  service.stall("GET", "/api/v1/slow");
  ApiCall slow("GET", "/slow");
  // This test has no virtual clock, so the 200 ms limit is what ends the wait on the stalled
  // route.
  slow.timeout = Millis(200);
  ApiResponse late = call(std::move(slow));
  ASSERT_TRUE(late.error);
  EXPECT_EQ(late.error->kind, ApiErrorKind::timeout);
  // Timeout and refusal share this code; the kind is what tells them apart.
  EXPECT_EQ(late.error->code, "connection_failed");
  EXPECT_THROW(late.rethrowIfUnanswered(), HttpTimeoutError);
}

TEST_F(NelvoApiTest, UrlDropsTrailingSlashesOfTheBaseAndEncodesTheQuery) {
  service.on("GET", "/api/v1/auth/vpn-username/check", test::FakeResponse{200, {}, "{}"});
  ApiCall c("GET", "/auth/vpn-username/check");
  // Sent as it stands, the `&` would end the value and start a second parameter named `c`. The
  // service decodes the query and must see the original text.
  c.withQuery("vpn_username", "a b&c=d").withQuery("x", "1");
  call(std::move(c));
  auto sent = service.requests("GET", "/api/v1/auth/vpn-username/check");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].queryParam("vpn_username"), "a b&c=d");
  EXPECT_EQ(sent[0].queryParam("x"), "1");
  // Building a URL does not touch the HTTP client, so a null one will do here.
  EXPECT_EQ(NelvoApi(std::string("https://h/api/v1///"), nullptr).urlOf(ApiCall("GET", "/bootstrap")),
            "https://h/api/v1/bootstrap");
}

TEST_F(NelvoApiTest, EachCallSendsTheHeadersOfItsSet) {
  using Headers = std::vector<std::pair<std::string, std::optional<std::string>>>;
  struct Case {
    const char* name;
    ApiHeaderSet set;
    std::optional<std::string> bearer;
    bool body;
    Headers expected;  // none = must be absent
  };
  const std::optional<std::string> none;
  // Across the rows, `Authorization` follows the call's bearer and `Content-Type` follows the
  // body, whichever set is chosen. The set decides `X-Client`, which `standard` alone sends, and
  // whether the mobile agent goes out.
  const Case cases[] = {
      {"standard, signed out, no body", ApiHeaderSet::standard, {}, false,
       {{"X-Client", "mobile"}, {"User-Agent", "NelvoVPN-Mobile"}, {"Accept", "application/json"},
        {"Content-Type", none}, {"Authorization", none}}},
      {"standard, account call with body", ApiHeaderSet::standard, "acct", true,
       {{"X-Client", "mobile"}, {"User-Agent", "NelvoVPN-Mobile"}, {"Accept", "application/json"},
        {"Content-Type", "application/json"}, {"Authorization", "Bearer acct"}}},
      {"bearer only", ApiHeaderSet::bearerOnly, "acct", true,
       {{"X-Client", none}, {"User-Agent", "NelvoVPN-Mobile"}, {"Accept", "application/json"},
        {"Content-Type", "application/json"}, {"Authorization", "Bearer acct"}}},
      // The tunnel calls carry no "X-Client" and no agent of their own: the
      // HTTP client's default agent goes out.
      {"tunnel sign-in", ApiHeaderSet::tunnel, {}, true,
       {{"X-Client", none}, {"User-Agent", "NelvoVPN-Desktop"}, {"Accept", "application/json"},
        {"Content-Type", "application/json"}, {"Authorization", none}}},
      {"tunnel session", ApiHeaderSet::tunnel, "owner", true,
       {{"X-Client", none}, {"Accept", "application/json"}, {"Content-Type", "application/json"},
        {"Authorization", "Bearer owner"}}},
      {"accept only", ApiHeaderSet::acceptOnly, "acct", false,
       {{"X-Client", none}, {"User-Agent", "NelvoVPN-Desktop"}, {"Accept", "application/json"},
        {"Content-Type", none}, {"Authorization", "Bearer acct"}}},
  };
  // Answers any route, so the GET and POST cases need no registration of their own.
  service.setFallback([](const test::FakeRequest&) { return test::FakeResponse{200, {}, "{}"}; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, `lastRequest` could return the request of the case before if the current one
    // sent nothing.
    service.clearRequests();
    ApiCall request(c.body ? "POST" : "GET", "/h");
    request.headers = c.set;
    request.bearer = c.bearer;
    if (c.body) request.jsonBody(json{{"a", 1}});
    call(std::move(request));
    auto sent = service.lastRequest();
    ASSERT_TRUE(sent);
    // A header that was not sent reads as nullopt, so one comparison covers both value and
    // absence.
    for (const auto& [name, value] : c.expected) EXPECT_EQ(sent->header(name), value) << name;
    if (c.body) { EXPECT_EQ(sent->json(), json({{"a", 1}})); }
  }
}

TEST_F(NelvoApiTest, ExtraHeadersFollowTheSetAndReplaceTheSameName) {
  service.on("GET", "/api/v1/vpn/servers", test::FakeResponse{200, {}, "{}"});
  ApiCall c("GET", "/vpn/servers");
  // `accept` in lower case must replace the set's `Accept`, because header names do not depend on
  // case.
  c.withHeader("If-None-Match", "\"v1\"").withHeader("accept", "application/vnd+json");
  // Taken before the call is moved away on the next line.
  const HeaderMap planned = NelvoApi::headersOf(c);
  call(std::move(c));
  auto sent = service.lastRequest();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->header("If-None-Match"), "\"v1\"");
  EXPECT_EQ(sent->header("Accept"), "application/vnd+json");
  // Replaced in place: the set's order stays, the extra header comes last.
  ASSERT_EQ(planned.entries().size(), 4u);
  // The entry keeps the set's spelling of the name and takes just the new value.
  EXPECT_EQ(planned.entries()[2], (std::pair<std::string, std::string>("Accept", "application/vnd+json")));
  EXPECT_EQ(planned.entries()[3].first, "If-None-Match");
}

// The retry rule through the call layer: what may be repeated depends on the
// call's own method.
TEST_F(NelvoApiTest, RetryRepeatsOnlyWhatCannotHaveChangedAnything) {
  ScopedVirtualClock clock;
  auto retried = [](std::string method, std::string path, ApiRetryRule rule = ApiRetryRule::rateLimit) {
    ApiCall c(std::move(method), std::move(path));
    c.retry = rule;
    if (c.method == "POST") c.jsonBody(json{{"subject", "s"}});
    return c;
  };

  service.on("POST", "/api/v1/support/tickets", test::FakeResponse{500, {}, "{}"});
  EXPECT_EQ(call(retried("POST", "/support/tickets")).status(), 500);
  EXPECT_EQ(service.requests("POST", "/api/v1/support/tickets").size(), 1u);

  service.on("GET", "/api/v1/referrals", test::FakeResponse{503, {}, "{}"});
  std::vector<std::pair<int, long long>> waits;
  ApiCall get = retried("GET", "/referrals");
  // Called once for each repeat with the status that caused it and the coming wait. `waits` is
  // captured by reference and outlives the blocking call.
  get.onRetry = [&](int status, int, long long delayMs) { waits.emplace_back(status, delayMs); };
  EXPECT_EQ(call(std::move(get)).status(), 503);
  EXPECT_EQ(service.requests("GET", "/api/v1/referrals").size(), 4u);
  // Four requests leave three waits; the last 503 is returned without another callback.
  EXPECT_EQ(waits, (std::vector<std::pair<int, long long>>{{503, 250}, {503, 550}, {503, 1210}}));

  service.enqueue("POST", "/api/v1/payouts", test::FakeResponse{429, {{"Retry-After", "1"}}, ""});
  service.on("POST", "/api/v1/payouts", test::FakeResponse{201, {}, "{}"});
  EXPECT_EQ(call(retried("POST", "/payouts")).status(), 201);
  EXPECT_EQ(service.requests("POST", "/api/v1/payouts").size(), 2u);

  // A huge Retry-After is held at the longest wait instead of overflowing.
  service.enqueue("GET", "/api/v1/promo", test::FakeResponse{429, {{"Retry-After", "9223372036854775807"}}, ""});
  service.on("GET", "/api/v1/promo", test::FakeResponse{200, {}, "{}"});
  // Drops the three waits of the GET above, so the comparison below sees the new call alone.
  waits.clear();
  ApiCall promo = retried("GET", "/promo");
  promo.onRetry = [&](int status, int, long long delayMs) { waits.emplace_back(status, delayMs); };
  EXPECT_EQ(call(std::move(promo)).status(), 200);
  // The header holds the largest signed 64-bit number, so multiplying the seconds by 1000 would
  // overflow. The wait is the 30000 ms cap.
  EXPECT_EQ(waits, (std::vector<std::pair<int, long long>>{{429, 30000}}));
}

TEST_F(NelvoApiTest, APostWhoseConnectionNeverOpenedIsRetried) {
  ScopedVirtualClock clock;
  AppConstants::setApiBaseUrlForTesting("http://127.0.0.1:" + std::to_string(reservePort()) + "/api/v1");
  struct Case {
    ApiRetryRule rule;
    // Under `rateLimit` a refused connection counts as worth repeating. `answersOnly` repeats
    // nothing unless an answer came, so it stops after one attempt.
    int attempts;
  } cases[] = {{ApiRetryRule::rateLimit, 4}, {ApiRetryRule::answersOnly, 1}};
  for (const auto& c : cases) {
    int seen = 0;
    ApiCall post("POST", "/support/tickets");
    post.retry = c.rule;
    post.jsonBody(json::object());
    // Status 0 stands for no answer at all. The attempt number starts at 1, so after the third
    // repeat `seen` is 3 and 3 + 1 makes four attempts. With no repeat the callback never runs and
    // 0 + 1 makes one.
    post.onRetry = [&](int status, int attempt, long long) {
      EXPECT_EQ(status, 0);
      seen = attempt;
    };
    ApiResponse r = call(std::move(post));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind, ApiErrorKind::network);
    EXPECT_EQ(seen + 1, c.attempts);
  }
}

}  // namespace

}  // namespace nelvo
