#pragma once
// Lookup of the message catalogue by locale and the delegate the root view
// installs. Only the language code of a locale counts: "en", "en_GB" and
// "en-US" all give the English catalogue; there is no fallback between
// languages.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "l10n/app_localizations.h"

namespace nelvo {

// Raised when a catalogue is asked for a language it does not have.
class UnsupportedLocaleError : public std::runtime_error {
 public:
  explicit UnsupportedLocaleError(const std::string& message) : std::runtime_error(message) {}
};

// The language code of a locale name ("de_AT" -> "de", "ar-EG" -> "ar",
// "ru_RU.UTF-8" -> "ru"), as ICU reads it (deprecated codes replaced).
std::string l10nLanguageCode(std::string_view locale);

// A new catalogue for the locale's language; throws UnsupportedLocaleError
// for any language other than ar, de, en, es, fr, ru.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(std::string_view locale);

class AppLocalizationsDelegate {
 public:
  AppLocalizationsDelegate() = default;

  // True exactly when the locale's language has a catalogue.
  bool isSupported(std::string_view locale) const;
  // The catalogue for the locale; nothing is read or awaited.
  std::unique_ptr<AppLocalizations> load(std::string_view locale) const;
  // A locale change never reloads the same delegate.
  bool shouldReload(const AppLocalizationsDelegate& old) const;
};

}  // namespace nelvo
