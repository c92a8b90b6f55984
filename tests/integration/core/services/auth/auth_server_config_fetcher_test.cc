/*
 * Checks how the configuration of a single server is requested and how its answers are turned into
 * results. The server id is trimmed, checked and encoded into the path before anything is sent.
 * Public requests go out once and without the account bearer, while partner requests need the
 * bearer and are repeated after rate limits and server errors. HTTP errors come back as results
 * with a status, whereas bad ids and network failures are thrown. The shared fixture supplies the
 * fake service, the account and the request helpers.
 */
#include <gtest/gtest.h>

#include "core/constants/app_constants.h"
#include "core/services/auth/auth_server_config_fetcher.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "tests/integration/core/services/auth/server_requests_fixture.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace nelvo::test;
using json = nlohmann::json;

TEST_F(ServerRequestsTest, ServerIdTravelsAsOneEncodedPathSegment) {
  service.setFallback([](const FakeRequest&) {
    return FakeResponse::json(200, {{"success", true}, {"data", {{"ovpn", "client\n"}}}});
  });
  auto result = runTask(configFetcher().fetchServerConfig(" a/../b?x ", "plain", "public", std::nullopt, "\"t0\"", true));
  EXPECT_TRUE(result.isSuccess());
  ASSERT_EQ(service.requestCount(), 1u);
  auto sent = *service.lastRequest();
  // The surrounding spaces are trimmed, then "/" becomes %2F and "?" becomes %3F. Left as they
  // are, they would add path segments or start a query.
  EXPECT_EQ(sent.path, "/api/v1/vpn/servers/a%2F..%2Fb%3Fx/config");
  EXPECT_EQ(sent.query, "");  // public requests never ask for fresh credentials
  EXPECT_EQ(sent.header("If-None-Match"), "\"t0\"");
  EXPECT_TRUE(sent.header("X-Client"));
  EXPECT_TRUE(sent.header("User-Agent"));
  EXPECT_FALSE(sent.header("Authorization"));

  // An id of spaces alone is empty after trimming and is refused before sending, so the count
  // below stays at 1.
  EXPECT_THROW(runTask(configFetcher().fetchServerConfig("  ", std::nullopt, std::nullopt, std::nullopt,
                                                         std::nullopt, false)),
               std::invalid_argument);
  EXPECT_EQ(service.requestCount(), 1u);
}

// "." and ".." as ids cannot travel as one segment: the URL parser of the
// HTTP stack folds them (also written "%2E") into "/vpn/config" or
// "/vpn/servers/config", where the account bearer would reach another
// endpoint. They are refused before anything is sent; ids that merely hold
// dots go out as they are.
TEST_F(ServerRequestsTest, DotSegmentIdsNeverReachAnotherEndpoint) {
  service.setFallback([](const FakeRequest&) {
    return FakeResponse::json(200, {{"success", true}, {"data", {{"ovpn", "client\n"}, {"username", "u"},
                                                                  {"password", "p"}}}});
  });
  // The padded " .. " shows that trimming comes before the check. Both the partner and the public
  // route have to refuse these ids.
  for (const char* id : {".", "..", " .. "}) {
    EXPECT_THROW(runTask(partnerConfig(id)), std::invalid_argument) << id;
    EXPECT_THROW(runTask(configFetcher().fetchServerConfig(id, "plain", "public", std::nullopt, std::nullopt, false)),
                 std::invalid_argument)
        << id;
  }
  EXPECT_EQ(service.requestCount(), 0u);

  struct Case {
    const char* id;
    const char* path;
  };
  // In the last case the percent sign itself is encoded as %25, so decoding once gives back the
  // literal id and not two dots.
  const Case sent[] = {{"...", "/api/v1/vpn/servers/.../config"},
                       {"a..b", "/api/v1/vpn/servers/a..b/config"},
                       {"%2E%2E", "/api/v1/vpn/servers/%252E%252E/config"}};
  for (const auto& c : sent) {
    service.clearRequests();
    EXPECT_TRUE(runTask(partnerConfig(c.id)).isSuccess()) << c.id;
    ASSERT_EQ(service.requestCount(), 1u) << c.id;
    EXPECT_EQ(service.lastRequest()->path, c.path);
    EXPECT_EQ(service.lastRequest()->header("Authorization"), "Bearer acct-bearer-1");
  }
}

TEST_F(ServerRequestsTest, PublicConfigurationIsNotRetried) {
  // This route gives the same answer to every request, so a retry would show in the request count.
  // The body is not JSON, and the message is built from the status.
  service.on("GET", "/api/v1/vpn/servers/srv-1/config", FakeResponse{500, {}, "down", false, 0});
  auto r = runTask(configFetcher().fetchServerConfig("srv-1", "plain", std::nullopt, std::nullopt, std::nullopt, false));
  EXPECT_EQ(r.statusCode, 500);
  EXPECT_EQ(r.message, "Server error: 500");
  EXPECT_EQ(service.requestCount(), 1u);
}

TEST_F(ServerRequestsTest, PartnerServerErrorsBackOffThenFail) {
  // The virtual clock lets the test measure the exact waits between attempts without spending real
  // time.
  ScopedVirtualClock clock;
  std::vector<long long> at;
  service.on("GET", "/api/v1/vpn/servers/p1/config", [&at](const FakeRequest&) {
    at.push_back(Clock::current().monotonicNow().count());
    return FakeResponse::json(503, {{"message", "Maintenance"}, {"error_code", "maintenance"}});
  });
  auto r = runTask(partnerConfig("p1", true));
  EXPECT_EQ(r.statusCode, 503);
  EXPECT_EQ(r.message, "Maintenance");
  EXPECT_EQ(r.errorCode, "maintenance");
  ASSERT_EQ(at.size(), 4u);
  // Each wait is 2.2 times the one before: 250, 250 * 2.2 = 550, 550 * 2.2 = 1210. Three waits
  // separate four attempts.
  EXPECT_EQ(at[1] - at[0], 250);
  EXPECT_EQ(at[2] - at[1], 550);
  EXPECT_EQ(at[3] - at[2], 1210);
  auto sent = *service.lastRequest();
  EXPECT_EQ(sent.header("Authorization"), "Bearer acct-bearer-1");
  // The same refresh flag that a public request ignores is sent for a partner server.
  EXPECT_EQ(sent.queryParam("refresh_credentials"), "1");
}

TEST_F(ServerRequestsTest, PartnerRateLimitWaitsWhatTheServiceAsks) {
  ScopedVirtualClock clock;
  // The wait may come from the header or from the body, in seconds. 5 becomes 5000 ms, while 120
  // would be 120000 ms and is cut to 30000.
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::vector<long long> waits;
  } cases[] = {
      {{{"Retry-After", "5"}}, "", {5000, 5000, 5000}},
      {{{"Content-Type", "application/json"}}, R"({"retry_after_seconds":120})", {30000, 30000, 30000}},
      // Zero or less keeps the current delay; 429 does not grow it.
      {{{"Content-Type", "application/json"}}, R"({"retry_after_seconds":0})", {250, 250, 250}},
  };
  for (auto& c : cases) {
    std::vector<long long> at;
    FakeResponse limited{429, c.headers, c.body, false, 0};
    service.on("GET", "/api/v1/vpn/servers/p2/config", [&at, limited](const FakeRequest&) {
      at.push_back(Clock::current().monotonicNow().count());
      return limited;
    });
    auto r = runTask(partnerConfig("p2"));
    EXPECT_EQ(r.statusCode, 429);
    ASSERT_EQ(at.size(), 4u);
    std::vector<long long> waits = {at[1] - at[0], at[2] - at[1], at[3] - at[2]};
    EXPECT_EQ(waits, c.waits) << c.body;
  }
}

TEST_F(ServerRequestsTest, PartnerRetryEndsAtTheFirstUsableAnswer) {
  ScopedVirtualClock clock;
  // The queued 502 is used up by the first attempt and the retry then gets the lasting 200, hence
  // two requests.
  service.enqueue("GET", "/api/v1/vpn/servers/p3/config", FakeResponse{502, {}, "", false, 0});
  service.on("GET", "/api/v1/vpn/servers/p3/config",
             FakeResponse::json(200, {{"data", {{"ovpn", "client\n"}, {"username", "pu"}, {"password", "pp"}}}}));
  auto r = runTask(partnerConfig("p3"));
  EXPECT_TRUE(r.isSuccess());
  EXPECT_EQ(r.username, "pu");
  EXPECT_EQ(service.requestCount(), 2u);
}

TEST_F(ServerRequestsTest, PartnerWithoutBearerAsksForSignInWithoutAnyRequest) {
  // Without a token the account is initialized once. When that brings none, the 401 is produced
  // locally and returned as a result, not thrown.
  account->token.reset();
  auto denied = runTask(partnerConfig("p4"));
  EXPECT_EQ(denied.statusCode, 401);
  EXPECT_EQ(denied.errorCode, "sign_in_required");
  EXPECT_EQ(account->initializations, 1);
  EXPECT_EQ(service.requestCount(), 0u);

  // A bearer that appears once the account has loaded is used.
  account->tokenAfterInit = "late-bearer";
  service.on("GET", "/api/v1/vpn/servers/p4/config", FakeResponse::json(403, {{"message", "No"}, {"error_code", "PARTNER_ACCESS_REVOKED"}}));
  auto refused = runTask(partnerConfig("p4"));
  EXPECT_EQ(refused.statusCode, 403);
  // The service's own code, PARTNER_ACCESS_REVOKED, is not passed on; callers see
  // partner_access_denied instead.
  EXPECT_EQ(refused.errorCode, "partner_access_denied");
  EXPECT_EQ(service.lastRequest()->header("Authorization"), "Bearer late-bearer");
}

TEST_F(ServerRequestsTest, NetworkErrorsRaise) {
  // This base URL bypasses the fake service, and the test relies on nothing listening there. With
  // no HTTP answer there is no status to return, so the error reaches the caller.
  auto fetcher = std::make_unique<AuthServerConfigFetcher>("http://127.0.0.1:1/api/v1", AppServices::current().ownerSessionAccountSource());
  EXPECT_THROW(runTask(fetcher->fetchServerConfig("srv-1", "plain", std::nullopt, std::nullopt, std::nullopt, false)),
               HttpError);
  // Reaching the network shows that a bearer was found; the sign-in test gets a 401 result without
  // one.
  EXPECT_THROW(runTask(fetcher->fetchServerConfig("srv-1", "partner|a", std::nullopt, std::nullopt, std::nullopt, false)),
               HttpError);
  AuthServerListFetcher listing("http://127.0.0.1:1/api/v1");
  EXPECT_THROW(runTask(listing.fetchIfChanged({}, std::nullopt, std::nullopt, nullptr, true)), HttpError);
}

}  // namespace nelvo
