/*
 * Reads the payout answer into an overview, its balance and its requests, and writes amounts as
 * text. `PayoutsOverview::fromJson` drives the reading: it settles the currency first and hands it
 * to the balance, whose fallback labels need it. Statuses pass through one name table in both
 * directions. Amounts stay in integer minor units, and a floating-point amount enters only through
 * `payoutMajorToMinor`.
 */
#include "core/models/payout_models.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/io/json_read.h"

namespace nelvo {

using nlohmann::json;

namespace {

// Serves both `parse` and `name`. The names must stay in lower case, because `parse` lowers its
// input before comparing, and a new status needs a row here or `name` gives "unknown" for it.
constexpr std::array<std::pair<PayoutRequestStatus, const char*>, 7> kPayoutStatusNames{{
    {PayoutRequestStatus::pending, "pending"},
    {PayoutRequestStatus::approved, "approved"},
    {PayoutRequestStatus::processing, "processing"},
    {PayoutRequestStatus::paid, "paid"},
    {PayoutRequestStatus::failed, "failed"},
    {PayoutRequestStatus::rejected, "rejected"},
    {PayoutRequestStatus::unknown, "unknown"},
}};

// A flag that is either absent (null counts as absent) or a boolean.
std::optional<bool> payoutStrictFlag(const json& object, const std::string& key) {
  const json& value = ModelJson::member(object, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_boolean()) throw PayoutModelFormatError("\"" + key + "\" is not a boolean");
  return value.get<bool>();
}

// Non-text values count as absent, so a caller's fallback also covers a label sent as a number or
// as blanks.
std::optional<std::string> payoutNonBlankTrimmed(const json& object, const std::string& key) {
  const json& value = ModelJson::member(object, key);
  if (!value.is_string()) return std::nullopt;
  std::string trimmed = ModelJson::trim(value.get<std::string>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

PayoutRequestStatus PayoutRequestStatuses::parse(const std::optional<std::string>& text) {
  if (!text || text->empty()) return PayoutRequestStatus::unknown;
  const std::string lowered = ModelJson::lower(*text);
  for (const auto& [status, name] : kPayoutStatusNames)
    if (lowered == name) return status;
  return PayoutRequestStatus::unknown;
}

std::string PayoutRequestStatuses::name(PayoutRequestStatus status) {
  for (const auto& [value, name] : kPayoutStatusNames)
    if (value == status) return name;
  return "unknown";
}

bool PayoutRequestStatuses::isOpen(PayoutRequestStatus status) {
  return status == PayoutRequestStatus::pending || status == PayoutRequestStatus::approved ||
         status == PayoutRequestStatus::processing;
}

std::optional<std::int64_t> payoutMajorToMinor(double amount) {
  if (!std::isfinite(amount)) return std::nullopt;
  // An amount of 0.125 becomes 12.5 and then 13; -0.125 becomes -13.
  const double rounded = std::round(amount * 100.0);  // std::round goes half away from zero
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  // The multiplication can overflow to infinity even for a finite amount, hence the second check.
  // The range is half open: -2^63 fits in 64 bits, 2^63 does not.
  if (!std::isfinite(rounded) || rounded >= kLimit || rounded < -kLimit) return std::nullopt;
  return static_cast<std::int64_t>(rounded);
}

std::string payoutMinorAsDecimal(std::int64_t minor) {
  // The magnitude as unsigned, so the most negative value has one too.
  const bool negative = minor < 0;
  // Unsigned subtraction wraps instead of overflowing, so -1205 gives 1205 and the lowest value
  // gives 2^63.
  const std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(minor) : static_cast<std::uint64_t>(minor);
  const std::uint64_t cents = magnitude % 100;
  // The sign is written on its own because the whole part may be 0: -5 has the magnitude 5, and 5
  // / 100 would lose the minus of "-0.05".
  std::string out = negative ? "-" : "";
  out += std::to_string(magnitude / 100);
  out += '.';
  // Two separate digits keep the leading zero: 1205 leaves 5 cents, written as '0' and '5', for
  // "12.05".
  out += static_cast<char>('0' + cents / 10);
  out += static_cast<char>('0' + cents % 10);
  return out;
}

std::string _formatPayoutFromMinor(std::int64_t minor, const std::string& currency) {
  return payoutMinorAsDecimal(minor) + " " + currency;
}

PayoutBalance PayoutBalance::fromJson(const json& object, const std::string& currency) {
  PayoutBalance b;
  b.currency = currency;
  b.availableMinor = ModelJson::truncatingInt(ModelJson::member(object, "available_minor")).value_or(0);
  // The fallback matches the default of the field, so a balance without a threshold is measured
  // against 5000, which is 50.00.
  b.thresholdMinor = ModelJson::truncatingInt(ModelJson::member(object, "threshold_minor")).value_or(5000);
  auto eligible = payoutStrictFlag(object, "eligible");
  // The service's flag wins when present. Otherwise reaching the threshold is enough: 5000 against
  // 5000 is eligible, 4999 is not.
  b.eligible = eligible ? *eligible : b.availableMinor >= b.thresholdMinor;
  const json& formatted = ModelJson::member(object, "formatted");
  const json empty = json::object();
  // `labels` refers to one of two named objects without a copy, so `empty` has to stay in scope as
  // long as `labels` is used.
  const json& labels = formatted.is_object() ? formatted : empty;
  b.availableLabel = payoutNonBlankTrimmed(labels, "available");
  if (!b.availableLabel) b.availableLabel = _formatPayoutFromMinor(b.availableMinor, currency);
  b.thresholdLabel = payoutNonBlankTrimmed(labels, "threshold");
  if (!b.thresholdLabel) b.thresholdLabel = _formatPayoutFromMinor(b.thresholdMinor, currency);
  return b;
}

std::string PayoutBalance::availableText() const {
  // The fallback serves a balance not read by `fromJson`, such as the default one of an overview
  // whose answer had no balance object.
  return availableLabel ? *availableLabel : _formatPayoutFromMinor(availableMinor, currency);
}

std::string PayoutBalance::thresholdText() const {
  return thresholdLabel ? *thresholdLabel : _formatPayoutFromMinor(thresholdMinor, currency);
}

PayoutRequest PayoutRequest::fromJson(const json& object) {
  PayoutRequest r;
  r.id = ModelJson::truncatingInt(ModelJson::member(object, "id")).value_or(0);
  r.amountMinor = ModelJson::truncatingInt(ModelJson::member(object, "amount_minor")).value_or(0);
  const json& label = ModelJson::member(object, "amount_label");
  if (label.is_string()) r.amountLabel = label.get<std::string>();
  const json& status = ModelJson::member(object, "status");
  // A status that is not a text is passed on as absent and so becomes unknown instead of failing
  // the record.
  r.status = PayoutRequestStatuses::parse(status.is_string() ? std::optional<std::string>(status.get<std::string>())
                                                             : std::nullopt);
  r.notes = payoutNonBlankTrimmed(object, "notes");
  const json& created = ModelJson::member(object, "created_at");
  if (created.is_string()) r.createdAt = WallTimes::parseIso8601(created.get<std::string>());
  return r;
}

std::string PayoutRequest::amountText() const {
  // The fallback has no currency because a request does not hold one: 1250 is written as "12.50".
  return amountLabel.empty() ? payoutMinorAsDecimal(amountMinor) : amountLabel;
}

PayoutsOverview PayoutsOverview::fromJson(const json& object) {
  if (!object.is_object()) throw PayoutModelFormatError("the payout overview is not an object");
  PayoutsOverview o;
  const json& currency = ModelJson::member(object, "currency");
  if (!currency.is_null()) {
    if (!currency.is_string()) throw PayoutModelFormatError("\"currency\" is not a text");
    const std::string text = currency.get<std::string>();
    // A blank currency is treated like a missing one and leaves the default "USD" in place.
    if (!ModelJson::trim(text).empty()) o.currency = text;
  }
  const json& requests = ModelJson::member(object, "requests");
  // Elements that are not objects are skipped, so one odd entry does not cost the rest of the
  // history.
  if (requests.is_array())
    for (const json& element : requests)
      if (element.is_object()) o.requests.push_back(PayoutRequest::fromJson(element));
  const json& balance = ModelJson::member(object, "balance");
  if (balance.is_object()) {
    // Needs the currency settled above, since the labels built inside use it.
    o.balance = PayoutBalance::fromJson(balance, o.currency);
  } else {
    // The missing balance still speaks the overview's currency.
    o.balance.currency = o.currency;
  }
  // An absent or null flag means off, while a value of another kind throws and abandons the whole
  // overview.
  o.automaticPayoutsEnabled = payoutStrictFlag(object, "automatic_payouts_enabled").value_or(false);
  o.stripeConnectReady = payoutStrictFlag(object, "stripe_connect_ready").value_or(false);
  return o;
}

bool PayoutsOverview::hasPendingRequest() const {
  for (const auto& r : requests)
    if (PayoutRequestStatuses::isOpen(r.status)) return true;
  return false;
}

PayoutsOverview PayoutsOverview::withPrependedRequest(const PayoutRequest& request) const {
  // Works on a copy; this overview stays as it was.
  PayoutsOverview next = *this;
  next.requests.insert(next.requests.begin(), request);
  // With 7000 available, a request for 2500 leaves 4500, which is no longer eligible against a
  // threshold of 5000; a request for 9000 leaves 0.
  const std::int64_t old = balance.availableMinor;
  std::int64_t lowered = old;
  // Only a positive amount lowers the balance; the subtraction cannot
  // overflow once the amount is known to be below the old value.
  if (request.amountMinor > 0) lowered = request.amountMinor >= old ? 0 : old - request.amountMinor;
  if (lowered < 0) lowered = 0;
  next.balance.availableMinor = lowered;
  next.balance.eligible = lowered >= balance.thresholdMinor;
  return next;
}

}  // namespace nelvo
