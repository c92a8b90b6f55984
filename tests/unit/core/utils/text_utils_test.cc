#include "core/utils/text_utils.h"

#include <gtest/gtest.h>

#include <string>

#include "core/utils/pcre2_pattern.h"

namespace nelvo {
namespace {

TEST(TextLower, OnlyAsciiLettersChange) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AUTH_FAILED, Sign In", "auth_failed, sign in"},
      // UTF-8 bytes are never touched, whatever locale the process runs in.
      {"\xC3\x84rger Stra\xC3\x9F" "E", "\xC3\x84rger stra\xC3\x9F" "e"},
      {"123 -_@[`{", "123 -_@[`{"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::lower(c.in), c.out) << c.in;
}

TEST(Pcre2PatternFirst, GivesTheFirstMatchAndItsGroups) {
  const Pcre2Pattern remote(R"(^remote\s+([^\s]+)(?:\s+(\d+))?)", true);
  auto m = remote.first("REMOTE vpn.example 1194");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group("REMOTE vpn.example 1194", 1), "vpn.example");
  EXPECT_EQ(m->group("REMOTE vpn.example 1194", 2), "1194");

  auto noPort = remote.first("remote vpn.example");
  ASSERT_TRUE(noPort);
  EXPECT_FALSE(noPort->has(2));

  EXPECT_FALSE(remote.first("# remote vpn.example"));
  EXPECT_FALSE(remote.matches(""));
  EXPECT_TRUE(remote.matches("remote a"));
}

}  // namespace
}  // namespace nelvo
