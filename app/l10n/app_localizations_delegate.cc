#include "l10n/app_localizations_delegate.h"

#include "l10n/app_localizations_languages.h"
#include "platform/io/unicode_text.h"

#include <array>
#include <optional>

namespace nelvo {

namespace {

// Lookup order of the supported languages.
constexpr std::array<std::string_view, 6> kCodes = {"ar", "de", "en", "es", "fr", "ru"};

// ICU treats an empty name as the root locale (no language), which is what an
// empty locale should be: unsupported, never the process default.
platform::unicode_text::CanonicalLocale icuLocale(std::string_view locale) {
  return platform::unicode_text::canonicalLocale(locale);
}

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The language of the plain names the program meets at every start (the
// catalogue's own codes, "en_US.UTF-8", "de-AT", "ru_RU@euro"), read without
// ICU, whose first call loads its library and locale data. ICU keeps the
// language of such a name as written; every other name (another language,
// which ICU may rename, a one-letter extension, keywords, other case) is
// left to ICU.
std::optional<std::string> plainLanguage(std::string_view locale) {
  if (locale.empty()) return std::string();  // ICU's root locale: no language
  if (locale.size() < 2) return std::nullopt;
  const std::string_view language = locale.substr(0, 2);
  bool ours = false;
  for (auto c : kCodes) ours = ours || c == language;
  if (!ours) return std::nullopt;
  std::string_view rest = locale.substr(2);
  // Region, script and variant subtags of two to eight letters or digits.
  while (!rest.empty() && (rest[0] == '_' || rest[0] == '-')) {
    std::size_t n = 1;
    while (n < rest.size() && isAsciiAlnum(rest[n])) ++n;
    if (n - 1 < 2 || n - 1 > 8) return std::nullopt;
    rest.remove_prefix(n);
  }
  // Then an encoding and a modifier, which name no language.
  if (!rest.empty() && rest[0] == '.') {
    std::size_t n = 1;
    while (n < rest.size() && (isAsciiAlnum(rest[n]) || rest[n] == '-' || rest[n] == '_')) ++n;
    if (n == 1) return std::nullopt;
    rest.remove_prefix(n);
  }
  if (!rest.empty() && rest[0] == '@') {
    std::size_t n = 1;
    while (n < rest.size() && isAsciiAlnum(rest[n])) ++n;
    if (n == 1) return std::nullopt;
    rest.remove_prefix(n);
  }
  if (!rest.empty()) return std::nullopt;
  return std::string(language);
}

std::unique_ptr<AppLocalizations> create(std::string_view code) {
  if (code == "ar") return std::make_unique<AppLocalizationsAr>();
  if (code == "de") return std::make_unique<AppLocalizationsDe>();
  if (code == "en") return std::make_unique<AppLocalizationsEn>();
  if (code == "es") return std::make_unique<AppLocalizationsEs>();
  if (code == "fr") return std::make_unique<AppLocalizationsFr>();
  if (code == "ru") return std::make_unique<AppLocalizationsRu>();
  return nullptr;
}

[[noreturn]] void throwUnsupported(std::string_view locale) {
  std::string shown = icuLocale(locale).name;
  if (shown.empty()) shown = std::string(locale);
  throw UnsupportedLocaleError(
      "AppLocalizations.delegate failed to load unsupported locale \"" + shown +
      "\". The message catalogue has no language for it; this is a fault of the catalogue "
      "generator or its caller, please report it.");
}

bool known(const std::string& code) {
  for (auto c : kCodes) {
    if (c == code) return true;
  }
  return false;
}

}  // namespace

std::string l10nLanguageCode(std::string_view locale) {
  if (std::optional<std::string> plain = plainLanguage(locale)) return *plain;
  return icuLocale(locale).language;
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(std::string_view locale) {
  const std::string code = l10nLanguageCode(locale);
  for (auto c : kCodes) {
    if (c == code) return create(c);
  }
  throwUnsupported(locale);
}

const AppLocalizations& AppLocalizations::forLocale(std::string_view locale) {
  // The catalogues hold no state, so one shared instance per language serves
  // every caller.
  static const AppLocalizationsAr ar;
  static const AppLocalizationsDe de;
  static const AppLocalizationsEn en;
  static const AppLocalizationsEs es;
  static const AppLocalizationsFr fr;
  static const AppLocalizationsRu ru;
  const std::string code = l10nLanguageCode(locale);
  if (code == "ar") return ar;
  if (code == "de") return de;
  if (code == "en") return en;
  if (code == "es") return es;
  if (code == "fr") return fr;
  if (code == "ru") return ru;
  throwUnsupported(locale);
}

const std::vector<std::string>& AppLocalizations::supportedLocales() {
  static const std::vector<std::string> locales(kCodes.begin(), kCodes.end());
  return locales;
}

const AppLocalizationsDelegate AppLocalizations::delegate;

bool AppLocalizationsDelegate::isSupported(std::string_view locale) const {
  return known(l10nLanguageCode(locale));
}

std::unique_ptr<AppLocalizations> AppLocalizationsDelegate::load(std::string_view locale) const {
  return lookupAppLocalizations(locale);
}

bool AppLocalizationsDelegate::shouldReload(const AppLocalizationsDelegate& /*old*/) const {
  return false;
}

}  // namespace nelvo
