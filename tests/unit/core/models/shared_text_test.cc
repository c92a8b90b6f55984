#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/models/shared_text.h"
#include "core/models/vpn_server.h"

namespace nelvo {
namespace {

TEST(SharedTextTest, EqualTextsReadAndCompareAlikeWhereverTheyWereMade) {
  std::string built = "Fin";
  built += "land";
  const SharedText a("Finland");
  const SharedText b(built);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.str(), "Finland");
  EXPECT_NE(a, SharedText("Finland "));
  EXPECT_EQ(SharedText(), SharedText(""));
  EXPECT_TRUE(SharedText().empty());
  EXPECT_LT(SharedText("Austria"), SharedText("Belgium"));

  // Absent and empty are different values.
  const OptionalText none;
  const OptionalText empty("");
  EXPECT_FALSE(none.has_value());
  EXPECT_TRUE(empty.has_value());
  EXPECT_NE(none, empty);
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(empty, std::optional<std::string>(""));
  EXPECT_EQ(none.value_or("x"), "x");
  EXPECT_EQ(std::optional<std::string>(OptionalText("udp")), std::optional<std::string>("udp"));
  EXPECT_THROW((void)none.value(), std::bad_optional_access);
}

TEST(SharedTextTest, ListsAreEqualOnlyWithTheSameItemsInTheSameOrder) {
  struct Case {
    std::vector<std::string> a, b;
    bool equal;
  } cases[] = {
      {{"p2p", "streaming"}, {"p2p", "streaming"}, true},
      {{"p2p", "streaming"}, {"streaming", "p2p"}, false},
      {{"a:b"}, {"a", "b"}, false},
      {{"1:a"}, {"a"}, false},
      {{""}, {}, false},
      {{}, {}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SharedTextList(c.a) == SharedTextList(c.b), c.equal) << testing::PrintToString(c.a);
    EXPECT_EQ(SharedTextList(c.a).items(), c.a);
  }
  VpnServer row = VpnServer::fromJson(nlohmann::json::parse(R"({"id":"a","features":["p2p","streaming"]})"));
  EXPECT_EQ(VpnServer::fromJson(nlohmann::json::parse(row.toJson().dump())), row);
  EXPECT_EQ(row.toJson()["features"], nlohmann::ordered_json::parse(R"(["p2p","streaming"])"));
}

TEST(SharedTextTest, ATextOutlivesTheRowsItCameFromAndIsMadeAgainAfterTheyAllGo) {
  OptionalText kept;
  {
    std::vector<VpnServer> rows(3);
    for (auto& row : rows) row.city = std::string("Zanzibar City ") + "with a name longer than a short text";
    kept = rows[1].city;
    rows[0].city = std::nullopt;
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "Zanzibar City with a name longer than a short text");
  kept.reset();
  // Every holder let go; the same text made again is whole and equal to a fresh one.
  VpnServer again;
  again.city = "Zanzibar City with a name longer than a short text";
  EXPECT_EQ(again.city, OptionalText("Zanzibar City with a name longer than a short text"));
}

TEST(SharedTextTest, RowsMadeAndDroppedOnSeveralThreadsKeepTheirTexts) {
  const std::vector<std::string> places = {"Frankfurt", "Helsinki", "New York", "Singapore city with a long name"};
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        VpnServer row;
        const std::string& place = places[(i + t) % places.size()];
        row.city = place;
        row.country = place;
        VpnServer copy = row;
        row = VpnServer();
        if (*copy.city != place || copy.country != place) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace nelvo
