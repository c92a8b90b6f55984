/*
 * Formats one fixed moment with L10nDateFormat and compares the results across locales and time
 * zones. Locale and zone are passed in explicitly, so the expected texts can be written down in
 * full.
 */
#include <gtest/gtest.h>

#include <string>

#include "l10n/l10n_date_format.h"

namespace nelvo {
namespace {

// 2024-02-03 14:05:09 UTC
constexpr std::int64_t kMoment = 1706969109000;

TEST(L10nDateFormat, TicketTimeIsDayMonthTimeInLowerCase) {
  EXPECT_EQ(L10nDateFormat::ticketTime(kMoment, "en", "UTC"), "3 feb, 14:05");
  for (const std::string locale : {"de", "fr", "es", "ru"}) {
    const std::string text = L10nDateFormat::ticketTime(kMoment, locale, "UTC");
    SCOPED_TRACE(locale + ": " + text);
    // The text must begin with the day, without a leading zero.
    EXPECT_EQ(text.rfind("3 ", 0), 0u);
    EXPECT_NE(text.find("14:05"), std::string::npos);
    EXPECT_EQ(text.find("Feb"), std::string::npos);
  }
  // The month name follows the UI locale.
  EXPECT_NE(L10nDateFormat::ticketTime(kMoment, "ru", "UTC").find("фев"), std::string::npos);
  // The zone moves the wall-clock time.
  EXPECT_EQ(L10nDateFormat::ticketTime(kMoment, "en", "Europe/Berlin"), "3 feb, 15:05");
}

TEST(L10nDateFormat, LocaleDatesAndFileStamp) {
  EXPECT_EQ(L10nDateFormat::shortDate(kMoment, "en", "UTC"), "Feb 3, 2024");
  EXPECT_EQ(L10nDateFormat::shortDate(kMoment, "de", "UTC"), "3. Feb. 2024");
  // A pattern given by the caller keeps the month as "Feb", while ticketTime lowers it to "feb".
  EXPECT_EQ(L10nDateFormat::pattern(kMoment, "d MMM, HH:mm", "en_GB", "UTC"), "3 Feb, 14:05");
  // Only this part is fixed; what follows the minutes in the twelve-hour form is left open.
  EXPECT_NE(L10nDateFormat::dateAndTime(kMoment, "en", "UTC").find("Feb 3, 2024 2:05"), std::string::npos);
  EXPECT_NE(L10nDateFormat::dateAndTime(kMoment, "de", "UTC").find("14:05"), std::string::npos);
  EXPECT_EQ(L10nDateFormat::fileStamp(kMoment, "UTC"), "20240203_140509");
}

}  // namespace
}  // namespace nelvo
