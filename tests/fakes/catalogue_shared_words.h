#pragma once
// Catalogue keys whose text a language writes exactly as English does, on
// purpose: words the language shares with English ("Server" in German),
// symbols and number formats. Any other text equal to its English one is a
// translation that was forgotten. The catalogue's own tests and the
// screenshot harness's check for English left in a picture both read it.
#include <map>
#include <set>
#include <string>

namespace nelvo::testing {

// Keys with the same text in every language (names and symbols).
inline const std::set<std::string>& keysSameEverywhere() {
  static const std::set<std::string> keys = {"appTitle", "openVpn", "adguardDns", "vpnPasswordProfileContext",
                                             "ipUnknown"};
  return keys;
}

// Keys whose text in `language` is its English text, beyond those above.
inline const std::set<std::string>& keysSameAsEnglish(const std::string& language) {
  static const std::map<std::string, std::set<std::string>> byLanguage = {
      {"ar", {}},
      {"de",
       {"ok", "versionLabelFormat", "settingsVersionLabel", "bytesFormat", "kilobytesFormat", "megabytesFormat",
        "gigabytesFormat", "support", "server", "download", "upload", "app"}},
      {"es",
       {"ok", "bytesFormat", "kilobytesFormat", "megabytesFormat", "gigabytesFormat", "cacheConfigsSubtitle",
        "error"}},
      {"fr", {"ok", "versionLabelFormat", "settingsVersionLabel", "cacheConfigsSubtitle", "notifications", "message"}},
      {"ru", {"ok", "email"}},
  };
  static const std::set<std::string> none;
  auto found = byLanguage.find(language);
  return found == byLanguage.end() ? none : found->second;
}

}  // namespace nelvo::testing
