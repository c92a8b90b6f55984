#pragma once
// The referral programme's overview as the service sends it: the account's
// code and link, the programme's terms, the statistics, the payout progress,
// the referral codes with their state and the recent activity. Also the rules
// that pick what the user may share and fill the service's templates.
//
// The readers are lenient where a value is only shown and strict where a
// wrong kind means the answer cannot be trusted (the boolean flags and the
// currency): those throw ReferralModelFormatError. Amounts in minor units are
// written with integer arithmetic only.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nelvo {

class ReferralModelFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value readers the records share (exposed for their tests).
struct ReferralJson {
  // Null stays absent; any other value in its text form, trimmed; empty is absent.
  static std::optional<std::string> optionalText(const nlohmann::json& value);
  // Integers unchanged, other numbers truncated, texts parsed as decimal integers.
  static std::optional<std::int64_t> integer(const nlohmann::json& value);
  // Numbers as they are, texts parsed as numbers.
  static std::optional<double> decimal(const nlohmann::json& value);
  // Booleans as they are, numbers true unless 0, "true"/"1" and "false"/"0"
  // (trimmed, any case); anything else gives `fallback`.
  static bool flag(const nlohmann::json& value, bool fallback);
  // A JSON boolean or null (absent); any other kind throws.
  static std::optional<bool> strictFlag(const nlohmann::json& object, const std::string& key);
  // `minor` / 100 with two decimals, a blank and the currency.
  static std::string fromMinor(std::int64_t minor, const std::string& currency);
  // `major` rounded to cents with two decimals, a blank and the currency.
  static std::string fromMajor(double major, const std::string& currency);
};

struct ReferralCodeItem {
  std::int64_t id = 0;
  std::string code;
  bool isActive = true;
  bool isBootstrap = false;
  bool canArchive = true;

  static ReferralCodeItem fromJson(const nlohmann::json& object);
  bool operator==(const ReferralCodeItem&) const = default;
};

struct ReferralCodesSummary {
  std::int64_t total = 0;
  std::int64_t max = 5;
  std::optional<std::int64_t> remaining;
  bool canCreateMore = true;
  std::vector<ReferralCodeItem> items;
  std::optional<bool> canArchiveAny;

  static ReferralCodesSummary fromJson(const nlohmann::json& object);
  std::vector<ReferralCodeItem> activeItems() const;
  std::vector<ReferralCodeItem> archivedItems() const;
  // Every item with the same id replaced by `item`.
  ReferralCodesSummary withUpdatedItem(const ReferralCodeItem& item) const;
};

struct ReferralLinkDetail {
  std::optional<std::string> url;
  std::optional<std::string> slug;
};

struct ReferralShare {
  std::optional<std::string> messageTemplate;
  std::optional<std::string> linkFormat;
};

struct ReferralProgram {
  std::optional<std::string> discountLabel;
  std::optional<std::string> commissionLabel;
  std::optional<std::int64_t> cookieDays;
  bool isRecurring = false;
  std::optional<double> discountPercent;

  static ReferralProgram fromJson(const nlohmann::json& object);
};

struct ReferralPayout {
  bool eligible = false;
  std::optional<std::int64_t> progressPercent;
  std::optional<std::int64_t> availableMinor;
  std::optional<std::int64_t> thresholdMinor;
  std::optional<std::string> availableLabel;
  std::optional<std::string> thresholdLabel;

  static ReferralPayout fromJson(const nlohmann::json& object, const std::string& currency);
};

struct ReferralStats {
  std::int64_t referralsCount = 0;
  double rewardBalance = 0;
  double pending = 0;
  std::string rewardBalanceLabel;
  std::string pendingLabel;

  static ReferralStats fromJson(const nlohmann::json& object, const std::string& currency);
};

struct ReferralActivityItem {
  std::string label;
  std::optional<std::string> detail;
  std::optional<std::string> at;
};

struct ReferralsOverview {
  std::optional<std::string> code;
  std::optional<std::string> link;
  std::optional<ReferralLinkDetail> referralLinkDetail;
  bool hasStarted = false;
  std::string currency = "USD";
  ReferralStats stats;
  ReferralPayout payout;
  ReferralProgram program;
  ReferralShare share;
  std::optional<ReferralCodesSummary> codes;
  std::optional<bool> canCreateMore;
  std::vector<ReferralActivityItem> recentActivity;

  // Throws ReferralModelFormatError for an answer that is no object or holds
  // a flag or currency of the wrong kind.
  static ReferralsOverview fromJson(const nlohmann::json& object);

  std::optional<ReferralCodeItem> codeItemById(std::int64_t id) const;
  ReferralsOverview withUpdatedCodeItem(const ReferralCodeItem& item) const;
  bool hasArchivedCodesOnly() const;
  // What the service allows: the overview's flag, else the codes' flag, else yes.
  bool creationAllowed() const;

  // The code the user may hand out: none while every code is archived.
  std::optional<std::string> shareableCode() const;
  // A link free of placeholders, only while a code is shareable.
  std::optional<std::string> shareableLink() const;
  // The message template with the link filled in, else the link, else "".
  std::string shareMessage() const;

  // The non-empty "ref" parameter of a link's query, free of placeholders.
  static std::optional<std::string> _extractReferralSlugFromLink(const std::string& link);
  // The link format with the slug (when there is one) and the code filled in,
  // each placeholder replaced once: a value holding a placeholder stays as it is.
  static std::string _resolveReferralLinkTemplate(const std::string& format, const std::optional<std::string>& slug,
                                                  const std::string& code);
};

}  // namespace nelvo
