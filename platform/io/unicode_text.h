#pragma once
// Locale names and case changes by ICU's rules, and the UTF-16 text ICU's C
// calls take. ICU is reached through a library of our own, opened on the
// first call here, so that a start that needs none of it loads none of ICU.
// When that library cannot be opened (a warning says so once), a locale name
// reads as having no language, a case change keeps the text as it is and a
// conversion gives an empty text.
#include <string>
#include <string_view>

namespace nelvo::platform::unicode_text {

struct CanonicalLocale {
  std::string name;      // "de_AT", "he" for "iw"; empty for the root locale
  std::string language;  // "de", "he"; empty when the name has none
};

// ICU's canonical form of `locale` (icu::Locale::createCanonical).
CanonicalLocale canonicalLocale(std::string_view locale);

// `text` in upper or lower case by the rules of `locale`'s language; an empty
// locale is ICU's root locale (no language's special cases).
std::string toUpper(std::string_view text, std::string_view locale);
std::string toLower(std::string_view text, std::string_view locale);

// UTF-8 to UTF-16 and back; a malformed sequence becomes U+FFFD.
std::u16string toUtf16(std::string_view text);
std::string toUtf8(std::u16string_view text);

}  // namespace nelvo::platform::unicode_text
