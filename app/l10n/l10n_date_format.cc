#include "l10n/l10n_date_format.h"

#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/uvernum.h>

#include <memory>
#include <string>

#include "platform/io/system_library.h"
#include "platform/io/unicode_text.h"

namespace nelvo {

namespace {

// The entry points of ICU's C calls carry the library's version
// ("udat_open_72"); the headers' renaming macros give the name to look up.
#define NELVO_ICU_CALL_NAME_TEXT(name) #name
#define NELVO_ICU_CALL_NAME(name) NELVO_ICU_CALL_NAME_TEXT(name)

// ICU's date formatting library, loaded on the first date a screen shows
// rather than with the program: no screen of the start shows a date, and the
// library costs about a megabyte resident once loaded.
struct DateFormatCalls {
  decltype(&udat_open) open = nullptr;
  decltype(&udat_format) format = nullptr;
  decltype(&udat_close) close = nullptr;
  decltype(&udatpg_open) generatorOpen = nullptr;
  decltype(&udatpg_getBestPattern) bestPattern = nullptr;
  decltype(&udatpg_close) generatorClose = nullptr;
};

// Loaded once; the library stays for the life of the process. Null when it
// cannot be loaded: dates then read as empty, as a refused pattern does.
const DateFormatCalls* dateFormatCalls() {
  static const DateFormatCalls* calls = platform::system_library::load<DateFormatCalls>(
      "libicui18n.so." U_ICU_VERSION_SHORT, "Dates cannot be formatted", [](void* library, DateFormatCalls& c) {
        using platform::system_library::bind;
        return bind(library, NELVO_ICU_CALL_NAME(udat_open), c.open) &&
               bind(library, NELVO_ICU_CALL_NAME(udat_format), c.format) &&
               bind(library, NELVO_ICU_CALL_NAME(udat_close), c.close) &&
               bind(library, NELVO_ICU_CALL_NAME(udatpg_open), c.generatorOpen) &&
               bind(library, NELVO_ICU_CALL_NAME(udatpg_getBestPattern), c.bestPattern) &&
               bind(library, NELVO_ICU_CALL_NAME(udatpg_close), c.generatorClose);
      });
  return calls;
}

#undef NELVO_ICU_CALL_NAME
#undef NELVO_ICU_CALL_NAME_TEXT

// ICU's canonical name of the locale whose rules a date follows.
std::string uiLocale(std::string_view locale) { return platform::unicode_text::canonicalLocale(locale).name; }

std::u16string ustr(std::string_view s) { return platform::unicode_text::toUtf16(s); }

std::string utf8(const std::u16string& s) { return platform::unicode_text::toUtf8(s); }

// Runs one of ICU's calls that write a text into a buffer: once with room for
// a usual text, again with the room it asked for when that was too little.
template <typename Call>
std::u16string icuWrittenText(Call call) {
  std::u16string out;
  int32_t capacity = 64;
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(capacity), u'\0');
    const int32_t length = call(out.data(), capacity, status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      capacity = length + 1;
      continue;
    }
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return {};
}

// Formats with an ICU pattern; an empty text when ICU refuses the pattern or
// locale (a date is never worth failing a screen).
std::u16string formatWith(std::int64_t epochMs, const std::u16string& pattern, const std::string& locale,
                          std::string_view timeZone) {
  const DateFormatCalls* calls = dateFormatCalls();
  if (!calls) return {};
  const std::u16string zone = timeZone.empty() ? std::u16string() : ustr(timeZone);
  UErrorCode status = U_ZERO_ERROR;
  UDateFormat* format = calls->open(UDAT_PATTERN, UDAT_PATTERN, locale.c_str(), timeZone.empty() ? nullptr : zone.data(),
                                    timeZone.empty() ? 0 : static_cast<int32_t>(zone.size()), pattern.data(),
                                    static_cast<int32_t>(pattern.size()), &status);
  if (U_FAILURE(status) || !format) {
    if (format) calls->close(format);
    return {};
  }
  std::u16string out = icuWrittenText([&](UChar* buffer, int32_t capacity, UErrorCode& s) {
    return calls->format(format, static_cast<UDate>(epochMs), buffer, capacity, nullptr, &s);
  });
  calls->close(format);
  return out;
}

std::u16string bestPattern(std::string_view skeleton, const std::string& locale) {
  const DateFormatCalls* calls = dateFormatCalls();
  if (!calls) return ustr(skeleton);
  UErrorCode status = U_ZERO_ERROR;
  UDateTimePatternGenerator* generator = calls->generatorOpen(locale.c_str(), &status);
  if (U_FAILURE(status) || !generator) {
    if (generator) calls->generatorClose(generator);
    return ustr(skeleton);
  }
  const std::u16string wanted = ustr(skeleton);
  std::u16string pattern = icuWrittenText([&](UChar* buffer, int32_t capacity, UErrorCode& s) {
    return calls->bestPattern(generator, wanted.data(), static_cast<int32_t>(wanted.size()), buffer, capacity, &s);
  });
  calls->generatorClose(generator);
  if (pattern.empty()) return ustr(skeleton);
  return pattern;
}

}  // namespace

std::string L10nDateFormat::pattern(std::int64_t epochMs, std::string_view pattern, std::string_view locale,
                                    std::string_view timeZone) {
  return utf8(formatWith(epochMs, ustr(pattern), uiLocale(locale), timeZone));
}

std::string L10nDateFormat::skeleton(std::int64_t epochMs, std::string_view skeleton, std::string_view locale,
                                     std::string_view timeZone) {
  const std::string loc = uiLocale(locale);
  return utf8(formatWith(epochMs, bestPattern(skeleton, loc), loc, timeZone));
}

std::string L10nDateFormat::ticketTime(std::int64_t epochMs, std::string_view locale, std::string_view timeZone) {
  const std::string loc = uiLocale(locale);
  return platform::unicode_text::toLower(utf8(formatWith(epochMs, ustr("d MMM, HH:mm"), loc, timeZone)), loc);
}

std::string L10nDateFormat::shortDate(std::int64_t epochMs, std::string_view locale, std::string_view timeZone) {
  return skeleton(epochMs, "yMMMd", locale, timeZone);
}

std::string L10nDateFormat::dateAndTime(std::int64_t epochMs, std::string_view locale, std::string_view timeZone) {
  return skeleton(epochMs, "yMMMd", locale, timeZone) + " " + skeleton(epochMs, "jm", locale, timeZone);
}

std::string L10nDateFormat::fileStamp(std::int64_t epochMs, std::string_view timeZone) {
  return utf8(formatWith(epochMs, ustr("yyyyMMdd_HHmmss"), "en_US_POSIX", timeZone));
}

}  // namespace nelvo
