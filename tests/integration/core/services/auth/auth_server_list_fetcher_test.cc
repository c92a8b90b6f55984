/*
 * Checks how the server list is fetched, and fetched again only when it has changed. A first fetch
 * yields the servers together with a tag and a revision. The caller passes both back on the next
 * fetch, and a 304 then means that its list still holds. Unlike single configurations, unusable
 * list answers are thrown as exceptions.
 */
#include <gtest/gtest.h>

#include "core/constants/app_constants.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "tests/integration/core/services/auth/server_requests_fixture.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace nelvo::test;
using json = nlohmann::json;

TEST_F(ServerRequestsTest, CatalogueThenUnchangedListKeepsTheSentTag) {
  ServerCatalogue catalogue(300);
  catalogue.install(service);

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
  EXPECT_TRUE(again.servers.empty());
  // The second recorded request is already the repeated fetch, so all 300 servers came in one
  // answer although per_page is 100.
  EXPECT_EQ(service.requests("GET", "/api/v1/vpn/servers").at(1).header("If-None-Match"), catalogue.etag);

  // A forced refresh does not send the tag.
  auto forced = runTask(list(first.etag, first.serversRevision, false));
  EXPECT_EQ(forced.status, ServerListFetchStatus::updated);
  EXPECT_FALSE(service.requests("GET", "/api/v1/vpn/servers").at(2).header("If-None-Match"));
}

TEST_F(ServerRequestsTest, NotModifiedPrefersWhatTheCallerKnows) {
  // The header values are padded with spaces, which must be trimmed. They are used only where the
  // caller passes no tag or revision of its own.
  FakeResponse unchanged;
  unchanged.status = 304;
  unchanged.headers = {{"etag", " \"other\" "}, {"x-servers-revision", " rev-h "}};
  service.on("GET", "/api/v1/vpn/servers", unchanged);

  auto known = runTask(list("\"sent\"", "rev-known"));
  EXPECT_EQ(known.etag, "\"sent\"");
  EXPECT_EQ(known.serversRevision, "rev-known");
  auto unknown = runTask(list(std::nullopt, std::nullopt));
  EXPECT_EQ(unknown.etag, "\"other\"");
  EXPECT_EQ(unknown.serversRevision, "rev-h");
}

TEST_F(ServerRequestsTest, ListAnswersAndFailures) {
  // Here "data" is a single object instead of a list, and it is read as a list of one server.
  FakeResponse noRevision = FakeResponse::json(200, {{"success", true}, {"data", {{"id", "solo"}}}});
  noRevision.headers.emplace_back("etag", "\"e9\"");
  service.enqueue("GET", "/api/v1/vpn/servers", noRevision);
  auto one = runTask(list(std::nullopt, std::nullopt));
  ASSERT_EQ(one.servers.size(), 1u);
  EXPECT_EQ(one.serversRevision, "\"e9\"");  // the tag stands in for a missing revision
  EXPECT_TRUE(configsRevisions.empty());

  // "success" must be a real boolean, so the text "true" counts as failure. The answer's "error"
  // text becomes the message when there is one, and a 500 is reported by its status.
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
      // ADD_FAILURE does not throw, so a fetch that wrongly succeeds is reported here and the loop
      // goes on to the next case.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // One entry with a number among its features fails the whole list; it is not skipped.
  service.enqueue("GET", "/api/v1/vpn/servers",
                  FakeResponse::json(200, {{"success", true}, {"data", json::parse(R"([{"id":"a","features":[1]}])")}}));
  EXPECT_THROW(runTask(list(std::nullopt, std::nullopt)), std::invalid_argument);
}

}  // namespace nelvo
