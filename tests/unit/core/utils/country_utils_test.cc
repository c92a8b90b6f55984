// Country codes, names and server labels.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/utils/country_utils.h"

namespace nelvo {
namespace {

// Codes match in either case, but only as exactly two letters: "DEU", "d" and the untrimmed " DE"
// all give "Unknown Location", as does the unassigned "XX".
TEST(CountryUtilsTest, NameFromCode) {
  const std::pair<const char*, const char*> cases[] = {
      {"de", "Germany"},          {"DE", "Germany"},          {"us", "United States"},
      {"UA", "Ukraine"},          {"cz", "Czech Republic"},   {"DEU", "Unknown Location"},
      {" DE", "Unknown Location"}, {"XX", "Unknown Location"}, {"", "Unknown Location"},
      {"d", "Unknown Location"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(CountryUtils::getCountryNameFromCode(code), name) << code;
}

// Names, unlike codes, must match exactly: the lower-case "germany" and "Germany " with its
// trailing blank both fall back to "XX".
TEST(CountryUtilsTest, CodeFromName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Czech Republic", "CZ"}, {"United Arab Emirates", "AE"}, {"germany", "XX"},
      {"Germany ", "XX"},       {"", "XX"},                     {"Atlantis", "XX"},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(CountryUtils::getCountryCodeFromName(name), code) << name;
}

// Leading blanks and tabs are skipped, then two letters count as a code only when no third letter
// follows: "  de Frankfurt" gives "DE", while "Ukraine" gives "XX". Two letters that name no
// country, as in "xx-test", give "XX" too.
TEST(CountryUtilsTest, CodeFromServerName) {
  const std::pair<const char*, const char*> cases[] = {
      {"us-east-1", "US"}, {"  de Frankfurt", "DE"}, {"Germany 3", "XX"}, {"\tgb-london", "GB"},
      {"1us", "XX"},       {"", "XX"},               {"u", "XX"},         {"   ", "XX"},
      {"xx-test", "XX"},   {"u-s", "XX"},            {"Ukraine", "XX"},   {"\xC3\xBCs", "XX"},
  };
  for (const auto& [name, code] : cases)
    EXPECT_EQ(CountryUtils::extractCountryCodeFromServerName(name), code) << name;
}

// The trimmed country wins over the city; a blank country falls back to the trimmed city, and with
// neither the label is empty.
TEST(CountryUtilsTest, DisplayLabel) {
  struct Case {
    std::optional<std::string> city;
    std::string country;
    std::string label;
  };
  const Case cases[] = {
      {"Berlin", " Germany ", "Germany"}, {" Berlin ", "   ", "Berlin"},
      {"  ", "  ", ""},                   {std::nullopt, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CountryUtils::getServerDisplayLabel(c.city, c.country), c.label);
}

}  // namespace
}  // namespace nelvo
