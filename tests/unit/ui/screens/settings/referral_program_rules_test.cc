// The rules the referral programme's panels are drawn by: when the hero
// shows, how a benefit label splits into a figure and words, and the payout
// banner's progress, shortfall and headline.
#include <gtest/gtest.h>

#include <limits>

#include "l10n/app_localizations.h"
#include "ui/screens/settings/referral_program_panels.h"

namespace nelvo {
namespace {

using Rules = ReferralProgramRules;

// Presence counts for the text and window fields, value for the percentage. An attribution window
// of 0 shows the hero because the optional is filled, while a percentage of 0.0 does not. A
// discount text never shows it by itself.
TEST(ReferralProgramRules, TheHeroNeedsAPercentageARewardOrAnAttributionWindow) {
  struct Case {
    std::string what;
    ReferralProgram program;
    bool shown;
  } cases[] = {
      {"nothing", {}, false},
      {"a discount text alone", {std::string("Get a discount"), std::nullopt, std::nullopt, false, std::nullopt}, false},
      {"a zero percentage", {std::nullopt, std::nullopt, std::nullopt, false, 0.0}, false},
      {"a percentage without text", {std::nullopt, std::nullopt, std::nullopt, false, 10.0}, true},
      {"a reward", {std::nullopt, std::string("30% recurring"), std::nullopt, false, std::nullopt}, true},
      {"an attribution window", {std::nullopt, std::nullopt, 0, false, std::nullopt}, true},
  };
  // The cases are filled by position, so a new field in ReferralProgram that is not added at the
  // end shifts the values in the table above.
  for (const auto& c : cases) EXPECT_EQ(Rules::_shouldShowProgramHero(c.program), c.shown) << c.what;
}

// The figure loses the blanks before its sign ("15 %" gives "15%") but keeps its own decimal mark,
// comma or point. The words before and after it are joined by a single space.
TEST(ReferralProgramRules, ALabelSplitsIntoItsFirstPercentageAndTheWordsAround) {
  struct Case {
    std::string label;
    std::string headline;
    // Empty optional, not empty text, when no words remain: "30%" and "  2.5\t%  " both end so. A
    // label without a percentage goes whole into the headline and also leaves this unset.
    std::optional<std::string> rest;
  } cases[] = {
      {"Get 15 % off your first year", "15%", "Get off your first year"},
      {"10,5% recurring", "10,5%", "recurring"},
      {"30%", "30%", std::nullopt},
      {"  2.5\t%  ", "2.5%", std::nullopt},
      {"One free month", "One free month", std::nullopt},
      {"Save 5% now, 10% later", "5%", "Save now, 10% later"},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto parsed = Rules::_parseReferralLabel(c.label);
    EXPECT_EQ(parsed.headline, c.headline);
    EXPECT_EQ(parsed.rest, c.rest);
  }
}

// A given percentage is cut to the range 0 to 1, so 140 reads as 1.0 and -5 as 0.0. Without one,
// progress is the balance over the threshold: 3000 / 5000 = 0.6. A zero or missing threshold gives
// 0.0 instead of a division.
TEST(ReferralProgramRules, ThePayoutBannerMeasuresProgressAndShortfall) {
  const AppLocalizations& l = AppLocalizations::forLocale("en");
  struct Case {
    std::string what;
    ReferralPayout payout;
    double progress;
    // The shortfall is worked out in hundredths: 5000 - 3000 = 2000 becomes "20.00 USD". At the
    // threshold nothing is short, so the wording changes to the available one, and a missing
    // amount label leaves a gap in the sentence.
    std::string headline;
  } cases[] = {
      {"above a hundred per cent", {false, 140, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, 1.0,
       " available · minimum "},
      {"below zero per cent", {false, -5, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, 0.0,
       " available · minimum "},
      {"3000 of 5000", {false, std::nullopt, 3000, 5000, std::string("30.00 USD"), std::string("50.00 USD")}, 0.6,
       "20.00 USD more to minimum payout"},
      {"one cent short", {false, std::nullopt, 4999, 5000, std::string("49.99 USD"), std::string("50.00 USD")}, 0.9998,
       "0.01 USD more to minimum payout"},
      {"at the threshold", {false, std::nullopt, 5000, 5000, std::string("50.00 USD"), std::string("50.00 USD")}, 1.0,
       "50.00 USD available · minimum 50.00 USD"},
      {"no threshold", {false, std::nullopt, 3000, 0, std::string("30.00 USD"), std::string("0.00 USD")}, 0.0,
       "30.00 USD available · minimum 0.00 USD"},
      {"eligible without a threshold label", {true, std::nullopt, 9000, std::nullopt, std::string("90.00 USD"), std::nullopt},
       0.0, "Ready for payout — minimum "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(Rules::_computeProgress(c.payout), c.progress);
    EXPECT_EQ(Rules::headline(l, c.payout, "USD"), c.headline);
  }
  // The largest value minus the smallest does not fit a signed 64-bit integer, and signed overflow
  // is undefined in C++. Only the presence of a text is checked here, not its figure.
  ReferralPayout extreme{false, std::nullopt, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                         std::nullopt, std::nullopt};
  EXPECT_TRUE(Rules::shortfallText(extreme, "USD").has_value());  // no overflow on the way
}

}  // namespace
}  // namespace nelvo
