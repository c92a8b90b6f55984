/*
 * Decides which supported language the application uses and tells listeners when it changes. The
 * constructor starts from the system's languages; initialization then reads the cache, where a
 * supported manual choice wins over the system. changeLanguage() applies a new choice in memory
 * first, then stores it and notifies. Work that resumes after a wait checks an alive token before
 * touching the provider, since it may have been destroyed meanwhile.
 */
#include "core/providers/locale_provider.h"

#include <glib.h>

#include <algorithm>

#include "core/services/favorites/app_cache_service.h"
#include "core/services/cache/app_cache_user_prefs.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations_delegate.h"
#include "platform/async/attempt.h"
#include "platform/async/clock.h"

namespace nelvo {

namespace {

constexpr const char* kLocaleProviderCategory = "LocaleProvider";
constexpr const char* kFallback = "en";

const std::vector<LanguageOption>& supported() {
  static const auto* languages = new std::vector<LanguageOption>{
      {"en", "English"},
      {"es", "Espa\u00f1ol"},
      {"fr", "Fran\u00e7ais"},
      {"de", "Deutsch"},
      {"ar", "\u0627\u0644\u0639\u0631\u0628\u064a\u0629"},
      {"ru", "\u0420\u0443\u0441\u0441\u043a\u0438\u0439"},
  };
  return *languages;
}

// "C" and "POSIX" (with or without an encoding or modifier) name no language.
bool namesNoLanguage(const std::string& name) {
  // Cuts at the first dot or at sign: "C.UTF-8" becomes "C" and names no language, while
  // "de_DE.UTF-8" becomes "de_DE" and does.
  const std::string base = name.substr(0, name.find_first_of(".@"));
  return base.empty() || base == "C" || base == "POSIX";
}

// The canonical language of one locale name, or empty when ICU reads none.
std::string canonicalLanguage(const std::string& name) {
  if (namesNoLanguage(name)) return {};
  try {
    return l10nLanguageCode(name);
  } catch (...) {
    return {};
  }
}

struct Stored {
  bool manual = false;
  std::string language;
};

platform::Task<Stored> readStoredChoice() {
  AppCacheUserPrefs prefs(LocaleProvider::dependencies().appCache());
  // Must come before the flag is read, so that the read below sees the migrated value.
  co_await prefs.migrateLanguageManualFlagIfNeeded();
  Stored stored;
  Result<bool> flag = co_await prefs.isLanguageManuallySelected();
  // A failed read or an absent flag counts as no manual choice, and the stored language is then
  // not read at all.
  stored.manual = flag.isSuccess() && flag.data().value_or(false);
  if (!stored.manual) co_return stored;
  Result<std::string> language = co_await prefs.getUserLanguage();
  if (language.isSuccess() && language.data()) stored.language = *language.data();
  co_return stored;
}

platform::Task<void> storeChoice(std::string code) {
  AppCacheUserPrefs prefs(LocaleProvider::dependencies().appCache());
  Result<void> stored = co_await prefs.setUserLanguage(code);
  (void)stored;  // a failed write keeps the language for this run only
}

}  // namespace

LocaleProvider::LocaleProvider() : locale_(resolveSystemLocale()) {}

// Expires the tokens before the members are destroyed, so waiting coroutines and queued
// notifications drop out.
LocaleProvider::~LocaleProvider() { alive_.reset(); }

std::vector<std::string> LocaleProvider::glibLanguageNames() {
  std::vector<std::string> names;
  // GLib owns this null-terminated list, ordered by preference, so the names are copied.
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) names.emplace_back(*name);
  return names;
}

std::vector<LanguageOption> LocaleProvider::getSupportedLanguages() { return supported(); }

std::string LocaleProvider::getLanguageDisplayName(const std::string& code) {
  for (const auto& language : supported())
    if (language.code == code) return language.name;
  // An unknown code is shown in capitals, "pt" as "PT".
  return text::upper(code);
}

bool LocaleProvider::isSupportedLanguageCode(const std::string& code) {
  return std::any_of(supported().begin(), supported().end(), [&](const LanguageOption& l) { return l.code == code; });
}

std::string LocaleProvider::firstSupportedLocale(const std::vector<std::string>& locales) {
  for (const auto& name : locales) {
    const std::string code = canonicalLanguage(name);
    // The order of the list decides: with "pt_BR" before "fr_CA", Portuguese is not supported and
    // French is chosen. An unreadable name gives an empty code, which matches nothing.
    if (isSupportedLanguageCode(code)) return code;
  }
  return kFallback;
}

std::string LocaleProvider::resolveSystemLocale() {
  std::vector<std::string> names;
  try {
    const auto& source = dependencies().systemLanguages;
    names = source ? source() : glibLanguageNames();
  } catch (...) {
    // A source that throws leaves an empty list, which resolves to the fallback "en".
    names.clear();
  }
  return firstSupportedLocale(names);
}

platform::Task<void> LocaleProvider::ensureInitialized() {
  if (initialized_) co_return;
  co_await initialize();
}

platform::Task<void> LocaleProvider::initialize() {
  if (initialized_) co_return;
  co_await settle(this, alive_.token());
}

platform::Task<void> LocaleProvider::settle(LocaleProvider* self, platform::AliveToken alive) {
  const std::string previousLocale = self->locale_;
  const bool previousManual = self->manuallySelected_;
  auto read = co_await platform::attempt(readStoredChoice());
  // Nothing may use self after the wait until this check has passed.
  if (alive.expired()) co_return;
  if (!read) {
    AppLogger::error("LocaleProvider initialization failed", kLocaleProviderCategory, errorDetails(read.error()));
    // A failed read selects English, not the system language, and still counts as initialized, so
    // later calls do not read again.
    self->locale_ = kFallback;
    self->announce(previousLocale, previousManual);
    self->initialized_ = true;
    co_return;
  }
  const Stored& stored = read.value();
  self->manuallySelected_ = stored.manual;
  // A manual choice without a supported language falls back to the system's, yet the manual flag
  // stays set.
  if (stored.manual && !stored.language.empty() && isSupportedLanguageCode(stored.language))
    self->locale_ = stored.language;
  else
    self->locale_ = resolveSystemLocale();
  self->announce(previousLocale, previousManual);
  self->initialized_ = true;
}

void LocaleProvider::announce(const std::string& previousLocale, bool previousManual) {
  // Listeners hear nothing when initialization ends where it began.
  if (locale_ == previousLocale && manuallySelected_ == previousManual) return;
  // The call is deferred, so the guard drops it if the provider is gone by then.
  auto notify = platform::guard(alive_.token(), [this] { notifyListeners(); });
  if (afterFrame_) afterFrame_(std::move(notify));
  else platform::post(std::move(notify));
}

platform::Task<void> LocaleProvider::changeLanguage(std::string code) {
  if (!isSupportedLanguageCode(code)) co_return;
  // Set before the write, so the new language holds for this run even if storing it fails.
  locale_ = code;
  manuallySelected_ = true;
  platform::AliveToken alive = alive_.token();
  auto stored = co_await platform::attempt(storeChoice(code));
  if (!stored) AppLogger::error("Failed to change language", kLocaleProviderCategory, errorDetails(stored.error()));
  if (alive.expired()) co_return;
  // Notifies directly, and also when the chosen code was already in use.
  notifyListeners();
}

}  // namespace nelvo
