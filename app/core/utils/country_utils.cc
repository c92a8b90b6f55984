/*
 * Looks up codes and names in both directions by scanning one constant table, and picks the text
 * that labels a server. Code input is folded to upper case before the comparison, while names must
 * match byte for byte. Reading a code out of a server name ends in the same table lookup, so a
 * prefix counts only when the table lists it. Unknown input gives a fixed fallback text rather
 * than an error.
 */
#include "core/utils/country_utils.h"

#include <utility>

#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

// Codes must be stored in upper case, because the lookups fold only their input. The first match
// wins, so a repeated code or name would hide the later entry.
constexpr std::pair<const char*, const char*> kCountries[] = {
    {"US", "United States"}, {"CA", "Canada"},        {"GB", "United Kingdom"}, {"DE", "Germany"},
    {"FR", "France"},        {"NL", "Netherlands"},   {"CH", "Switzerland"},    {"SE", "Sweden"},
    {"NO", "Norway"},        {"DK", "Denmark"},       {"FI", "Finland"},        {"IT", "Italy"},
    {"ES", "Spain"},         {"AT", "Austria"},       {"BE", "Belgium"},        {"IE", "Ireland"},
    {"PL", "Poland"},        {"CZ", "Czech Republic"}, {"RU", "Russia"},        {"JP", "Japan"},
    {"KR", "South Korea"},   {"SG", "Singapore"},     {"HK", "Hong Kong"},      {"AU", "Australia"},
    {"NZ", "New Zealand"},   {"IN", "India"},         {"TH", "Thailand"},       {"MY", "Malaysia"},
    {"ID", "Indonesia"},     {"PH", "Philippines"},   {"VN", "Vietnam"},        {"AE", "United Arab Emirates"},
    {"SA", "Saudi Arabia"},  {"IL", "Israel"},        {"EG", "Egypt"},          {"ZA", "South Africa"},
    {"TR", "Turkey"},        {"BR", "Brazil"},        {"AR", "Argentina"},      {"CL", "Chile"},
    {"MX", "Mexico"},        {"UA", "Ukraine"},
};

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string CountryUtils::getCountryNameFromCode(const std::string& code) {
  if (code.size() != 2) return kUnknownCountryName;
  const std::string upperCode{upper(code[0]), upper(code[1])};
  for (const auto& [c, name] : kCountries)
    if (upperCode == c) return name;
  return kUnknownCountryName;
}

std::string CountryUtils::getCountryCodeFromName(const std::string& name) {
  if (name.empty()) return kUnknownCountryCode;
  for (const auto& [code, n] : kCountries)
    if (name == n) return code;
  return kUnknownCountryCode;
}

std::string CountryUtils::extractCountryCodeFromServerName(const std::string& serverName) {
  const auto first = serverName.find_first_not_of(text::kAsciiWhitespace);
  // A blank name stops at the npos test, before the subtraction uses first. Only two letters are
  // examined: " us-east" has first = 1 and gives "US", while "Germany-1" gives "GE", which the
  // table lacks, so "XX".
  if (first == std::string::npos || serverName.size() - first < 2) return kUnknownCountryCode;
  if (!isAsciiLetter(serverName[first]) || !isAsciiLetter(serverName[first + 1])) return kUnknownCountryCode;
  const std::string code{upper(serverName[first]), upper(serverName[first + 1])};
  // The name lookup doubles as the membership test, so no entry may be named kUnknownCountryName.
  return getCountryNameFromCode(code) == kUnknownCountryName ? std::string(kUnknownCountryCode) : code;
}

std::string CountryUtils::getServerDisplayLabel(const std::optional<std::string>& city, const std::string& country) {
  std::string label = text::trim(country);
  if (!label.empty()) return label;
  if (city) return text::trim(*city);
  return std::string();
}

}  // namespace nelvo
