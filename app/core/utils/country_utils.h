#pragma once
// Country codes, English country names and server labels turned into each
// other through one fixed table.
#include <optional>
#include <string>

namespace nelvo {

class CountryUtils {
 public:
  static constexpr const char* kUnknownCountryName = "Unknown Location";
  static constexpr const char* kUnknownCountryCode = "XX";

  // Exactly two characters, any case; otherwise "Unknown Location".
  static std::string getCountryNameFromCode(const std::string& code);
  // Exact table name (case and blanks matter); otherwise "XX".
  static std::string getCountryCodeFromName(const std::string& name);
  // The code that begins a server name ("us-east" gives "US"); otherwise "XX".
  static std::string extractCountryCodeFromServerName(const std::string& serverName);
  // The trimmed country, else the trimmed city, else the empty text.
  static std::string getServerDisplayLabel(const std::optional<std::string>& city, const std::string& country);
};

}  // namespace nelvo
