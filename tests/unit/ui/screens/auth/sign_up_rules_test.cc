// The username the sign-up screen proposes from a full name, and which
// usernames it takes as well-formed.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ui/screens/auth/sign_up_screen.h"

namespace nelvo {
namespace {

TEST(SignUpRules, TheProposalFollowsTheFirstWordOrTheWholeName) {
  struct Case {
    std::string name;
    std::optional<std::string> proposal;
  };
  const std::string forty(40, 'q');
  const Case cases[] = {
      {"Ab Cd Ef", "abcdef"},  // the first word is too short: letters and digits of the whole name
      {"Ab", "abvpn"},
      {"Élan", "lan"},  // not transliterated
      {"2024", "2024x"},
      {forty + " Smith", std::string(32, 'q')},
      {std::string(40, '7'), std::string(31, '7') + "x"},  // the "x" survives the cut
      {"  Ada   Lovelace ", "ada"},
      {"Mary-Jane_O Doe", "mary-jane_o"},
      {"J. R. R. Tolkien", "jrrtolkien"},
      {"Al-", "al-"},
      {"A_ B", "a_vpn"},  // "_" and "-" do not count for the whole name
      {"\u00a0Zoë\u2003Ng", "zong"},  // Unicode spaces split and trim; "ë" is dropped
      {"李 小龙", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"!!! Bob", std::nullopt},  // the first word has nothing usable
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto proposal = deriveVpnUsernameFromName(c.name);
    EXPECT_EQ(proposal, c.proposal);
    if (proposal) { EXPECT_TRUE(SignUpScreen::isWellFormedVpnUsername(*proposal)); }
  }
}

TEST(SignUpRules, WellFormedUsernames) {
  struct Case {
    std::string text;
    bool wellFormed;
  };
  const Case cases[] = {
      {"abc", true},           {"ab", false},          {std::string(32, 'a'), true}, {std::string(33, 'a'), false},
      {"12345", false},        {"1234x", true},        {"a_b-C9", true},             {" abc ", true},
      {"ab c", false},         {"abé", false},         {"ab.c", false},              {"", false},
      {"___", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SignUpScreen::isWellFormedVpnUsername(c.text), c.wellFormed);
  }
}

}  // namespace
}  // namespace nelvo
