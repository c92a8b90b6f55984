/*
 * Checks how a server row in JSON becomes a VpnServer and how that is written back. Most tests
 * pass a literal row through vpnRow, which parses the text and calls fromJson, and then compare
 * single fields, so each table spells out one rule about missing, null or wrongly typed keys. The
 * last test goes the other way through toJson and reads the result in again. It also sets the web
 * site address held by AppConstants, which is shared state and has to be reset at its end.
 */
#include <gtest/gtest.h>

#include "core/constants/app_constants.h"
#include "core/models/vpn_server.h"

namespace nelvo {
using json = nlohmann::json;

namespace {

const std::string kGlobe = "\xF0\x9F\x8C\x8D";
const std::string kGermany = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";

VpnServer vpnRow(const char* text) { return VpnServer::fromJson(json::parse(text)); }

}  // namespace

// has_config is consulted only when is_active is missing or null, and a row with neither counts as
// active. The text "true" is not a boolean and reads as inactive.
TEST(VpnServerTest, ActiveFlagFromIsActiveAndHasConfig) {
  struct Case {
    const char* json;
    bool active;
  } cases[] = {
      {R"({})", true},
      {R"({"is_active":null,"has_config":null})", true},
      {R"({"is_active":false,"has_config":true})", true},
      {R"({"is_active":false})", false},
      {R"({"has_config":false})", false},
      {R"({"is_active":"true"})", false},
      {R"({"is_active":true,"has_config":false})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(vpnRow(c.json).isActive, c.active) << c.json;
}

// Texts are trimmed and parsed, and fractions are cut toward zero, so 37.9 gives 37 and -4.5 gives
// -4, not -5. A value that cannot be read passes the turn to the next key: "fast" with ping 12
// gives 12.
TEST(VpnServerTest, IntegerRuleWithFallbackKeys) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> ping;
  } cases[] = {
      {R"({"ping_ms":"37"})", 37},      {R"({"ping_ms":37.9})", 37},
      {R"({"ping_ms":"fast","ping":12})", 12}, {R"({"ping_ms":"fast"})", std::nullopt},
      {R"({"ping":" 8 "})", 8},         {R"({})", std::nullopt},
      {R"({"ping_ms":-4.5})", -4},
  };
  for (const auto& c : cases) EXPECT_EQ(vpnRow(c.json).pingMs, c.ping) << c.json;
  EXPECT_EQ(vpnRow(R"({"sessions":"41"})").currentConnections, 41);
  // sessions is only a fallback, so with both keys present current_connections decides.
  EXPECT_EQ(vpnRow(R"({"current_connections":3,"sessions":41})").currentConnections, 3);
}

// The name comes from the country object or text, then from the code; an empty text or a number
// counts as no country. The code keeps its case, yet "de" still finds the German flag. A flag sent
// in the row is kept as it is, and the NL row shows that having a code does not guarantee a flag.
TEST(VpnServerTest, CountryNameCodeAndFlag) {
  struct Case {
    const char* json;
    std::string country;
    std::optional<std::string> code;
    std::string flag;
  } cases[] = {
      {R"({"country":{"code":"DE","name":"Germany"}})", "Germany", "DE", kGermany},
      {R"({"country":{"name":"Germany"},"country_code":"de"})", "Germany", "de", kGermany},
      {R"({"country":{"code":"NL"}})", "NL", "NL", kGlobe},
      {R"({"country":"Finland","country_code":"FI"})", "Finland", "FI", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xAE"},
      {R"({"country":"","country_code":"US"})", "US", "US", "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8"},
      {R"({"country":7,"country_code":"JP"})", "JP", "JP", "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5"},
      {R"({})", "", std::nullopt, kGlobe},
      {R"({"country_code":"GB","flag":"UK"})", "GB", "GB", "UK"},
  };
  for (const auto& c : cases) {
    auto s = vpnRow(c.json);
    EXPECT_EQ(s.country, c.country) << c.json;
    EXPECT_EQ(s.countryCode, c.code) << c.json;
    EXPECT_EQ(s.flag, c.flag) << c.json;
  }
}

TEST(VpnServerTest, IdNameAliasAndSourceFallbacks) {
  // Without an id the stable key takes its place, trimmed, while the alias keeps the key's spaces.
  // The empty name is passed over for the hostname.
  auto a = vpnRow(R"({"stable_key":" nelvo|de-1 ","hostname":"h1.example.test","name":""})");
  EXPECT_EQ(a.id, "nelvo|de-1");
  EXPECT_EQ(a.name, "h1.example.test");
  EXPECT_EQ(a.alias, " nelvo|de-1 ");
  EXPECT_EQ(a.source, "partner");

  // With no name and no hostname, the country becomes the name.
  auto b = vpnRow(R"({"id":42.7,"stable_key":"","country":"France","alias":""})");
  EXPECT_EQ(b.id, "42.7");
  EXPECT_EQ(b.name, "France");
  EXPECT_EQ(b.alias, "");  // an empty stable key still wins over the hostname
  EXPECT_EQ(b.source, std::nullopt);

  auto c = vpnRow(R"({"id":"x","hostname":"h2","source":"public","stable_key":"partner|x"})");
  EXPECT_EQ(c.alias, "partner|x");
  EXPECT_EQ(c.source, "public");
  EXPECT_EQ(vpnRow(R"({"stable_key":"sk"})").name, "sk");
  EXPECT_EQ(vpnRow(R"({"hostname":"h3"})").alias, "h3");
}

TEST(VpnServerTest, OtherFieldsAndFallbacks) {
  // A null counts as missing, so config_updated_at gives way to configUpdatedAt and type to
  // "standard". The number 42 is read as text for the load, "1194" as a number for the port, and
  // "yes" is no boolean, so health stays unknown.
  auto s = vpnRow(R"({"ip_address":"10.1.1.1","load_percentage":42,"config_updated_at":null,"configUpdatedAt":"c",
                   "configVersion":"v9","health":{"ok":"yes"},"features":["a","b"],"port":"1194","type":null})");
  EXPECT_EQ(s.ipAddress, "10.1.1.1");
  EXPECT_EQ(s.loadPercentage, "42");
  EXPECT_EQ(s.configUpdatedAt, "c");
  EXPECT_EQ(s.configVersion, "v9");
  EXPECT_EQ(s.healthOk, std::nullopt);
  EXPECT_EQ(s.features, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.port, 1194);
  EXPECT_EQ(s.type, "standard");
  EXPECT_EQ(vpnRow(R"({"last_seen_at":"t"})").configUpdatedAt, "t");
  EXPECT_EQ(vpnRow(R"({"health":{"ok":false}})").healthOk, false);
  // One element that is not a text rejects the whole row; it is not skipped.
  EXPECT_THROW(vpnRow(R"({"features":["a",1]})"), std::invalid_argument);
  EXPECT_THROW(VpnServer::fromJson(json::array()), std::invalid_argument);
}

TEST(VpnServerTest, WrittenFormHasFixedKeyOrderAndReadsBackEqual) {
  AppConstants::setWebSiteUrlForTesting("https://www.example.test");
  auto s = vpnRow(R"({"id":"srv-1","stable_key":"nelvo|de-1","name":"Frankfurt","country":{"code":"DE","name":"Germany"},
                   "city":"Frankfurt","ping":30,"features":["p2p"],"health":{"ok":true},"audience":"Beta ",
                   "max_connections":10.5})");
  auto written = s.toJson();
  // The expected order is not alphabetical, so toJson must return a JSON type that keeps insertion
  // order; plain nlohmann::json would sort the keys.
  std::vector<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected = {
      "id", "name", "country", "city", "flag", "flag_url", "alias", "is_active", "ping_ms", "type", "hostname",
      "ip_address", "country_code", "port", "protocol", "load_percentage", "load_status", "status_color",
      "max_connections", "current_connections", "features", "config_version", "config_updated_at", "audience",
      "health", "source"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(written["flag_url"], "https://www.example.test/images/flags/de.png");
  // Parsing into plain json sorts the keys, so this also shows that reading does not depend on
  // their order.
  EXPECT_EQ(VpnServer::fromJson(json::parse(written.dump())), s);

  // A default server leaves out audience, health and source altogether, but still writes an unset
  // city as null.
  VpnServer bare;
  auto bareJson = bare.toJson();
  EXPECT_FALSE(bareJson.contains("audience"));
  EXPECT_FALSE(bareJson.contains("health"));
  EXPECT_FALSE(bareJson.contains("source"));
  EXPECT_TRUE(bareJson["city"].is_null());

  EXPECT_EQ(s.normalizedAudience(), "beta");
  EXPECT_EQ(bare.normalizedAudience(), "production");
  // nullopt leaves the first field as it was and the second argument replaces isActive; the
  // audience is carried over.
  auto copy = s.copyWith(std::nullopt, false);
  EXPECT_FALSE(copy.isActive);
  EXPECT_EQ(copy.audience, s.audience);
  // Without this reset the test address would stay set for later tests in the same process.
  AppConstants::setWebSiteUrlForTesting(std::nullopt);
}

}  // namespace nelvo
