/*
 * Checks the order and values of the default API headers, how extra headers replace them, and the
 * bearer variants with and without the JSON content type.
 */
#include <gtest/gtest.h>

#include "core/http/nelvo_api_headers.h"

namespace nelvo {

namespace {

TEST(NelvoApiHeadersTest, SetsInOrderAndExtrasReplace) {
  HeaderMap extra;
  // Lower case on purpose: it replaces the value of "Accept" but keeps that header's spelling and
  // its third place.
  extra.set("accept", "text/plain");
  auto h = NelvoApiHeaders::jsonWithBody(extra);
  std::vector<std::pair<std::string, std::string>> expected = {{"X-Client", "mobile"},
                                                               {"User-Agent", "NelvoVPN-Mobile"},
                                                               {"Accept", "text/plain"},
                                                               {"Content-Type", "application/json"}};
  EXPECT_EQ(h.entries(), expected);
  auto b = NelvoApiHeaders::bearerOnly("tok", false);
  EXPECT_FALSE(b.contains("X-Client"));
  EXPECT_EQ(*b.find("authorization"), "Bearer tok");
  EXPECT_EQ(*NelvoApiHeaders::bearer("tok", true).find("Content-Type"), "application/json");
}

}  // namespace

}  // namespace nelvo
