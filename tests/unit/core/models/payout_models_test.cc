/*
 * Checks payouts from the amounts up to the overview that holds them. Money is kept as whole minor
 * units; conversion and text writing are tested at the edges of 64 bits. Reading is lenient for
 * amounts, labels and lists but strict for the currency and the flags. Adding a request to an
 * overview yields a new one with a lowered balance and a recomputed eligibility.
 */
#include "core/models/payout_models.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace nelvo {
namespace {

using nlohmann::json;

// The amount is multiplied by 100 and then rounded, which matters for 19.99: the product in binary
// floating point lies just below 1999, and cutting it off would lose a cent. The value 0.125 is
// exact in binary, so 12.5 is a true half. Infinity, NaN and products outside 64 bits give no
// value, since converting them to an integer would be undefined.
TEST(PayoutAmounts, MajorToMinorRoundsHalfAwayFromZeroAndRefusesWhatDoesNotFit) {
  struct Case {
    double amount;
    std::optional<std::int64_t> minor;
  } cases[] = {
      {0.125, 13},  // not 12: half goes away from zero
      {10.0, 1000},
      {19.99, 1999},
      {12.5, 1250},
      {0.004, 0},
      {-0.125, -13},
      {1e17, std::nullopt},  // times 100 is beyond 64 bits
      {1e300, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(payoutMajorToMinor(c.amount), c.minor) << c.amount;
}

// The whole part and the two last digits are taken from the integer itself. For -5 the whole part
// is 0 and carries no sign, so the minus has to be written separately. The smallest 64-bit value
// has no positive counterpart in the same type, so simply negating it would overflow.
TEST(PayoutAmounts, MinorUnitsAreWrittenWithIntegerArithmetic) {
  struct Case {
    std::int64_t minor;
    const char* currency;
    const char* text;
  } cases[] = {
      {5000, "USD", "50.00 USD"},
      {4999, "USD", "49.99 USD"},
      {5, "EUR", "0.05 EUR"},
      {0, "USD", "0.00 USD"},
      {-1205, "USD", "-12.05 USD"},
      {-5, "USD", "-0.05 USD"},
      // Beyond what a double holds exactly: the last digits stay right.
      {9007199254740993, "USD", "90071992547409.93 USD"},
      {std::numeric_limits<std::int64_t>::max(), "USD", "92233720368547758.07 USD"},
      {std::numeric_limits<std::int64_t>::min(), "USD", "-92233720368547758.08 USD"},
  };
  for (const auto& c : cases) EXPECT_EQ(_formatPayoutFromMinor(c.minor, c.currency), c.text) << c.minor;
}

// Case does not matter but blanks do: " paid" is unknown, as are an empty text, an absent one and
// a word that is not on the list. Reading a status does not fail.
TEST(PayoutRequestStatusTest, ParsesTheLowerCasedNameWithoutTrimming) {
  struct Case {
    std::optional<std::string> text;
    PayoutRequestStatus status;
  } cases[] = {
      {"pending", PayoutRequestStatus::pending},     {"APPROVED", PayoutRequestStatus::approved},
      {"Processing", PayoutRequestStatus::processing}, {"paid", PayoutRequestStatus::paid},
      {"failed", PayoutRequestStatus::failed},       {"rejected", PayoutRequestStatus::rejected},
      {" paid", PayoutRequestStatus::unknown},       {"refunded", PayoutRequestStatus::unknown},
      {"", PayoutRequestStatus::unknown},            {std::nullopt, PayoutRequestStatus::unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PayoutRequestStatuses::parse(c.text), c.status) << c.text.value_or("<absent>");
}

// An absent or unreadable available amount becomes 0, and such a threshold becomes 5000.
// Eligibility is available >= threshold unless the service sends its own flag: 12.9 is cut to 12
// and passes a threshold of 10, while 4999 misses 5000 by one.
TEST(PayoutBalanceTest, ReadsAmountsLabelsAndEligibility) {
  struct Case {
    const char* name;
    json balance;
    std::int64_t available;
    std::int64_t threshold;
    bool eligible;
    std::string availableLabel;
    std::string thresholdLabel;
  } cases[] = {
      {"only available", {{"available_minor", 4999}}, 4999, 5000, false, "49.99 USD", "50.00 USD"},
      {"digits as text", {{"available_minor", "4999"}}, 4999, 5000, false, "49.99 USD", "50.00 USD"},
      {"fraction truncated", {{"available_minor", 12.9}, {"threshold_minor", 10}}, 12, 10, true, "0.12 USD",
       "0.10 USD"},
      {"unreadable amounts", {{"available_minor", "lots"}, {"threshold_minor", json::array()}}, 0, 5000, false,
       "0.00 USD", "50.00 USD"},
      {"the service's flag wins", {{"available_minor", 0}, {"eligible", true}}, 0, 5000, true, "0.00 USD",
       "50.00 USD"},
      {"labels trimmed",
       {{"available_minor", 7500}, {"formatted", {{"available", " $75.00 "}, {"threshold", "$50.00"}}}}, 7500, 5000,
       true, "$75.00", "$50.00"},
      {"blank label and labels not an object",
       {{"available_minor", 100}, {"formatted", {{"available", "  "}}}}, 100, 5000, false, "1.00 USD", "50.00 USD"},
      {"formatted as a list", {{"available_minor", 100}, {"formatted", json::array({"x"})}}, 100, 5000, false,
       "1.00 USD", "50.00 USD"},
  };
  for (const auto& c : cases) {
    auto b = PayoutBalance::fromJson(c.balance, "USD");
    EXPECT_EQ(b.availableMinor, c.available) << c.name;
    EXPECT_EQ(b.thresholdMinor, c.threshold) << c.name;
    EXPECT_EQ(b.eligible, c.eligible) << c.name;
    // A label from the service is trimmed and preferred; when it is blank or missing, or formatted
    // is not an object, the text is built from the amount and the currency passed to fromJson.
    EXPECT_EQ(b.availableText(), c.availableLabel) << c.name;
    EXPECT_EQ(b.thresholdText(), c.thresholdLabel) << c.name;
  }
}

TEST(PayoutsOverviewTest, ReadsTheOverviewAndRefusesWrongKinds) {
  const json full = {
      {"currency", "EUR"},
      {"balance", {{"available_minor", 7500}, {"threshold_minor", 5000}}},
      {"automatic_payouts_enabled", true},
      {"stripe_connect_ready", false},
      {"requests",
       json::array({{{"id", 7},
                     {"amount_minor", "1999"},
                     {"status", "PAID"},
                     {"notes", "  for March  "},
                     {"created_at", "2030-01-02T10:00:00Z"}},
                    "a text element",
                    {{"id", 8}, {"status", " paid"}, {"notes", "   "}, {"created_at", "yesterday"}}})},
  };
  // The overview's currency has to reach the balance, which carries none of its own in the JSON;
  // hence 75.00 EUR below.
  auto o = PayoutsOverview::fromJson(full);
  EXPECT_EQ(o.currency, "EUR");
  EXPECT_EQ(o.balance.availableText(), "75.00 EUR");
  EXPECT_TRUE(o.automaticPayoutsEnabled);
  EXPECT_FALSE(o.stripeConnectReady);
  // Three elements were sent, but the one that is text is skipped. The assertion stops the test
  // here if the count is off, because the lines below index into the list.
  ASSERT_EQ(o.requests.size(), 2u);
  EXPECT_EQ(o.requests[0].id, 7);
  EXPECT_EQ(o.requests[0].amountMinor, 1999);
  // A single request writes its amount without a currency.
  EXPECT_EQ(o.requests[0].amountText(), "19.99");
  EXPECT_EQ(o.requests[0].status, PayoutRequestStatus::paid);
  EXPECT_EQ(o.requests[0].notes, "for March");
  EXPECT_TRUE(o.requests[0].createdAt.has_value());
  EXPECT_EQ(o.requests[1].status, PayoutRequestStatus::unknown);
  // Notes are trimmed, and notes made of blanks count as absent. An unreadable creation time
  // likewise leaves the field empty without dropping the request.
  EXPECT_FALSE(o.requests[1].notes.has_value());
  EXPECT_FALSE(o.requests[1].createdAt.has_value());

  // What an overview falls back to. A blank currency becomes USD, but any other text is kept as
  // sent, with its leading blank. A balance or request list of the wrong kind is treated as
  // missing.
  struct Defaults {
    const char* name;
    json body;
    std::string currency;
  } defaults[] = {
      {"empty", json::object(), "USD"},
      {"blank currency, untrimmed otherwise", {{"currency", "  "}}, "USD"},
      {"currency kept as sent", {{"currency", " GBP"}}, " GBP"},
      {"requests not a list", {{"requests", "none"}, {"balance", "none"}}, "USD"},
  };
  for (const auto& d : defaults) {
    auto read = PayoutsOverview::fromJson(d.body);
    EXPECT_EQ(read.currency, d.currency) << d.name;
    EXPECT_TRUE(read.requests.empty()) << d.name;
    EXPECT_EQ(read.balance.availableMinor, 0) << d.name;
    EXPECT_EQ(read.balance.thresholdMinor, 5000) << d.name;
    EXPECT_FALSE(read.balance.eligible) << d.name;
    EXPECT_FALSE(read.automaticPayoutsEnabled || read.stripeConnectReady) << d.name;
  }

  // These kinds are not tolerated: a currency that is no text, a flag that is no boolean (even
  // "true" or 1, and also inside the balance), and a body that is no object.
  const json refused[] = {
      {{"currency", 978}},
      {{"automatic_payouts_enabled", "yes"}},
      {{"stripe_connect_ready", 1}},
      {{"balance", {{"eligible", "true"}}}},
      json::array(),
  };
  for (const auto& body : refused) EXPECT_THROW(PayoutsOverview::fromJson(body), PayoutModelFormatError) << body;
}

// Makes a request with just the two fields these tests look at; the others keep their defaults.
PayoutRequest payoutRequestOf(PayoutRequestStatus status, std::int64_t amount = 100) {
  PayoutRequest r;
  r.status = status;
  r.amountMinor = amount;
  return r;
}

TEST(PayoutsOverviewTest, OnlyOpenRequestsArePending) {
  for (auto status : {PayoutRequestStatus::pending, PayoutRequestStatus::approved, PayoutRequestStatus::processing,
                      PayoutRequestStatus::paid, PayoutRequestStatus::failed, PayoutRequestStatus::rejected,
                      PayoutRequestStatus::unknown}) {
    PayoutsOverview o;
    // A paid request stands first, so the answer must come from looking at the whole list and not
    // only at its head.
    o.requests = {payoutRequestOf(PayoutRequestStatus::paid), payoutRequestOf(status)};
    // The expected value is isOpen's own answer, which ties the two functions together for each
    // status.
    EXPECT_EQ(o.hasPendingRequest(), PayoutRequestStatuses::isOpen(status)) << PayoutRequestStatuses::name(status);
  }
  EXPECT_FALSE(PayoutsOverview{}.hasPendingRequest());
}

// The amount is subtracted and the result held between 0 and the old balance: 3000 - 5000 ends at
// 0, and 7500 - (-100) stays at 7500. With the smallest 64-bit amount a plain subtraction would
// overflow, so the bounds must hold there too. For an old balance of -50 the lower bound wins and
// gives 0.
TEST(PayoutsOverviewTest, APrependedRequestLowersTheBalanceWithinItsBounds) {
  struct Case {
    std::int64_t available;
    std::int64_t threshold;
    std::int64_t amount;
    std::int64_t after;
    bool eligible;
  } cases[] = {
      {3000, 2000, 5000, 0, false},
      {7500, 5000, 2000, 5500, true},
      {7500, 5000, 7500, 0, false},
      {7500, 5000, -100, 7500, true},  // never above the old balance
      {7500, 5000, std::numeric_limits<std::int64_t>::min(), 7500, true},
      {-50, 0, 10, 0, true},
  };
  for (const auto& c : cases) {
    PayoutsOverview o;
    o.currency = "EUR";
    o.automaticPayoutsEnabled = true;
    o.balance.availableMinor = c.available;
    o.balance.thresholdMinor = c.threshold;
    o.balance.availableLabel = "old label";
    // Set to true up front so that a false in the result proves that eligibility was worked out
    // again from the new balance: 5500 still reaches 5000, while 0 does not.
    o.balance.eligible = true;
    o.requests = {payoutRequestOf(PayoutRequestStatus::paid)};
    auto next = o.withPrependedRequest(payoutRequestOf(PayoutRequestStatus::pending, c.amount));
    EXPECT_EQ(next.balance.availableMinor, c.after) << c.available << " - " << c.amount;
    EXPECT_EQ(next.balance.eligible, c.eligible) << c.available << " - " << c.amount;
    ASSERT_EQ(next.requests.size(), 2u);
    EXPECT_EQ(next.requests.front().status, PayoutRequestStatus::pending);
    EXPECT_EQ(next.balance.availableLabel, "old label");
    EXPECT_EQ(next.balance.thresholdMinor, c.threshold);
    EXPECT_EQ(next.currency, "EUR");
    EXPECT_TRUE(next.automaticPayoutsEnabled);
    EXPECT_EQ(o.requests.size(), 1u);  // the old overview is untouched
  }
}

}  // namespace
}  // namespace nelvo
