/*
 * Checks how model records are turned into JSON and into the readable text that goes into logs. A
 * record lists its fields through toJson, and the shared base offers the text form and the rules
 * for nested values. Key order is part of the contract, and secrets must stay out of the text.
 */
#include <gtest/gtest.h>

#include "core/models/vpn_config.h"
#include "core/models/vpn_status.h"

namespace nelvo {

namespace {

TEST(ModelTextFormTest, AConfigShowsItsFieldsInOrderWithoutThePasswordAndTheProfileOnlyAsItsLength) {
  const VpnConfig config{"Oslo", "alice", "s3cret-pass", "client\n<key>\nPRIVATE\n</key>\n", "srv-9", "no-osl-1",
                         "Norway"};
  // The JSON form keeps the whole profile but has no password key. The expected order is not
  // alphabetical, so the object must preserve insertion order.
  const auto json = config.toJson();
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "username", "config", "serverId", "serverAlias", "countryName"}));
  EXPECT_EQ(json["config"], "client\n<key>\nPRIVATE\n</key>\n");

  const std::string text = config.toString();
  // The profile counts 7 + 6 + 8 + 7 = 28 characters, line breaks included.
  EXPECT_EQ(text,
            "{name: Oslo, username: alice, config: <28 characters>, serverId: srv-9, serverAlias: no-osl-1, "
            "countryName: Norway}");
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find("PRIVATE"), std::string::npos);
  // Through the base, as a log line holding any record would print it.
  const Model& asModel = config;
  EXPECT_EQ(asModel.toString(), text);

  // An unset profile prints as null and not as a length of zero.
  EXPECT_EQ(VpnConfig{}.toString(),
            "{name: null, username: null, config: null, serverId: null, serverAlias: null, countryName: null}");
}

TEST(ModelTextFormTest, AStatusWritesItsFourKeysInOrderAndReadsThemBack) {
  const VpnStatus status{std::nullopt, "1700000000000", "1024", "2048"};
  EXPECT_EQ(status.toJson().dump(),
            R"({"duration":null,"last_packet_receive":"1700000000000","byte_in":"1024","byte_out":"2048"})");
  EXPECT_EQ(status.toString(), "{duration: null, last_packet_receive: 1700000000000, byte_in: 1024, byte_out: 2048}");
  // Parsing into a plain json sorts the keys, so reading back must go by name and not by position.
  EXPECT_EQ(VpnStatus::fromJson(nlohmann::json::parse(status.toJson().dump())), status);
  EXPECT_NE(status, (VpnStatus{std::nullopt, "1700000000000", "1024", "2049"}));
}

// Texts lose their quotes at every depth shown, and the object keeps b before a as it was parsed.
TEST(ModelTextFormTest, NestedValuesAreWrittenInTheSameForm) {
  const struct {
    const char* json;
    const char* text;
  } cases[] = {
      {R"("plain")", "plain"},
      {"null", "null"},
      {"true", "true"},
      {"42", "42"},
      {"-1.5", "-1.5"},
      {"[]", "[]"},
      {R"(["a", 1, null])", "[a, 1, null]"},
      {"{}", "{}"},
      {R"({"b": {"c": [1, 2]}, "a": "x"})", "{b: {c: [1, 2]}, a: x}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Model::textOf(nlohmann::ordered_json::parse(c.json)), c.text) << c.json;
  }
}

}  // namespace

}  // namespace nelvo
