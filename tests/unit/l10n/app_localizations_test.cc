/*
 * Checks the message catalogues of six languages: which locale names reach which catalogue, what
 * the texts say, how arguments are filled in, and whether translations keep the shape of the
 * English text. The helpers turn a key name into its index in l10nCatalogueKeys(), and that index
 * is what l10nInvoke uses to render the message. templateOf renders a message with recognisable
 * arguments and turns them back into {name} slots, so texts with and without parameters can be
 * compared the same way. The expected texts come from the tables in expected_texts.h, and the list
 * of texts that may equal English comes from the shared words header.
 */
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "l10n/app_localizations_keys.h"
#include "l10n/app_localizations_languages.h"
#include "tests/fakes/catalogue_shared_words.h"
#include "tests/unit/l10n/expected_texts.h"

namespace nelvo {
namespace {

using l10n_test::kExpectedEnglish;
using l10n_test::kExpectedTemplates;
using l10n_test::kFixedTexts;

// The order counts: the supported locales are compared with this vector element by element.
const std::vector<std::string> kLanguages = {"ar", "de", "en", "es", "fr", "ru"};
// Same as kLanguages without English, which is the reference that the translation tests compare
// against.
const std::vector<std::string> kOtherLanguages = {"ar", "de", "es", "fr", "ru"};

// Pass a supported language only, because forLocale throws UnsupportedLocaleError for others.
const AppLocalizations& catalogue(const std::string& language) { return AppLocalizations::forLocale(language); }

// Scans the key list in order and returns the position that l10nInvoke and templateOf expect. An
// unknown name gives nullopt, so callers check the result before they dereference it.
std::optional<std::size_t> indexOf(std::string_view key) {
  const auto keys = l10nCatalogueKeys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].name == key) return i;
  }
  return std::nullopt;
}

// The index is used unchecked and must come from indexOf or from a loop over the key list.
bool isParameterised(std::size_t index) { return !l10nCatalogueKeys()[index].params.empty(); }

// The text of a key; parameters come back as {name} slots.
std::string templateOf(const AppLocalizations& c, std::size_t index) {
  // Text parameters can receive their slot directly as the argument. Integer parameters cannot,
  // since l10nInvoke throws when text is passed for an integer, so they get a marker number that
  // is swapped for the slot after rendering.
  const auto params = l10nCatalogueKeys()[index].params;
  std::vector<L10nArgument> args;
  std::vector<std::string> sentinels;
  for (std::size_t p = 0; p < params.size(); ++p) {
    if (params[p].isInteger) {
      // The offset keeps the markers of one message apart: parameter 0 gets 987654300 and
      // parameter 1 gets 987654301, so each can be found again whatever order the translation
      // uses.
      const std::int64_t sentinel = 987654300 + static_cast<std::int64_t>(p);
      args.emplace_back(sentinel);
      sentinels.push_back(std::to_string(sentinel));
    } else {
      args.emplace_back("{" + std::string(params[p].name) + "}");
      // The empty entry keeps sentinels aligned with params, and the second loop skips it.
      sentinels.emplace_back();
    }
  }
  std::string text = l10nInvoke(c, index, args);
  for (std::size_t p = 0; p < params.size(); ++p) {
    if (sentinels[p].empty()) continue;
    // Only plain digits match. A number printed with grouping, such as 987,654,300, stays in the
    // text and makes the comparison with the expected template fail. Only the first occurrence is
    // replaced, so a repeated number also stays visible.
    const auto at = text.find(sentinels[p]);
    if (at != std::string::npos) text.replace(at, sentinels[p].size(), "{" + std::string(params[p].name) + "}");
  }
  return text;
}

std::string textOf(const std::string& language, std::string_view key) {
  const auto index = indexOf(key);
  if (!index) {
    // ADD_FAILURE records the error without leaving the function. The fatal ASSERT macros need a
    // function that returns void, so the caller carries on with an empty text.
    ADD_FAILURE() << "no key " << key;
    return {};
  }
  return templateOf(catalogue(language), *index);
}

// Counts occurrences that do not overlap, since the search resumes behind each match: "aa" is
// found once in "aaa". The searched text must not be empty, or the position would not advance.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Collects the names between braces. A multiset ignores order but keeps repeats, so "{b} {a}"
// equals "{a} {b}" while "{a} {a}" differs from "{a}". An opening brace without a closing one ends
// the scan.
std::multiset<std::string> placeholders(const std::string& text) {
  std::multiset<std::string> out;
  for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
    const auto close = text.find('}', open);
    if (close == std::string::npos) break;
    out.insert(text.substr(open + 1, close - open - 1));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Lookup by locale

TEST(L10nLookup, OnlyTheLanguageCodeDecidesTheCatalogue) {
  // Pairs of a locale name and the catalogue it must reach; an empty second value marks the locale
  // as unsupported. Region, script, encoding and letter case must not matter: "ru_RU.UTF-8" gives
  // "ru" and "EN" gives "en".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"en", "en"},    {"en_GB", "en"}, {"en-US", "en"},       {"de_AT", "de"},       {"de", "de"},
      {"ar_EG", "ar"}, {"ar", "ar"},    {"es_MX", "es"},       {"fr_CA", "fr"},       {"ru_RU.UTF-8", "ru"},
      {"EN", "en"},    {"fr-FR", "fr"}, {"zh_Hant_TW", ""},    {"pt_BR", ""},          {"pt", ""},
      {"it", ""},      {"he", ""},      {"iw", ""},            {"", ""},
  };
  for (const auto& [locale, expected] : cases) {
    SCOPED_TRACE(locale);
    EXPECT_EQ(AppLocalizations::delegate.isSupported(locale), !expected.empty());
    // An unsupported locale makes the calls below throw, which UnsupportedLocaleRaisesTheLoadError
    // covers. For the supported ones, the three ways to a catalogue must agree.
    if (expected.empty()) continue;
    EXPECT_EQ(lookupAppLocalizations(locale)->localeName(), expected);
    EXPECT_EQ(AppLocalizations::delegate.load(locale)->localeName(), expected);
    EXPECT_EQ(AppLocalizations::forLocale(locale).localeName(), expected);
  }
}

// The language is read without ICU for the names met at start; every name,
// read either way, gives the language ICU's canonical form has.
TEST(L10nLookup, LanguageCodeIsIcusCanonicalLanguage) {
  // Irregular names: empty or very short ones, three-letter codes, mixed case, doubled or trailing
  // separators, keywords, and names that merely begin like a supported language, such as "enx" or
  // "english".
  std::vector<std::string> names = {
      "", "C", "POSIX", "C.UTF-8", "c", "e", "x", "123", "_US", "@euro", ".UTF-8", "und", "root", "english",
      "iw", "in", "ji", "jw", "mo", "tl", "sh", "sh_BA", "no", "no_NO_NY", "i-klingon", "art_lojban", "sgn_DE",
      "eng", "ger", "deu", "fra", "fre", "spa", "rus", "ara", "ara_EG", "aar", "he", "pt_BR", "zh-Hant-TW",
      "EN", "En_us", "eN", "DE_de", "en_US:en", "de:en", "en_", "en-", "en__US", "en_US_", "en.", "en@",
      "en_US@calendar=buddhist", "ar-u-nu-latn", "en-x-private", "de-t-en", "en-GB-oed", "en_GB_OED",
      "es_ES@euro", "ar_EG.UTF-8@latn", "ru_RU.KOI8-R", "de.UTF-8", "fr.ISO8859-1", "en US", "en_US.UTF-8 ",
      "english_US", "enx", "enUS", "ar_EG_AAAAAAAAA", "de_CH_1996", "de-1901", "es-419", "es_419.UTF-8"};
  // Every supported language with the regions, scripts, variants, encodings
  // and modifiers a system names.
  for (const std::string language : {"ar", "de", "en", "es", "fr", "ru"}) {
    names.push_back(language);
    // Both separators are combined with each tail, and each result is added bare and with six
    // endings. For "de", "_" and "AT" that gives "de_AT", "de_AT.UTF-8", "de_AT@euro" and so on.
    for (const std::string sep : {"_", "-"}) {
      for (const std::string tail :
           {"US", "GB", "DE", "AT", "CH", "EG", "SA", "MA", "RU", "UA", "CA", "FR", "BE", "MX", "419", "001", "DD",
            "SU", "YU", "ZZ", "AA", "QO", "XK", "Latn", "Cyrl", "Arab", "Hant", "POSIX", "1996", "1901", "OED",
            "VALENCIA", "POLYTON", "BOONT", "SCOUSE", "HEPLOC", "ALALC97", "us", "latn", "Latn_RS", "Arab_EG",
            "US_POSIX", "DE_PREEURO", "ES_TRADITIONAL", "AAA", "ABCDEFGH", "US_SAAHO"}) {
        names.push_back(language + sep + tail);
        for (const std::string end : {".UTF-8", ".utf8", ".ISO-8859-1", "@euro", "@latin", ".UTF-8@euro"})
          names.push_back(language + sep + tail + end);
      }
    }
    // Endings that follow the language directly, with no region between, including a lone "@" with
    // nothing after it.
    for (const std::string end : {".UTF-8", "@euro", ".UTF-8@cyrillic", "@"}) names.push_back(language + end);
  }
  for (const auto& name : names) {
    SCOPED_TRACE("\"" + name + "\"");
    // ICU computes the expected value while the test runs, so a new name can be added above
    // without working out its result by hand.
    EXPECT_EQ(l10nLanguageCode(name), icu::Locale::createCanonical(name.c_str()).getLanguage());
  }
}

TEST(L10nLookup, UnsupportedLocaleRaisesTheLoadError) {
  for (const std::string locale : {"pt_BR", "it", "iw", "he"}) {
    SCOPED_TRACE(locale);
    // A try block instead of EXPECT_THROW, because the text of the exception is examined as well.
    try {
      lookupAppLocalizations(locale);
      // FAIL() returns from the whole test, so the remaining locales are not tried after a lookup
      // that did not throw.
      FAIL() << "lookup succeeded";
    } catch (const UnsupportedLocaleError& e) {
      const std::string what = e.what();
      // rfind with position 0 can match only at the very start, which makes this a prefix test.
      EXPECT_EQ(what.rfind("AppLocalizations.delegate failed to load unsupported locale \"", 0), 0u) << what;
      EXPECT_NE(what.find("\". "), std::string::npos) << what;
    }
    EXPECT_THROW(AppLocalizations::delegate.load(locale), UnsupportedLocaleError);
    EXPECT_THROW(AppLocalizations::forLocale(locale), UnsupportedLocaleError);
  }
  // The loop above already requires the exception for this locale. Here the point is that the
  // message quotes the full requested name, "pt_BR", and not just its language part.
  try {
    lookupAppLocalizations("pt_BR");
  } catch (const UnsupportedLocaleError& e) {
    EXPECT_NE(std::string(e.what()).find("\"pt_BR\""), std::string::npos) << e.what();
  }
}

TEST(L10nLookup, EveryLoadGivesAFreshEqualCatalogueAndNeverReloads) {
  auto first = AppLocalizations::delegate.load("fr");
  auto second = AppLocalizations::delegate.load("fr_FR");
  // Two loads must give two objects, even though "fr" and "fr_FR" lead to the same language; the
  // next check compares their settings by value.
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->settings(), second->settings());
  // The cast gives null unless the object really is the French class, which a check of the locale
  // name alone would not show.
  EXPECT_NE(dynamic_cast<AppLocalizationsFr*>(first.get()), nullptr);
  AppLocalizationsDelegate other;
  // The answer must be false both for a different delegate object and for the same one.
  EXPECT_FALSE(AppLocalizations::delegate.shouldReload(other));
  EXPECT_FALSE(AppLocalizations::delegate.shouldReload(AppLocalizations::delegate));
}

TEST(L10nLookup, SupportedLocalesInLookupOrder) {
  EXPECT_EQ(AppLocalizations::supportedLocales(), kLanguages);
  for (const auto& language : kLanguages) EXPECT_EQ(catalogue(language).localeName(), language);
}

// ---------------------------------------------------------------------------
// Catalogue contents

TEST(L10nCatalogue, EveryKeyHasATextInEveryLanguage) {
  const auto keys = l10nCatalogueKeys();
  const auto parameterised = std::count_if(keys.begin(), keys.end(), [](const L10nKey& k) { return !k.params.empty(); });
  // 45 keys with parameters and 571 without make 616 in total. Adding or removing a key means
  // changing the matching number here.
  EXPECT_EQ(parameterised, 45);
  EXPECT_EQ(keys.size() - static_cast<std::size_t>(parameterised), 571u);
  for (const auto& language : kLanguages) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // Because templateOf fills text parameters with their slots, a message that consists of
      // nothing but an argument still counts as present.
      EXPECT_FALSE(templateOf(catalogue(language), i).empty()) << language << " " << keys[i].name;
    }
  }
}

TEST(L10nCatalogue, EnglishTextsAreTheProductTexts) {
  // Gathers the keys found in either expectation table, so that a key added to the catalogue
  // without an expected text fails at the end of the test.
  std::set<std::string> covered;
  for (const auto& expected : kExpectedEnglish) {
    const auto index = indexOf(expected.key);
    // Must be an ASSERT, since the lines below dereference the index.
    ASSERT_TRUE(index) << expected.key;
    EXPECT_FALSE(isParameterised(*index)) << expected.key;
    EXPECT_EQ(templateOf(catalogue("en"), *index), expected.text) << expected.key;
    covered.insert(expected.key);
  }
  // Keys with arguments only count as covered here; the next test compares their texts.
  for (const auto& expected : kExpectedTemplates) covered.insert(expected.key);
  for (const auto& key : l10nCatalogueKeys()) {
    EXPECT_TRUE(covered.count(std::string(key.name))) << key.name << " has no expected English text";
  }
  // Accessors carry the key's own name.
  EXPECT_EQ(catalogue("en").appTitle(), "NelvoVPN");
  EXPECT_EQ(catalogue("en").errConnectionFailed(),
            "We couldn't reach the server. Check your internet connection and try again.");
  // The accessor takes its arguments in the order of the key's parameters, so 2 is the number used
  // and 5 the limit.
  EXPECT_EQ(catalogue("en").vpnProfilesSlots(2, 5), "2 of 5 devices used");
}

// Each entry names its own language, and the comparison is on the text with its slots, so a
// renamed, lost or moved placeholder shows up as a difference.
TEST(L10nCatalogue, TemplatesOfMessagesWithArgumentsInAllLanguages) {
  for (const auto& expected : kExpectedTemplates) {
    const auto index = indexOf(expected.key);
    ASSERT_TRUE(index) << expected.key;
    EXPECT_EQ(templateOf(catalogue(expected.language), *index), expected.text)
        << expected.key << " in " << expected.language;
  }
}

TEST(L10nCatalogue, TextsGivenForOtherLanguages) {
  for (const auto& fixed : kFixedTexts) {
    // textOf also handles messages with parameters, so an entry may hold a plain text or one with
    // {name} slots.
    EXPECT_EQ(textOf(fixed.language, fixed.key), fixed.text) << fixed.key << " in " << fixed.language;
  }
  for (const auto& language : kLanguages) {
    SCOPED_TRACE(language);
    EXPECT_EQ(textOf(language, "appTitle"), "NelvoVPN");
    EXPECT_EQ(textOf(language, "openVpn"), "OpenVPN");
    EXPECT_EQ(textOf(language, "adguardDns"), "AdGuard DNS");
    EXPECT_EQ(textOf(language, "vpnPasswordProfileContext"), "{profileName} · {username}");
    // Keys that single views read, with exactly the texts of their twin.
    EXPECT_EQ(textOf(language, "settingsVersionLabel"), textOf(language, "versionLabelFormat"));
    EXPECT_EQ(textOf(language, "nelvoOnboardingAnalyticsSwitchTitle"), textOf(language, "settingsAnalyticsTelemetry"));
    EXPECT_EQ(textOf(language, "catalogRemovedGotIt"), textOf(language, "gotIt"));
    EXPECT_EQ(textOf(language, "referralsBalanceAvailableLabel"), textOf(language, "payoutsBalanceAvailable"));
    EXPECT_EQ(textOf(language, "payoutsRequestSectionTitle"), textOf(language, "referralsPayoutCtaReady"));
    // English is left out of this pair; its own login text is fixed below as "Login".
    if (language != "en") {
      EXPECT_EQ(textOf(language, "login"), textOf(language, "signIn"));
    }
    EXPECT_EQ(textOf(language, "vpnCredentialsPasswordTitle"), textOf(language, "vpnPassword"));
  }
  EXPECT_EQ(textOf("en", "login"), "Login");
  EXPECT_EQ(textOf("ru", "email"), "Email");
  // This equality is required for Arabic and Russian only.
  for (const std::string language : {"ar", "ru"}) EXPECT_EQ(textOf(language, "refresh"), textOf(language, "updateButton"));
}

// The shared VPN credentials and profile password flows speak every
// language: a German or Arabic user reads their whole sheet in it.
TEST(L10nCatalogue, CredentialFlowsAreTranslated) {
  // These keys must differ from English in each of the five other languages. Unlike
  // NoEnglishLeftBehind, this test has no list of exceptions. A misspelled key fails too, since
  // textOf reports it and returns the same empty text for both sides.
  const std::vector<std::string> keys = {
      "vpnCredentialsResetFailed",         "vpnProfilesPasswordAlreadyRevealed",
      "vpnProfilesPasswordRevealExpired",  "vpnCredentialsPasswordSettingsSubtitle",
      "vpnCredentialsPasswordTitle",       "vpnCredentialsChangeFailed",
      "vpnCredentialsChangePassword",      "vpnCredentialsChangeSuccess",
      "vpnCredentialsForgotFailed",        "vpnCredentialsForgotPassword",
      "vpnCredentialsForgotSent",          "vpnCredentialsPasswordHint",
      "vpnCredentialsUsernameMissing",     "vpnProfilesCreateSubtitle",
      "vpnProfilesPasswordMinLength",      "vpnProfilesPasswordNeverEmailedHint",
      "vpnProfilesPasswordOnceBody",       "vpnProfilesPasswordOptional",
      "vpnProfilesPasswordOptionalHint",   "vpnProfilesSetPassword",
      "vpnProfilesSetPasswordFailed",      "vpnProfilesSetPasswordHint",
      "vpnProfilesSetPasswordSuccess",     "vpnProfilesSetPasswordBody",
  };
  for (const auto& key : keys)
    for (const std::string language : {"ar", "de", "es", "fr", "ru"})
      EXPECT_NE(textOf(language, key), textOf("en", key)) << key << " in " << language;
}

// ---------------------------------------------------------------------------
// Messages with arguments

struct RenderCase {
  std::string language;
  std::string key;
  // In the order of the key's parameters. Integers must be given as std::int64_t and texts as
  // std::string, because l10nInvoke rejects an argument of the wrong kind.
  std::vector<L10nArgument> args;
  std::string expected;
};

TEST(L10nMessages, RenderCases) {
  // The cases cover word order ("Copié ABC" but "ABC kopiert"), an empty argument that leaves the
  // trailing space of "Minimum payout: ", negative numbers, and large numbers that stay ungrouped,
  // as 1234567 does in German.
  const std::vector<RenderCase> cases = {
      {"en", "vpnProfilesSlots", {std::int64_t{2}, std::int64_t{5}}, "2 of 5 devices used"},
      {"ru", "vpnProfilesSlots", {std::int64_t{2}, std::int64_t{5}}, "Использовано 2 из 5 устройств"},
      {"ar", "vpnProfilesSlots", {std::int64_t{2}, std::int64_t{5}}, "تم استخدام 2 من 5 أجهزة"},
      {"en", "referralsRateLimited", {std::int64_t{30}}, "Too many requests. Try again in 30 seconds."},
      {"de", "referralsRateLimited", {std::int64_t{30}}, "Zu viele Anfragen. Versuchen Sie es in 30 Sekunden erneut."},
      {"en", "supportReviewStar", {std::int64_t{4}, std::int64_t{5}}, "4 of 5"},
      {"en", "supportReviewStar", {std::int64_t{7}, std::int64_t{10}}, "7 of 10"},
      {"fr", "supportReviewStar", {std::int64_t{4}, std::int64_t{5}}, "4 sur 5"},
      {"en", "payoutsBalanceThreshold", {std::string()}, "Minimum payout: "},
      {"en", "availableServersBadge", {std::int64_t{-3}}, "-3 servers"},
      {"en", "cacheTotalFiles", {std::int64_t{1234567}}, "Total Files: 1234567"},
      {"de", "cacheTotalFiles", {std::int64_t{1234567}}, "Dateien gesamt: 1234567"},
      {"fr", "cacheAgeMinutes", {std::int64_t{1500}}, "Âge du cache : 1500 minutes"},
      {"ru", "cacheAgeMinutes", {std::int64_t{1500}}, "Возраст кэша: 1500 мин."},
      {"en", "savedLogTo", {std::string("OpenVPN"), std::string("/tmp/a.txt")}, "Saved OpenVPN log to:\n/tmp/a.txt"},
      {"de", "savedLogTo", {std::string("App"), std::string("/tmp/a.txt")}, "App-Protokoll gespeichert unter:\n/tmp/a.txt"},
      {"en", "logFileNotFoundAt", {std::string("/x/y.log")}, "Log file not found at:\n/x/y.log"},
      {"de", "catalogRemovedTitleNamed", {std::string("Paris")}, "Paris aus Ihrer Liste entfernt"},
      {"fr", "copiedLabel", {std::string("ABC")}, "Copié ABC"},
      {"de", "copiedLabel", {std::string("ABC")}, "ABC kopiert"},
      {"en", "referralsPayoutProgress", {std::string("12.00 EUR"), std::string("50.00 EUR")},
       "12.00 EUR available · minimum 50.00 EUR"},
      {"es", "referralsCodesUsage", {std::int64_t{3}, std::int64_t{5}}, "3 de 5 códigos"},
      {"en", "supportTicketClosedAt", {std::string("3 feb, 14:05")}, "Closed 3 feb, 14:05"},
      // A text argument is inserted as it is, braces included.
      {"en", "testDetails", {std::string("{details}")}, "Test details: {details}"},
      {"en", "kilobytesFormat", {std::string("1.5")}, "1.5 KB"},
      {"fr", "kilobytesFormat", {std::string("1,5")}, "1,5 Ko"},
  };
  for (const auto& c : cases) {
    const auto index = indexOf(c.key);
    ASSERT_TRUE(index) << c.key;
    EXPECT_EQ(l10nInvoke(catalogue(c.language), *index, c.args), c.expected) << c.key << " in " << c.language;
  }
  // Text is passed where an integer belongs, and even the digit string "2" must not be converted.
  // Dereferencing indexOf directly relies on the loop above having already found this key.
  EXPECT_THROW(l10nInvoke(catalogue("en"), *indexOf("vpnProfilesSlots"), {std::string("2"), std::int64_t{5}}),
               std::invalid_argument);
}

// Every message with arguments, in every language, filled with awkward
// values: large and negative integers (plain digits, no grouping), empty
// texts and texts with line breaks.
TEST(L10nMessages, EveryTemplateFillsItsArgumentsInEveryLanguage) {
  const std::vector<std::int64_t> integers = {0, 1234567, -42};
  const std::vector<std::string> texts = {"Zürich · 5", "", "a\nb"};
  for (const auto& expected : kExpectedTemplates) {
    const auto index = indexOf(expected.key);
    ASSERT_TRUE(index);
    const auto params = l10nCatalogueKeys()[*index].params;
    // Each round shifts the values by one. The first integer parameter in position 0 gets 0,
    // 1234567 and -42 in turn, while one in position 1 gets 1234567, -42 and 0. Both lists hold
    // three values, so three rounds bring each value to each parameter.
    for (std::size_t round = 0; round < integers.size(); ++round) {
      std::vector<L10nArgument> args;
      // The expected result starts as the template and has its slots filled one at a time, next to
      // the matching argument.
      std::string want = expected.text;
      for (std::size_t p = 0; p < params.size(); ++p) {
        std::string value;
        if (params[p].isInteger) {
          args.emplace_back(integers[(round + p) % integers.size()]);
          value = std::to_string(integers[(round + p) % integers.size()]);
        } else {
          value = texts[(round + p) % texts.size()];
          args.emplace_back(value);
        }
        const std::string slot = "{" + std::string(params[p].name) + "}";
        // The template must contain a slot for each parameter of its key, since replace throws
        // std::out_of_range when find returns npos. The test values contain no braces, so a value
        // already inserted cannot be taken for a later slot.
        want.replace(want.find(slot), slot.size(), value);
      }
      EXPECT_EQ(l10nInvoke(catalogue(expected.language), *index, args), want)
          << expected.key << " in " << expected.language;
    }
  }
}

// ---------------------------------------------------------------------------
// Translations keep the shape of the English text

TEST(L10nTranslations, KeepPlaceholdersLineBreaksAndBullets) {
  const auto keys = l10nCatalogueKeys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string english = templateOf(catalogue("en"), i);
    for (const auto& language : kOtherLanguages) {
      const std::string text = templateOf(catalogue(language), i);
      SCOPED_TRACE(std::string(keys[i].name) + " in " + language);
      // A translation may move placeholders around, but may not drop, repeat or rename one.
      EXPECT_EQ(placeholders(text), placeholders(english));
      EXPECT_EQ(count(text, "\n"), count(english, "\n"));
      EXPECT_EQ(count(text, "•"), count(english, "•"));
      // Every bullet starts a line, as in English.
      EXPECT_EQ(count(text, "\n•"), count(english, "\n•"));
      // A bullet at the very start has no line break before it, so the count above misses it: "•
      // a\n• b" has two bullets but only one "\n•". The start is therefore compared separately.
      EXPECT_EQ(text.rfind("•", 0) == 0, english.rfind("•", 0) == 0);
    }
  }
}

// A text equal to its English one is a forgotten translation unless it is
// one of the texts that stay the same (tests/fakes/catalogue_shared_words.h):
// names, symbols and words the language shares with English.
TEST(L10nTranslations, NoEnglishLeftBehind) {
  const auto keys = l10nCatalogueKeys();
  for (const auto& language : kOtherLanguages) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::string key(keys[i].name);
      if (templateOf(catalogue(language), i) != templateOf(catalogue("en"), i)) continue;
      // A key is excused if it is listed for all languages or for this one. The check works in one
      // direction only: a listed key whose text differs from English was already skipped above.
      const bool stays = nelvo::testing::keysSameEverywhere().count(key) || nelvo::testing::keysSameAsEnglish(language).count(key);
      EXPECT_TRUE(stays) << key << " in " << language << " is still the English text";
    }
  }
}

}  // namespace
}  // namespace nelvo
