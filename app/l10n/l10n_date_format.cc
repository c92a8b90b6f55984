#include "l10n/l10n_date_format.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace nelvo {

namespace {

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

// Formats with an ICU pattern; an empty text when ICU refuses the pattern or
// locale (a date is never worth failing a screen).
icu::UnicodeString formatWith(std::int64_t epochMs, const icu::UnicodeString& pattern, const icu::Locale& locale,
                              std::string_view timeZone) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(pattern, locale, status);
  if (U_FAILURE(status)) return {};
  if (!timeZone.empty()) {
    format.adoptTimeZone(icu::TimeZone::createTimeZone(ustr(timeZone)));
  }
  icu::UnicodeString out;
  format.format(static_cast<UDate>(epochMs), out);
  return out;
}

icu::UnicodeString bestPattern(std::string_view skeleton, const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status) || !generator) return ustr(skeleton);
  icu::UnicodeString pattern = generator->getBestPattern(ustr(skeleton), status);
  if (U_FAILURE(status)) return ustr(skeleton);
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
