#include "l10n/l10n_date_format.h"

#include <unicode/locid.h>
#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/unistr.h>
#include <unicode/uvernum.h>

#include <memory>

#include "platform/io/system_library.h"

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

icu::Locale uiLocale(std::string_view locale) {
  return icu::Locale::createCanonical(std::string(locale).c_str());
}

icu::UnicodeString ustr(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Runs one of ICU's calls that write a text into a buffer: once with room for
// a usual text, again with the room it asked for when that was too little.
template <typename Call>
icu::UnicodeString icuWrittenText(Call call) {
  icu::UnicodeString out;
  int32_t capacity = 64;
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UChar* buffer = out.getBuffer(capacity);
    if (!buffer) return {};
    const int32_t length = call(buffer, capacity, status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.releaseBuffer(0);
      capacity = length + 1;
      continue;
    }
    out.releaseBuffer(U_FAILURE(status) ? 0 : length);
    return U_FAILURE(status) ? icu::UnicodeString() : out;
  }
  return {};
}

// Formats with an ICU pattern; an empty text when ICU refuses the pattern or
// locale (a date is never worth failing a screen).
icu::UnicodeString formatWith(std::int64_t epochMs, const icu::UnicodeString& pattern, const icu::Locale& locale,
                              std::string_view timeZone) {
  const DateFormatCalls* calls = dateFormatCalls();
  if (!calls) return {};
  const icu::UnicodeString zone = timeZone.empty() ? icu::UnicodeString() : ustr(timeZone);
  UErrorCode status = U_ZERO_ERROR;
  UDateFormat* format = calls->open(UDAT_PATTERN, UDAT_PATTERN, locale.getName(),
                                  timeZone.empty() ? nullptr : zone.getBuffer(), timeZone.empty() ? 0 : zone.length(),
                                  pattern.getBuffer(), pattern.length(), &status);
  if (U_FAILURE(status) || !format) {
    if (format) calls->close(format);
    return {};
  }
  icu::UnicodeString out = icuWrittenText([&](UChar* buffer, int32_t capacity, UErrorCode& s) {
    return calls->format(format, static_cast<UDate>(epochMs), buffer, capacity, nullptr, &s);
  });
  calls->close(format);
  return out;
}

icu::UnicodeString bestPattern(std::string_view skeleton, const icu::Locale& locale) {
  const DateFormatCalls* calls = dateFormatCalls();
  if (!calls) return ustr(skeleton);
  UErrorCode status = U_ZERO_ERROR;
  UDateTimePatternGenerator* generator = calls->generatorOpen(locale.getName(), &status);
  if (U_FAILURE(status) || !generator) {
    if (generator) calls->generatorClose(generator);
    return ustr(skeleton);
  }
  const icu::UnicodeString wanted = ustr(skeleton);
  icu::UnicodeString pattern = icuWrittenText([&](UChar* buffer, int32_t capacity, UErrorCode& s) {
    return calls->bestPattern(generator, wanted.getBuffer(), wanted.length(), buffer, capacity, &s);
  });
  calls->generatorClose(generator);
  if (pattern.isEmpty()) return ustr(skeleton);
  return pattern;
}

}  // namespace

std::string L10nDateFormat::pattern(std::int64_t epochMs, std::string_view pattern, std::string_view locale,
                                    std::string_view timeZone) {
  return utf8(formatWith(epochMs, ustr(pattern), uiLocale(locale), timeZone));
}

std::string L10nDateFormat::skeleton(std::int64_t epochMs, std::string_view skeleton, std::string_view locale,
                                     std::string_view timeZone) {
  const icu::Locale loc = uiLocale(locale);
  return utf8(formatWith(epochMs, bestPattern(skeleton, loc), loc, timeZone));
}

std::string L10nDateFormat::ticketTime(std::int64_t epochMs, std::string_view locale, std::string_view timeZone) {
  const icu::Locale loc = uiLocale(locale);
  icu::UnicodeString text = formatWith(epochMs, ustr("d MMM, HH:mm"), loc, timeZone);
  return utf8(text.toLower(loc));
}

std::string L10nDateFormat::shortDate(std::int64_t epochMs, std::string_view locale, std::string_view timeZone) {
  return skeleton(epochMs, "yMMMd", locale, timeZone);
}

std::string L10nDateFormat::dateAndTime(std::int64_t epochMs, std::string_view locale, std::string_view timeZone) {
  return skeleton(epochMs, "yMMMd", locale, timeZone) + " " + skeleton(epochMs, "jm", locale, timeZone);
}

std::string L10nDateFormat::fileStamp(std::int64_t epochMs, std::string_view timeZone) {
  return utf8(formatWith(epochMs, ustr("yyyyMMdd_HHmmss"), icu::Locale("en_US_POSIX"), timeZone));
}

}  // namespace nelvo
