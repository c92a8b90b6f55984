/*
 * Pins down how JSON values are turned into C++ ones when their type or range does not quite fit.
 * Most checks read keys of one shared constant document, so the same value can be put to several
 * readers and the answers compared. An empty optional stands for absent, wrongly typed and
 * out-of-range input alike. The table near the end sets the lenient readers beside the ModelJson
 * ones, and the last test covers multiplication with limits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/io/json_read.h"

namespace nelvo::platform {
using nlohmann::json;

namespace {

// "big" is 2^53 + 1, which a double cannot hold: an integer reader that went through double would
// give 9007199254740992. "u64" is the largest unsigned 64-bit value, beyond the signed range the
// integer readers return.
const json kDoc = json::parse(R"({
  "int": 42, "neg": -7, "float": 3.9, "negfloat": -3.9, "big": 9007199254740993,
  "numstr": "17", "floatstr": " 2.5 ", "junkstr": "12abc", "emptystr": "", "hexstr": "0x10",
  "text": "hello", "yes": true, "no": false, "yesstr": "TRUE", "nostr": "false",
  "null": null, "obj": {"a": 1}, "arr": ["a", 1, "b"], "huge": 1e300, "u64": 18446744073709551615
})");

TEST(JsonReadTest, ReadIntAcceptsNumbersAndNumericStrings) {
  struct Case {
    const char* key;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"int", 42},        {"neg", -7},          {"float", 3},          {"negfloat", -3},
      {"big", 9007199254740993}, {"numstr", 17}, {"floatstr", 2},      {"junkstr", std::nullopt},
      {"emptystr", std::nullopt}, {"hexstr", std::nullopt}, {"text", std::nullopt}, {"yes", std::nullopt},
      {"null", std::nullopt}, {"obj", std::nullopt}, {"arr", std::nullopt}, {"missing", std::nullopt},
      {"huge", std::nullopt}, {"u64", std::nullopt},
  };
  // Fractions are cut toward zero, so 3.9 gives 3 and -3.9 gives -3, and the text " 2.5 " gives 2.
  // Values beyond 64 signed bits come back empty, not clamped.
  for (const auto& c : cases) EXPECT_EQ(readInt(kDoc, c.key), c.want) << c.key;
}

TEST(JsonReadTest, ReadDoubleAcceptsNumbersAndNumericStrings) {
  EXPECT_EQ(readDouble(kDoc, "float"), 3.9);
  EXPECT_EQ(readDouble(kDoc, "int"), 42.0);
  EXPECT_EQ(readDouble(kDoc, "floatstr"), 2.5);
  EXPECT_EQ(readDouble(kDoc, "huge"), 1e300);
  for (const char* key : {"junkstr", "emptystr", "text", "yes", "null", "obj", "missing"})
    EXPECT_FALSE(readDouble(kDoc, key)) << key;
  // The C library's number parsing accepts these two words, so a reader built on it has to refuse
  // them itself.
  EXPECT_FALSE(asDouble(json("nan")));
  EXPECT_FALSE(asDouble(json("inf")));
}

TEST(JsonReadTest, ReadStringBoolAndContainersAreStrictAboutType) {
  EXPECT_EQ(readString(kDoc, "text"), "hello");
  EXPECT_EQ(readString(kDoc, "emptystr"), "");
  EXPECT_FALSE(readString(kDoc, "int"));
  EXPECT_FALSE(readString(kDoc, "null"));
  EXPECT_EQ(readBool(kDoc, "yes"), true);
  EXPECT_EQ(readBool(kDoc, "no"), false);
  EXPECT_EQ(readBool(kDoc, "yesstr"), true);
  EXPECT_EQ(readBool(kDoc, "nostr"), false);
  EXPECT_FALSE(readBool(kDoc, "int"));
  EXPECT_FALSE(readBool(kDoc, "text"));
  EXPECT_TRUE(readObject(kDoc, "obj"));
  EXPECT_FALSE(readObject(kDoc, "arr"));
  EXPECT_TRUE(readArray(kDoc, "arr"));
  // The number in ["a", 1, "b"] is skipped and does not make the whole list absent.
  EXPECT_EQ(readStringList(kDoc, "arr"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(readStringList(kDoc, "text"));
}

TEST(JsonReadTest, NonObjectsAndBadTextReadAsAbsent) {
  for (const json& j : {json(nullptr), json(5), json("x"), json::array({1, 2})}) {
    EXPECT_FALSE(readInt(j, "int"));
    EXPECT_FALSE(readString(j, "text"));
  }
  // Cut-off and empty text give an empty result here, not an exception.
  EXPECT_FALSE(parseJson("{\"a\":"));
  EXPECT_FALSE(parseJson(""));
  EXPECT_EQ(parseJson("{\"a\":1}")->at("a"), 1);
}

}  // namespace

namespace {

// The record rules keep a field's text form and read integers strictly; the
// lenient readers above truncate. Both live in one reader set, so one must not
// drift into the other.
TEST(JsonReadTest, RecordRulesKeepTextFormsAndStrictIntegers) {
  // The " 2.5 " row separates the rules best: its text keeps the blanks, both ModelJson integer
  // readers refuse it, and readInt gives 2. The number 3.9 is refused by strictInt alone.
  struct Case {
    const char* key;
    std::optional<std::string> text;
    std::optional<std::int64_t> strict;
    std::optional<std::int64_t> truncating;
    std::optional<std::int64_t> lenient;
  } cases[] = {
      {"int", "42", 42, 42, 42},
      {"float", "3.9", std::nullopt, 3, 3},
      {"numstr", "17", 17, 17, 17},
      {"floatstr", " 2.5 ", std::nullopt, std::nullopt, 2},
      {"yes", "true", std::nullopt, std::nullopt, std::nullopt},
      {"obj", R"({"a":1})", std::nullopt, std::nullopt, std::nullopt},
      {"u64", "18446744073709551615", std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"missing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ModelJson::textOf(kDoc, c.key), c.text);
    EXPECT_EQ(ModelJson::strictInt(ModelJson::member(kDoc, c.key)), c.strict);
    EXPECT_EQ(ModelJson::truncatingInt(ModelJson::member(kDoc, c.key)), c.truncating);
    EXPECT_EQ(readInt(kDoc, c.key), c.lenient);
  }
  // Blanks around the digits and a plus sign are accepted, a blank between digits is not. The
  // second text is one more than the largest int64 and must be refused, not wrapped.
  EXPECT_EQ(ModelJson::parseDecimal(" +7 "), 7);
  EXPECT_EQ(ModelJson::parseDecimal("9223372036854775808"), std::nullopt);
  EXPECT_EQ(ModelJson::parseDecimal("1 2"), std::nullopt);
}

TEST(JsonReadTest, ClampedProductNeverOverflows) {
  constexpr std::int64_t kMax = INT64_MAX, kMin = INT64_MIN;
  // 20 * 1000 is 20000 and is held to 15000. INT64_MAX / 1000 + 1 times 1000 is just past the
  // range and must give the upper limit, while the last row, one step lower, still fits and must
  // come out exact.
  struct Case {
    std::int64_t value, factor, lo, hi, want;
  } cases[] = {
      {3, 1000, 500, 15000, 3000},       {20, 1000, 500, 15000, 15000},    {0, 1000, 500, 15000, 500},
      {kMax, 1000, 500, 15000, 15000},   {kMin, 1000, 500, 15000, 500},    {-kMax, 1000, 0, kMax, 0},
      {kMax / 1000 + 1, 1000, kMin, kMax, kMax}, {kMax, -1000, kMin, kMax, kMin},
      {kMax / 1000, 1000, kMin, kMax, kMax / 1000 * 1000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clampedProduct(c.value, c.factor, c.lo, c.hi), c.want) << c.value << " * " << c.factor;
}

}  // namespace

}  // namespace nelvo::platform
