/*
 * Passes text and locale names to a separately opened library through a table of function
 * pointers. The public functions get the table from unicodeCalls, which fills it on the first
 * call, and the library writes its answer into a string owned on this side. Each of them tests for
 * a null table first.
 */
#include "platform/io/unicode_text.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>

#include "platform/io/file_util.h"
#include "platform/io/system_library.h"

namespace nelvo::platform::unicode_text {

namespace {

constexpr const char* kUnicodeModule = "libnelvounicode.so";

struct UnicodeCalls {
  void (*canonicalLocale)(const char*, std::string*, std::string*) = nullptr;
  void (*changeCase)(const char*, std::size_t, const char*, int, std::string*) = nullptr;
  void (*toUtf16)(const char*, std::size_t, std::u16string*) = nullptr;
  void (*toUtf8)(const char16_t*, std::size_t, std::string*) = nullptr;
};

// The library sits beside the one that holds this code (bin/lib/ of the
// program tree); programs that link this code statically link the library
// itself, and the loader then finds it already loaded by its name.
std::string unicodeModulePath() {
  // dladdr gives the file this function was loaded from: /opt/app/lib/libx.so makes
  // /opt/app/lib/libnelvounicode.so the first candidate.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&unicodeModulePath), &info) != 0 && info.dli_fname && *info.dli_fname) {
    const std::string beside = parentDirOf(info.dli_fname) + "/" + kUnicodeModule;
    if (::access(beside.c_str(), R_OK) == 0) return beside;
  }
  return kUnicodeModule;
}

const UnicodeCalls* unicodeCalls() {
  // The static keeps a null result too, so a failed load is not tried again. The temporary path
  // string lives until load returns.
  static const UnicodeCalls* calls = system_library::load<UnicodeCalls>(
      unicodeModulePath().c_str(), "Locale names and case changes fall back to plain text",
      [](void* library, UnicodeCalls& c) {
        using system_library::bind;
        // One missing name makes the whole table null, so callers test the table and not each
        // pointer.
        return bind(library, "nelvo_unicode_canonical_locale", c.canonicalLocale) &&
               bind(library, "nelvo_unicode_change_case", c.changeCase) &&
               bind(library, "nelvo_unicode_to_utf16", c.toUtf16) && bind(library, "nelvo_unicode_to_utf8", c.toUtf8);
      });
  return calls;
}

std::string changeCase(std::string_view text, std::string_view locale, bool upper) {
  const UnicodeCalls* calls = unicodeCalls();
  if (!calls) return std::string(text);
  std::string out;
  // The text goes with its length because a string_view need not end in a zero byte. The locale
  // has no length parameter, so it is copied into a terminated string.
  calls->changeCase(text.data(), text.size(), std::string(locale).c_str(), upper ? 1 : 0, &out);
  return out;
}

}  // namespace

CanonicalLocale canonicalLocale(std::string_view locale) {
  CanonicalLocale out;
  if (const UnicodeCalls* calls = unicodeCalls()) calls->canonicalLocale(std::string(locale).c_str(), &out.name, &out.language);
  return out;
}

std::string toUpper(std::string_view text, std::string_view locale) { return changeCase(text, locale, true); }

std::string toLower(std::string_view text, std::string_view locale) { return changeCase(text, locale, false); }

std::u16string toUtf16(std::string_view text) {
  std::u16string out;
  if (const UnicodeCalls* calls = unicodeCalls()) calls->toUtf16(text.data(), text.size(), &out);
  return out;
}

std::string toUtf8(std::u16string_view text) {
  std::string out;
  if (const UnicodeCalls* calls = unicodeCalls()) calls->toUtf8(text.data(), text.size(), &out);
  return out;
}

}  // namespace nelvo::platform::unicode_text
