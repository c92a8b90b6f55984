#include <gtest/gtest.h>

#include "core/services/auth/auth_server_list_fetcher.h"

namespace nelvo {
using json = nlohmann::json;

TEST(ServerListParsingTest, DataShapes) {
  EXPECT_EQ(AuthServerListFetcher::_parseServers(json::parse(R"([{"id":"a"},{"id":"b"}])")).size(), 2u);
  EXPECT_EQ(AuthServerListFetcher::_parseServers(json::parse(R"({"servers":[{"id":"a"}]})")).size(), 1u);
  auto single = AuthServerListFetcher::_parseServers(json::parse(R"({"id":"solo"})"));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].id, "solo");
  EXPECT_TRUE(AuthServerListFetcher::_parseServers(json(5)).empty());
  EXPECT_TRUE(AuthServerListFetcher::_parseServers(json()).empty());
  EXPECT_THROW(AuthServerListFetcher::_parseServers(json::parse(R"([{"id":"a"},"b"])")), std::invalid_argument);

  auto body = json::parse(R"({"data":{"servers_revision":"","serversRevision":"in"},"servers_revision":"top",
                              "configsRevision":7})");
  EXPECT_EQ(AuthServerListFetcher::_extractServersRevision(body), "in");
  EXPECT_EQ(AuthServerListFetcher::_extractConfigsRevision(body), "7");
  EXPECT_EQ(AuthServerListFetcher::_extractServersRevision(json::parse(R"({"data":[]})")), std::nullopt);
}

}  // namespace nelvo
