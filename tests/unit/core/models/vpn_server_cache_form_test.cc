// A catalogue row survives its cache form unchanged: fromJson(toJson(row))
// equals the row, for the catalogue the fake service sends, for rows that
// lean on the fallbacks, and for random rows of any shape.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/models/vpn_server.h"
#include "tests/fakes/server_catalogue_fixtures.h"

namespace nelvo {

// Failures show the row in its written form.
static void PrintTo(const VpnServer& row, std::ostream* os) { *os << row.toJson().dump(); }

namespace {

using json = nlohmann::json;

VpnServer throughCache(const VpnServer& row) { return VpnServer::fromJson(json::parse(row.toJson().dump())); }

TEST(VpnServerCacheFormTest, EveryCatalogueRowReadsBackEqual) {
  test::ServerCatalogue catalogue(300);
  const json list = catalogue.listBody()["data"]["servers"];
  ASSERT_EQ(list.size(), 300u);
  for (const auto& entry : list) {
    const VpnServer row = VpnServer::fromJson(entry);
    EXPECT_EQ(throughCache(row), row) << entry.dump();
  }
}

TEST(VpnServerCacheFormTest, RowsBuiltFromFallbacksReadBackEqual) {
  const char* rows[] = {
      R"({"alias":"","stable_key":"","hostname":"h"})",
      R"({"stable_key":"","hostname":"h"})",
      R"({"alias":"","hostname":"h"})",
      R"({"stable_key":" nelvo|de-1 ","hostname":"h1"})",
      R"({"name":"","hostname":"h","country":"France"})",
      R"({"country":"","country_code":"US"})",
      R"({"country":7,"country_code":"JP"})",
      R"({"country":{"code":"NL"}})",
      R"({"country":{"name":"Germany"}})",
      R"({"sessions":5,"ip":"10.0.0.1","configUpdatedAt":"c","ping":"8"})",
      R"({"id":1e300,"is_active":false,"has_config":false})",
      R"({"id":7.5,"health":{"ok":false},"features":[]})",
      R"({"flag_url":"","audience":"","source":""})",
      R"({})",
  };
  for (const char* text : rows) {
    const VpnServer row = VpnServer::fromJson(json::parse(text));
    EXPECT_EQ(throughCache(row), row) << text << "\n -> " << row.toJson().dump();
  }
  // The reported case: the empty alias stays empty.
  EXPECT_EQ(throughCache(VpnServer::fromJson(json::parse(rows[0]))).alias, "");
}

// Random objects over every key the reader knows, with values of every JSON
// type: reading either fails with the documented error or gives a row whose
// cache form reads back equal.
TEST(VpnServerCacheFormTest, RandomRowsReadBackEqual) {
  const std::vector<std::string> keys = {
      "id",          "stable_key",    "name",            "hostname",        "country",          "country_code",
      "city",        "flag",          "flag_url",        "alias",           "is_active",        "has_config",
      "ping_ms",     "ping",          "type",            "ip",              "ip_address",       "port",
      "protocol",    "load_percentage", "load_status",   "status_color",    "max_connections",  "current_connections",
      "sessions",    "features",      "config_version",  "configVersion",   "config_updated_at", "configUpdatedAt",
      "updated_at",  "last_seen_at",  "audience",        "health",          "source"};
  const std::vector<std::string> texts = {"", " ", "h", " x ", "DE", "de", "nelvo|a", "partner|b", "1194", "true",
                                          "\xC3\xA9t\xC3\xA9", "9999999999999999999999"};
  std::mt19937 rng(5102);
  auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto value = [&](int depth) -> json {
    switch (pick(depth > 0 ? 9 : 11)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      case 2: return static_cast<std::int64_t>(rng()) - (1LL << 31);
      case 3: return std::uint64_t(rng()) << 32 | rng();
      case 4: return (static_cast<double>(rng()) - 2e9) / 7.0;
      case 5: return pick(2) ? 1e300 : -2e19;
      case 6: return json::parse("922337203685477580812");
      case 7:
      case 8: return texts[pick(texts.size())];
      case 9: {
        json list = json::array();
        for (std::size_t n = pick(3); n > 0; --n) list.push_back(pick(5) ? json(texts[pick(texts.size())]) : json(1));
        return list;
      }
      default: {
        json object = json::object();
        for (const char* k : {"code", "name", "ok"})
          if (pick(2)) object[k] = pick(3) ? json(texts[pick(texts.size())]) : json(pick(2) == 0);
        return object;
      }
    }
  };
  int read = 0;
  for (int i = 0; i < 20000; ++i) {
    json entry = json::object();
    for (std::size_t n = pick(12); n > 0; --n) entry[keys[pick(keys.size())]] = value(0);
    VpnServer row;
    try {
      row = VpnServer::fromJson(entry);
    } catch (const std::invalid_argument&) {
      continue;  // a "features" value that is not a list of texts
    }
    ++read;
    const VpnServer back = throughCache(row);
    ASSERT_EQ(back, row) << entry.dump() << "\n -> " << row.toJson().dump();
  }
  EXPECT_GT(read, 10000);
}

}  // namespace
}  // namespace nelvo
