/*
 * Checks what the server list and configuration fetchers send to a fake HTTP service, and how they
 * turn its answers into results or exceptions. A test scripts answers on the service, runs a fetch
 * to its end with runTask, then inspects the recorded requests. The fixture installs its account
 * as the current one, shared state that SetUp sets and TearDown clears, and the fetchers take
 * their bearer from it when the caller passes none. Retry tests create a virtual clock before
 * fetching, so that waits can be measured without passing in real time.
 */
#include <gtest/gtest.h>

#include "core/constants/app_constants.h"
#include "core/services/account/owner_session_account.h"
#include "core/services/auth/auth_server_config_fetcher.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "tests/fakes/server_catalogue_fixtures.h"

using namespace nelvo;
using namespace nelvo::platform;
using namespace nelvo::test;
using json = nlohmann::json;

namespace {

// An account reduced to one token: it alone decides whether the account is signed in and which
// bearer is offered. The owner session answers are fixed to "no", and a refresh reports failure,
// so neither can supply another bearer.
class BearerAccount : public OwnerSessionAccount {
 public:
  Task<void> initialize() override {
    ++initializations;
    // Models a token that shows up only once the account has loaded. While tokenAfterInit is
    // empty, initialize leaves token as it was and only the counter moves.
    if (tokenAfterInit) token = tokenAfterInit;
    co_return;
  }
  bool isAuthenticated() const override { return token.has_value(); }
  bool hasValidOwnerSession() const override { return false; }
  bool isUsingOwnerSessionBearer() const override { return false; }
  std::optional<std::string> billingBearerToken() const override { return token; }
  Task<void> applyOwnerSessionSlideFromHeaders(HttpHeaders) override { co_return; }
  Task<bool> refreshOwnerSessionViaVpnAuth() override { co_return false; }

  std::optional<std::string> token;
  std::optional<std::string> tokenAfterInit;
  int initializations = 0;
};

class ServerRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = service.baseUrl() + "/api/v1/";  // the trailing slash is dropped by the fetchers
    account->token = "acct-bearer-1";
    OwnerSessionAccount::setCurrent(account);
  }
  void TearDown() override { OwnerSessionAccount::setCurrent(nullptr); }

  // With conditional false the tag is withheld even if one is passed. Each configuration revision
  // the fetcher reports is appended to configsRevisions, so a test can also see that none was
  // reported.
  Task<ServerListFetchResult> list(std::optional<std::string> tag, std::optional<std::string> revision,
                                   bool conditional = true, std::optional<std::string> bearer = std::nullopt) {
    return listFetcher().fetchIfChanged(std::move(bearer), std::move(tag), std::move(revision),
                                        [this](std::string r) { configsRevisions.push_back(std::move(r)); },
                                        conditional);
  }
  AuthServerListFetcher& listFetcher() {
    // Built on first use because base is filled in by SetUp. Later calls in the same test reuse
    // the fetcher, along with any state it keeps.
    if (!list_) list_ = std::make_unique<AuthServerListFetcher>(base);
    return *list_;
  }
  AuthServerConfigFetcher& configFetcher() {
    if (!config_) config_ = std::make_unique<AuthServerConfigFetcher>(base);
    return *config_;
  }
  // The "partner|" prefix selects the partner path, which needs a bearer and retries some
  // failures. Tests pass "plain" instead to reach the public path.
  Task<ServerConfigFetchResult> partnerConfig(std::string id, bool refresh = false) {
    return configFetcher().fetchServerConfig(std::move(id), "partner|" + std::string("x"), std::nullopt, std::nullopt,
                                             std::nullopt, refresh);
  }

  // Declared first, so it is destroyed last, after the fetchers that talk to it.
  FakeNelvoService service;
  std::string base;
  std::shared_ptr<BearerAccount> account = std::make_shared<BearerAccount>();
  std::vector<std::string> configsRevisions;
  std::unique_ptr<AuthServerListFetcher> list_;
  std::unique_ptr<AuthServerConfigFetcher> config_;
};

}  // namespace

TEST_F(ServerRequestsTest, CatalogueThenUnchangedListKeepsTheSentTag) {
  ServerCatalogue catalogue(300);
  catalogue.install(service);

  // No tag is known yet, so this must be a full download. The bearer is passed in explicitly here,
  // and the header check below expects exactly that value.
  auto first = runTask(list(std::nullopt, std::nullopt, true, "acct-bearer-1"));
  EXPECT_EQ(first.status, ServerListFetchStatus::updated);
  ASSERT_EQ(first.servers.size(), 300u);
  EXPECT_EQ(first.servers[0].id, "srv-1");
  EXPECT_EQ(first.servers[0].source, "partner");  // from the "nelvo|" stable key
  EXPECT_EQ(first.etag, catalogue.etag);
  EXPECT_EQ(first.serversRevision, "rev-1");
  EXPECT_EQ(configsRevisions, std::vector<std::string>{"cfg-rev-1"});
  auto sent = service.requests("GET", "/api/v1/vpn/servers").at(0);
  EXPECT_EQ(sent.queryParam("per_page"), "100");
  EXPECT_EQ(sent.header("Accept"), "application/json");
  EXPECT_EQ(sent.header("Authorization"), "Bearer acct-bearer-1");
  EXPECT_FALSE(sent.header("If-None-Match"));
  EXPECT_FALSE(sent.header("X-Client"));

  auto again = runTask(list(first.etag, first.serversRevision));
  EXPECT_EQ(again.status, ServerListFetchStatus::notModified);
  EXPECT_EQ(again.etag, catalogue.etag);
  EXPECT_EQ(again.serversRevision, "rev-1");
  // An unchanged answer carries no servers; an empty list here means "keep what you have", so
  // callers must look at the status before replacing their list.
  EXPECT_TRUE(again.servers.empty());
  // Index 1 is already this second call. The first one therefore took a single request, although
  // it asked for 100 per page and received 300 servers.
  EXPECT_EQ(service.requests("GET", "/api/v1/vpn/servers").at(1).header("If-None-Match"), catalogue.etag);

  // A forced refresh does not send the tag.
  auto forced = runTask(list(first.etag, first.serversRevision, false));
  EXPECT_EQ(forced.status, ServerListFetchStatus::updated);
  EXPECT_FALSE(service.requests("GET", "/api/v1/vpn/servers").at(2).header("If-None-Match"));
}

TEST_F(ServerRequestsTest, NotModifiedPrefersWhatTheCallerKnows) {
  FakeResponse unchanged;
  unchanged.status = 304;
  // The padding shows that header values are trimmed, while the quotes stay because they belong to
  // the tag: " \"other\" " becomes "\"other\"".
  unchanged.headers = {{"etag", " \"other\" "}, {"x-servers-revision", " rev-h "}};
  service.on("GET", "/api/v1/vpn/servers", unchanged);

  // The caller's tag and revision win over the differing headers. The headers fill in only when
  // the caller has neither, as the next call shows.
  auto known = runTask(list("\"sent\"", "rev-known"));
  EXPECT_EQ(known.etag, "\"sent\"");
  EXPECT_EQ(known.serversRevision, "rev-known");
  auto unknown = runTask(list(std::nullopt, std::nullopt));
  EXPECT_EQ(unknown.etag, "\"other\"");
  EXPECT_EQ(unknown.serversRevision, "rev-h");
}

TEST_F(ServerRequestsTest, ListAnswersAndFailures) {
  // Here data is a single object instead of an array, and it still counts as a list of one server.
  FakeResponse noRevision = FakeResponse::json(200, {{"success", true}, {"data", {{"id", "solo"}}}});
  noRevision.headers.emplace_back("etag", "\"e9\"");
  service.enqueue("GET", "/api/v1/vpn/servers", noRevision);
  auto one = runTask(list(std::nullopt, std::nullopt));
  ASSERT_EQ(one.servers.size(), 1u);
  EXPECT_EQ(one.serversRevision, "\"e9\"");  // the tag stands in for a missing revision
  EXPECT_TRUE(configsRevisions.empty());

  // The service's own error text is used when success is false. The string "true" is not accepted
  // as the boolean and gives the general message, a 500 is reported by its status, and a body that
  // is no JSON object is invalid.
  struct Case {
    FakeResponse answer;
    std::string message;
  } cases[] = {
      {FakeResponse::json(200, {{"success", false}, {"error", "Catalogue offline"}}), "Catalogue offline"},
      {FakeResponse::json(200, {{"success", "true"}}), "Failed to fetch servers"},
      {FakeResponse::json(500, {{"success", false}}), "Server error: 500"},
      {FakeResponse::json(200, json::array()), "Invalid server list response"},
      {FakeResponse{200, {}, "<html>", false, 0}, "Invalid server list response"},
  };
  for (auto& c : cases) {
    service.enqueue("GET", "/api/v1/vpn/servers", c.answer);
    try {
      runTask(list(std::nullopt, std::nullopt));
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  service.enqueue("GET", "/api/v1/vpn/servers",
                  FakeResponse::json(200, {{"success", true}, {"data", json::parse(R"([{"id":"a","features":[1]}])")}}));
  // A number among the features breaks the entry's format. That raises an error of its own type
  // instead of the entry being dropped.
  EXPECT_THROW(runTask(list(std::nullopt, std::nullopt)), std::invalid_argument);
}

TEST_F(ServerRequestsTest, ServerIdTravelsAsOneEncodedPathSegment) {
  service.setFallback([](const FakeRequest&) {
    return FakeResponse::json(200, {{"success", true}, {"data", {{"ovpn", "client\n"}}}});
  });
  // The id is trimmed, then encoded whole: '/' becomes %2F and '?' becomes %3F, so neither can
  // start a new segment or a query. The dots stay, harmless inside a longer segment.
  auto result = runTask(configFetcher().fetchServerConfig(" a/../b?x ", "plain", "public", std::nullopt, "\"t0\"", true));
  EXPECT_TRUE(result.isSuccess());
  ASSERT_EQ(service.requestCount(), 1u);
  auto sent = *service.lastRequest();
  EXPECT_EQ(sent.path, "/api/v1/vpn/servers/a%2F..%2Fb%3Fx/config");
  EXPECT_EQ(sent.query, "");  // public requests never ask for fresh credentials
  EXPECT_EQ(sent.header("If-None-Match"), "\"t0\"");
  EXPECT_TRUE(sent.header("X-Client"));
  EXPECT_TRUE(sent.header("User-Agent"));
  // The current account does hold a token, yet a public request must not carry it.
  EXPECT_FALSE(sent.header("Authorization"));

  // Two spaces trim to an empty id, which is refused before sending; the count below stays at the
  // one request made earlier.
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
  // " .. " shows that the check applies to the trimmed id. Both the partner and the public path
  // must refuse it.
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
  // The id "%2E%2E" is literal text, so its percent signs are encoded as well. Decoding %252E%252E
  // once gives back the id, not "..".
  const Case sent[] = {{"...", "/api/v1/vpn/servers/.../config"},
                       {"a..b", "/api/v1/vpn/servers/a..b/config"},
                       {"%2E%2E", "/api/v1/vpn/servers/%252E%252E/config"}};
  for (const auto& c : sent) {
    // Forgets the previous case's request, so the count of one below belongs to this id alone.
    service.clearRequests();
    EXPECT_TRUE(runTask(partnerConfig(c.id)).isSuccess()) << c.id;
    ASSERT_EQ(service.requestCount(), 1u) << c.id;
    EXPECT_EQ(service.lastRequest()->path, c.path);
    EXPECT_EQ(service.lastRequest()->header("Authorization"), "Bearer acct-bearer-1");
  }
}

TEST_F(ServerRequestsTest, PublicConfigurationIsNotRetried) {
  // An answer set with on serves any number of requests, so a retry would be answered too and show
  // up in the count. The body is not JSON, which leaves the status as the source of the message.
  service.on("GET", "/api/v1/vpn/servers/srv-1/config", FakeResponse{500, {}, "down", false, 0});
  auto r = runTask(configFetcher().fetchServerConfig("srv-1", "plain", std::nullopt, std::nullopt, std::nullopt, false));
  EXPECT_EQ(r.statusCode, 500);
  EXPECT_EQ(r.message, "Server error: 500");
  EXPECT_EQ(service.requestCount(), 1u);
}

TEST_F(ServerRequestsTest, PartnerServerErrorsBackOffThenFail) {
  ScopedVirtualClock clock;
  std::vector<long long> at;
  // Records the virtual time of each attempt in milliseconds; the differences are the waits
  // between attempts.
  service.on("GET", "/api/v1/vpn/servers/p1/config", [&at](const FakeRequest&) {
    at.push_back(Clock::current().monotonicNow().count());
    return FakeResponse::json(503, {{"message", "Maintenance"}, {"error_code", "maintenance"}});
  });
  auto r = runTask(partnerConfig("p1", true));
  EXPECT_EQ(r.statusCode, 503);
  EXPECT_EQ(r.message, "Maintenance");
  EXPECT_EQ(r.errorCode, "maintenance");
  // One first attempt and three retries. Each wait is 2.2 times the one before: 250, then 250 *
  // 2.2 = 550, then 550 * 2.2 = 1210. When they run out, the last answer becomes the result
  // instead of an exception.
  ASSERT_EQ(at.size(), 4u);
  EXPECT_EQ(at[1] - at[0], 250);
  EXPECT_EQ(at[2] - at[1], 550);
  EXPECT_EQ(at[3] - at[2], 1210);
  auto sent = *service.lastRequest();
  EXPECT_EQ(sent.header("Authorization"), "Bearer acct-bearer-1");
  EXPECT_EQ(sent.queryParam("refresh_credentials"), "1");
}

TEST_F(ServerRequestsTest, PartnerRateLimitWaitsWhatTheServiceAsks) {
  ScopedVirtualClock clock;
  // Both sources give seconds: a Retry-After of 5 waits 5000 ms, while 120 in the body would be
  // 120000 ms and is capped at 30000.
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
    // Replaces the handler of the previous round, whose reference to that round's at is no longer
    // valid.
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
  // An enqueued answer is used once and comes before the one set with on, so the first attempt
  // gets 502 and the second gets 200. The two requests counted below show that retrying stops
  // there.
  service.enqueue("GET", "/api/v1/vpn/servers/p3/config", FakeResponse{502, {}, "", false, 0});
  service.on("GET", "/api/v1/vpn/servers/p3/config",
             FakeResponse::json(200, {{"data", {{"ovpn", "client\n"}, {"username", "pu"}, {"password", "pp"}}}}));
  auto r = runTask(partnerConfig("p3"));
  EXPECT_TRUE(r.isSuccess());
  EXPECT_EQ(r.username, "pu");
  EXPECT_EQ(service.requestCount(), 2u);
}

TEST_F(ServerRequestsTest, PartnerWithoutBearerAsksForSignInWithoutAnyRequest) {
  account->token.reset();
  auto denied = runTask(partnerConfig("p4"));
  EXPECT_EQ(denied.statusCode, 401);
  EXPECT_EQ(denied.errorCode, "sign_in_required");
  // The account was loaded once in search of a bearer before giving up. As no request went out,
  // the 401 was produced by the fetcher itself.
  EXPECT_EQ(account->initializations, 1);
  EXPECT_EQ(service.requestCount(), 0u);

  // A bearer that appears once the account has loaded is used.
  account->tokenAfterInit = "late-bearer";
  service.on("GET", "/api/v1/vpn/servers/p4/config", FakeResponse::json(403, {{"message", "No"}, {"error_code", "PARTNER_ACCESS_REVOKED"}}));
  auto refused = runTask(partnerConfig("p4"));
  EXPECT_EQ(refused.statusCode, 403);
  // The service's PARTNER_ACCESS_REVOKED is translated into the code callers look for, unlike
  // "maintenance" in the back-off test, which passes through unchanged.
  EXPECT_EQ(refused.errorCode, "partner_access_denied");
  EXPECT_EQ(service.lastRequest()->header("Authorization"), "Bearer late-bearer");
}

TEST_F(ServerRequestsTest, NetworkErrorsRaise) {
  // Nothing is expected to listen on port 1, so the connection itself fails. HTTP error statuses
  // come back from this fetcher as results, whereas a failure without any answer is thrown, on the
  // public and the partner path alike.
  auto fetcher = std::make_unique<AuthServerConfigFetcher>("http://127.0.0.1:1/api/v1");
  EXPECT_THROW(runTask(fetcher->fetchServerConfig("srv-1", "plain", std::nullopt, std::nullopt, std::nullopt, false)),
               HttpError);
  EXPECT_THROW(runTask(fetcher->fetchServerConfig("srv-1", "partner|a", std::nullopt, std::nullopt, std::nullopt, false)),
               HttpError);
  AuthServerListFetcher listing("http://127.0.0.1:1/api/v1");
  // The revision callback may be null here because the failure comes before any answer that could
  // carry a revision.
  EXPECT_THROW(runTask(listing.fetchIfChanged({}, std::nullopt, std::nullopt, nullptr, true)), HttpError);
}
