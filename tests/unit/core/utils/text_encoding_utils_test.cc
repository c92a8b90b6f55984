// Repair of place names whose UTF-8 bytes were read as Latin-1.
#include <gtest/gtest.h>

#include <string>

#include "core/utils/text_encoding_utils.h"

namespace nelvo {
namespace {

TEST(TextEncodingUtilsTest, RepairsMojibakeAndLeavesEverythingElse) {
  struct Case {
    const char* input;
    const char* expected;
    const char* why;
  };
  const Case cases[] = {
      {"M\u00c3\u00bcnchen", "M\u00fcnchen", "u-umlaut read as two Latin-1 characters"},
      {"S\u00c3\u00a3o Paulo, Brasil", "S\u00e3o Paulo, Brasil", "a-tilde inside a longer text"},
      {"\u00c3\u0085rhus", "\u00c5rhus", "A-ring read as Latin-1 (its second byte a C1 control)"},
      {"\u00ef\u00bf\u00bd", "\ufffd", "an encoded U+FFFD read as Latin-1"},
      {"\u00c3\u00af\u00c2\u00bf\u00c2\u00bd", "\u00ef\u00bf\u00bd", "a text read twice is undone one reading"},
      {"It\u00e2\u20ac\u2122s", "It\u00e2\u20ac\u2122s", "the euro sign has no Latin-1 byte"},
      {"\u00c3\u00bc \u6771\u4eac", "\u00c3\u00bc \u6771\u4eac", "a character above U+00FF stops the repair"},
      {"", "", "empty"},
      {"Berlin", "Berlin", "plain ASCII"},
      {"K\u00f6ln", "K\u00f6ln", "a genuine accented name without a detection sequence"},
      {"\u00c5rhus", "\u00c5rhus", "a genuine name starting with A-ring keeps its letter"},
      {"\u00c4ngelholm", "\u00c4ngelholm", "a genuine name starting with A-umlaut keeps its letter"},
      {"\u00c3", "\u00c3", "a lone lead byte is no mojibake"},
      {"\u00c3\u0083\u00c3\u0084", "\u00c3\u0083\u00c3\u0084", "a candidate with more tell-tale sequences looks worse"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextEncodingUtils::repairUtf8Mojibake(c.input), c.expected) << c.why;
}

TEST(TextEncodingUtilsTest, TextWithoutDetectionSequenceIsHandedBackWithoutCopy) {
  std::string name(64, 'a');
  const char* storage = name.data();
  const std::string result = TextEncodingUtils::repairUtf8Mojibake(std::move(name));
  EXPECT_EQ(result, std::string(64, 'a'));
  EXPECT_EQ(result.data(), storage);
}

}  // namespace
}  // namespace nelvo
