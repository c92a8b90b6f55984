#pragma once
// The referral programme's payout records as the service sends them: the
// balance against the minimum payout, the history of payout requests and the
// two account flags of automatic payouts. Amounts travel as integers in minor
// units (hundredths); they are written with integer arithmetic only, so no
// amount is ever shown rounded the wrong way.
//
// The readers are lenient where a value is only shown (amounts, labels,
// status, dates) and strict where a wrong kind means the answer cannot be
// trusted (the currency and the three flags): those throw
// PayoutModelFormatError.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/models/wall_time.h"

namespace nelvo {

class PayoutModelFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class PayoutRequestStatus { pending, approved, processing, paid, failed, rejected, unknown };

class PayoutRequestStatuses {
 public:
  // The value whose name equals the lower-cased text (not trimmed); unknown
  // for an absent, empty or unknown text.
  static PayoutRequestStatus parse(const std::optional<std::string>& text);
  static std::string name(PayoutRequestStatus status);
  // Pending, approved or processing: the request still blocks a new one.
  static bool isOpen(PayoutRequestStatus status);
};

// `amount` times 100 rounded half away from zero; none when the amount is
// not finite or the result does not fit in 64 bits.
std::optional<std::int64_t> payoutMajorToMinor(double amount);
// minor / 100 with exactly two decimals ("-12.05"), without currency.
std::string payoutMinorAsDecimal(std::int64_t minor);
// payoutMinorAsDecimal, a blank and the currency: 5000, "USD" -> "50.00 USD".
std::string _formatPayoutFromMinor(std::int64_t minor, const std::string& currency);

struct PayoutBalance {
  std::int64_t availableMinor = 0;
  std::int64_t thresholdMinor = 5000;
  bool eligible = false;
  std::optional<std::string> availableLabel;
  std::optional<std::string> thresholdLabel;
  std::string currency = "USD";

  // Reads a balance object with the overview's currency.
  static PayoutBalance fromJson(const nlohmann::json& json, const std::string& currency);
  // The label, else the amount written with the currency.
  std::string availableText() const;
  std::string thresholdText() const;
};

struct PayoutRequest {
  std::int64_t id = 0;
  std::int64_t amountMinor = 0;
  std::string amountLabel;
  PayoutRequestStatus status = PayoutRequestStatus::unknown;
  std::optional<std::string> notes;
  std::optional<WallTime> createdAt;

  static PayoutRequest fromJson(const nlohmann::json& json);
  // The label, else the amount with two decimals.
  std::string amountText() const;
};

struct PayoutsOverview {
  std::string currency = "USD";
  std::vector<PayoutRequest> requests;
  PayoutBalance balance;
  bool automaticPayoutsEnabled = false;
  bool stripeConnectReady = false;

  static PayoutsOverview fromJson(const nlohmann::json& json);
  bool hasPendingRequest() const;
  // The overview right after `request` was accepted: the request first, the
  // available amount lowered by it (never below 0, never above before), and
  // eligibility measured again against the unchanged threshold.
  PayoutsOverview withPrependedRequest(const PayoutRequest& request) const;
};

}  // namespace nelvo
