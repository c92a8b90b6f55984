/*
 * Reads the referral answer into an overview with its codes, statistics, payout and programme, and
 * works out which code, link and message can be shared. `ReferralsOverview::fromJson` settles the
 * currency before the records that write amounts with it. The value readers are lenient except for
 * `strictFlag` and the currency, which throw on a wrong kind. For sharing, `shareMessage` asks
 * `shareableLink`, which first asks `shareableCode`, so without a code to share there is no link
 * either.
 */
#include "core/models/referral_models.h"

#include <glib.h>

#include <cmath>
#include <cstdio>
#include <utility>

#include "core/models/payout_models.h"
#include "platform/io/json_read.h"

namespace nelvo {

using nlohmann::json;

namespace {

// Accepts a parent that is missing or not an object, which lets lookups be nested. The reference
// points into `object`, so that must outlive it.
const json& referralMember(const json& object, const std::string& key) { return ModelJson::member(object, key); }

// The first of `keys` whose value is not null; null when none.
const json& referralFirstSet(const json& object, std::initializer_list<const char*> keys) {
  // The order of the keys is their precedence. False, 0 and an empty text count as set and stop
  // the search.
  for (const char* key : keys) {
    const json& value = referralMember(object, key);
    if (!value.is_null()) return value;
  }
  static const json kNull;
  return kNull;
}

// The object member, or an empty object from which a record takes its defaults.
const json& referralSubObject(const json& object, const std::string& key) {
  // Static, since a reference to it may be returned.
  static const json kEmpty = json::object();
  const json& value = referralMember(object, key);
  return value.is_object() ? value : kEmpty;
}

bool referralHasPlaceholder(const std::string& text) {
  return text.find("{slug}") != std::string::npos || text.find("{code}") != std::string::npos;
}

bool referralEqualsIgnoringCase(const std::string& a, const std::string& b) {
  return ModelJson::lower(a) == ModelJson::lower(b);
}

// One pass over `text`: each occurrence of a key is replaced by its value, and
// what was put in is never looked at again.
std::string referralFillOnce(const std::string& text, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  std::size_t i = 0;
  // With "{slug}" set to "{code}" and "{code}" set to "A1", the text "{code}/{slug}" becomes
  // "A1/{code}": the inserted "{code}" is not filled again. Keys must not be empty, because an
  // empty key would match without moving `i` and the loop would not end.
  while (i < text.size()) {
    bool replaced = false;
    for (const auto& [key, value] : values) {
      if (text.compare(i, key.size(), key) == 0) {
        out += value;
        i += key.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace

// --- value readers ---

std::optional<std::string> ReferralJson::optionalText(const json& value) {
  // Null has to be caught before the conversion, which would otherwise turn it into the text
  // "null".
  if (value.is_null()) return std::nullopt;
  std::string text = ModelJson::trim(ModelJson::textForm(value));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::int64_t> ReferralJson::integer(const json& value) {
  if (value.is_null()) return std::nullopt;
  return ModelJson::truncatingInt(value);
}

std::optional<double> ReferralJson::decimal(const json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number()) {
    const double d = value.get<double>();
    // A number that is not finite counts as absent, so the amounts built from it have a defined
    // text.
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (value.is_string()) return platform::asDouble(value);
  return std::nullopt;
}

bool ReferralJson::flag(const json& value, bool fallback) {
  if (value.is_null()) return fallback;
  if (value.is_boolean()) return value.get<bool>();
  // Any number other than 0 is true, 0.5 included.
  if (value.is_number()) return value.get<double>() != 0;
  // Case and surrounding blanks do not matter: " TRUE " is true. A word outside the four below,
  // such as "yes", gives the fallback.
  const std::string text = ModelJson::lower(ModelJson::trim(ModelJson::textForm(value)));
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return fallback;
}

std::optional<bool> ReferralJson::strictFlag(const json& object, const std::string& key) {
  const json& value = referralMember(object, key);
  // None means the service did not say, which leaves the default to the caller.
  if (value.is_null()) return std::nullopt;
  if (!value.is_boolean()) throw ReferralModelFormatError("\"" + key + "\" is not a boolean");
  return value.get<bool>();
}

std::string ReferralJson::fromMinor(std::int64_t minor, const std::string& currency) {
  return _formatPayoutFromMinor(minor, currency);
}

std::string ReferralJson::fromMajor(double major, const std::string& currency) {
  // Going through minor units gives both kinds of amount the same form: 12.5 becomes 1250 and then
  // "12.50 USD".
  if (auto minor = payoutMajorToMinor(major)) return _formatPayoutFromMinor(*minor, currency);
  // Beyond 64 bits of cents: a text is all that is left to show.
  char buffer[64];
  // An amount that is not finite also has no minor units and is written as 0.00.
  std::snprintf(buffer, sizeof buffer, "%.2f", std::isfinite(major) ? major : 0.0);
  return std::string(buffer) + " " + currency;
}

// --- records ---

ReferralCodeItem ReferralCodeItem::fromJson(const json& object) {
  ReferralCodeItem item;
  item.id = ReferralJson::integer(referralMember(object, "id")).value_or(0);
  const json& code = referralMember(object, "code");
  if (!code.is_null()) item.code = ModelJson::textForm(code);
  // An item that says nothing about its state counts as active, and below as archivable and not a
  // bootstrap code.
  item.isActive = ReferralJson::flag(referralFirstSet(object, {"is_active", "active"}), true);
  item.isBootstrap = ReferralJson::flag(referralMember(object, "is_bootstrap"), false);
  item.canArchive = ReferralJson::flag(referralMember(object, "can_archive"), true);
  return item;
}

ReferralCodesSummary ReferralCodesSummary::fromJson(const json& object) {
  ReferralCodesSummary s;
  s.total = ReferralJson::integer(referralMember(object, "total")).value_or(0);
  // "max" is preferred to "limit", and 5 applies when neither can be used.
  s.max = ReferralJson::integer(referralFirstSet(object, {"max", "limit"})).value_or(5);
  s.remaining = ReferralJson::integer(referralMember(object, "remaining"));
  // Three sources in falling order: the explicit flag, the remaining count, then the total against
  // the maximum. A total of 5 with no other field gives 5 < 5, so no more codes; a total of 3
  // allows more. A remaining count of 0 forbids it even when the total is below the maximum.
  if (auto flag = ReferralJson::strictFlag(object, "can_create_more"))
    s.canCreateMore = *flag;
  else
    s.canCreateMore = s.remaining ? *s.remaining > 0 : s.total < s.max;
  const json& items = referralMember(object, "items");
  if (items.is_array())
    for (const json& element : items)
      if (element.is_object()) s.items.push_back(ReferralCodeItem::fromJson(element));
  // Kept optional so that a missing answer can be told from a refusal.
  s.canArchiveAny = ReferralJson::strictFlag(object, "can_archive_any");
  return s;
}

std::vector<ReferralCodeItem> ReferralCodesSummary::activeItems() const {
  std::vector<ReferralCodeItem> out;
  // Keeps the order of the list, on which `shareableCode` relies when it takes the first active
  // item.
  for (const auto& item : items)
    if (item.isActive) out.push_back(item);
  return out;
}

std::vector<ReferralCodeItem> ReferralCodesSummary::archivedItems() const {
  std::vector<ReferralCodeItem> out;
  for (const auto& item : items)
    if (!item.isActive) out.push_back(item);
  return out;
}

ReferralCodesSummary ReferralCodesSummary::withUpdatedItem(const ReferralCodeItem& item) const {
  ReferralCodesSummary next = *this;
  // Matching goes by id. An id that is not in the list changes nothing, and no item is added.
  for (auto& existing : next.items)
    if (existing.id == item.id) existing = item;
  return next;
}

ReferralProgram ReferralProgram::fromJson(const json& object) {
  ReferralProgram p;
  p.discountLabel = ReferralJson::optionalText(referralMember(object, "discount_label"));
  p.commissionLabel = ReferralJson::optionalText(referralMember(object, "commission_label"));
  p.cookieDays = ReferralJson::integer(referralMember(object, "cookie_days"));
  p.isRecurring = ReferralJson::strictFlag(object, "is_recurring").value_or(false);
  // The first of the three keys that is not null decides; if its value is unreadable, the later
  // ones are not tried.
  p.discountPercent =
      ReferralJson::decimal(referralFirstSet(object, {"discount_percent", "friend_discount_percent", "friend_discount"}));
  return p;
}

ReferralPayout ReferralPayout::fromJson(const json& object, const std::string& currency) {
  ReferralPayout p;
  // A missing flag means not eligible here; unlike `PayoutBalance::fromJson`, nothing is computed
  // from the amounts.
  p.eligible = ReferralJson::strictFlag(object, "eligible").value_or(false);
  p.progressPercent = ReferralJson::integer(referralMember(object, "progress_percent"));
  p.availableMinor = ReferralJson::integer(referralMember(object, "available_minor"));
  p.thresholdMinor = ReferralJson::integer(referralMember(object, "threshold_minor"));
  const json& formatted = referralSubObject(object, "formatted");
  p.availableLabel = ReferralJson::optionalText(referralMember(formatted, "available"));
  // The service's wording is preferred. Without it the label is built from the minor amount, and
  // it stays absent when that is missing too.
  if (!p.availableLabel && p.availableMinor) p.availableLabel = ReferralJson::fromMinor(*p.availableMinor, currency);
  p.thresholdLabel = ReferralJson::optionalText(referralMember(formatted, "threshold"));
  if (!p.thresholdLabel && p.thresholdMinor) p.thresholdLabel = ReferralJson::fromMinor(*p.thresholdMinor, currency);
  return p;
}

ReferralStats ReferralStats::fromJson(const json& object, const std::string& currency) {
  ReferralStats s;
  s.referralsCount = ReferralJson::integer(referralFirstSet(object, {"referrals_count", "total_referrals"})).value_or(0);
  s.rewardBalance = ReferralJson::decimal(referralFirstSet(object, {"reward_balance", "credits"})).value_or(0);
  s.pending = ReferralJson::decimal(referralMember(object, "pending")).value_or(0);
  const json& formatted = referralSubObject(object, "formatted");
  // Tries the ready label, then the minor amount, then the major one. A minor amount of 1250 and a
  // major amount of 12.5 both give "12.50 USD", so the label is the same whichever the service
  // sent.
  auto label = [&](const char* formattedKey, const char* minorKey, double major) {
    if (auto text = ReferralJson::optionalText(referralMember(formatted, formattedKey))) return *text;
    if (auto minor = ReferralJson::integer(referralMember(object, minorKey)))
      return ReferralJson::fromMinor(*minor, currency);
    return ReferralJson::fromMajor(major, currency);
  };
  // The major amounts must be read before this point, because they are passed in as the last
  // fallback.
  s.rewardBalanceLabel = label("reward_balance", "reward_balance_minor", s.rewardBalance);
  s.pendingLabel = label("pending", "pending_minor", s.pending);
  return s;
}

ReferralsOverview ReferralsOverview::fromJson(const json& object) {
  if (!object.is_object()) throw ReferralModelFormatError("the referral overview is not an object");
  ReferralsOverview o;
  const json& referral = referralMember(object, "referral");
  const json& detail = referralMember(object, "referral_link_detail");
  // Unlike `referralFirstSet`, this passes over blank texts too, so an empty "code" still lets
  // "referral_code" be used. The pointers refer to members of `object` or to the shared null, both
  // of which outlive the call.
  auto firstText = [](std::initializer_list<const json*> sources) -> std::optional<std::string> {
    for (const json* source : sources)
      if (auto text = ReferralJson::optionalText(*source)) return text;
    return std::nullopt;
  };
  // Top-level names come before those nested under "referral".
  o.code = firstText({&referralMember(object, "code"), &referralMember(object, "referral_code"),
                      &referralMember(referral, "code"), &referralMember(referral, "referral_code")});
  o.link = firstText({&referralMember(object, "link"), &referralMember(object, "referral_link"),
                      &referralMember(referral, "link"), &referralMember(referral, "referral_link"),
                      &referralMember(detail, "url")});
  // The detail is set even when its url and slug are both absent, so users of it must check each
  // field.
  if (detail.is_object()) {
    ReferralLinkDetail d;
    d.url = ReferralJson::optionalText(referralMember(detail, "url"));
    d.slug = ReferralJson::optionalText(referralMember(detail, "slug"));
    o.referralLinkDetail = d;
  }
  // Read on its own line so that a flag of the wrong kind throws even when a code or link already
  // settles the answer.
  const bool started = ReferralJson::strictFlag(object, "has_started").value_or(false);
  o.hasStarted = o.code || o.link || started;
  // Must come before the statistics and the payout, whose labels are written with this currency. A
  // blank text keeps the record's default.
  const json& currency = referralMember(object, "currency");
  if (!currency.is_null()) {
    if (!currency.is_string()) throw ReferralModelFormatError("\"currency\" is not a text");
    const std::string text = currency.get<std::string>();
    if (!ModelJson::trim(text).empty()) o.currency = text;
  }
  o.stats = ReferralStats::fromJson(referralSubObject(object, "stats"), o.currency);
  o.payout = ReferralPayout::fromJson(referralSubObject(object, "payout"), o.currency);
  o.program = ReferralProgram::fromJson(referralSubObject(object, "program"));
  const json& share = referralSubObject(object, "share");
  o.share.messageTemplate = ReferralJson::optionalText(referralMember(share, "message_template"));
  o.share.linkFormat = ReferralJson::optionalText(referralMember(share, "link_format"));
  const json& codes = referralMember(object, "codes");
  // Stays unset without a codes object, which `creationAllowed` treats differently from a list
  // that holds no items.
  if (codes.is_object()) o.codes = ReferralCodesSummary::fromJson(codes);
  // This flag belongs to the overview and is kept apart from the one inside "codes";
  // `creationAllowed` ranks them.
  o.canCreateMore = ReferralJson::strictFlag(object, "can_create_more");
  const json& activity = referralMember(object, "recent_activity");
  if (activity.is_array())
    for (const json& element : activity) {
      // Skips entries that are not objects and keeps the others in the order received.
      if (!element.is_object()) continue;
      ReferralActivityItem item;
      const json& label = referralMember(element, "label");
      if (!label.is_null()) item.label = ModelJson::textForm(label);
      item.detail = ReferralJson::optionalText(referralMember(element, "detail"));
      item.at = ReferralJson::optionalText(referralMember(element, "at"));
      o.recentActivity.push_back(std::move(item));
    }
  return o;
}

std::optional<ReferralCodeItem> ReferralsOverview::codeItemById(std::int64_t id) const {
  if (!codes) return std::nullopt;
  for (const auto& item : codes->items)
    if (item.id == id) return item;
  return std::nullopt;
}

ReferralsOverview ReferralsOverview::withUpdatedCodeItem(const ReferralCodeItem& item) const {
  // Without a code list there is nothing to update, so an unchanged copy is returned.
  if (!codes) return *this;
  ReferralsOverview next = *this;
  next.codes = codes->withUpdatedItem(item);
  return next;
}

bool ReferralsOverview::hasArchivedCodesOnly() const {
  // An empty list is not "archived only": at least one code must exist.
  if (!codes || codes->items.empty()) return false;
  return codes->activeItems().empty() && !codes->archivedItems().empty();
}

bool ReferralsOverview::creationAllowed() const {
  // The overview's flag outranks the one of the code list, and creation is allowed when the
  // service sent neither.
  if (canCreateMore) return *canCreateMore;
  if (codes) return codes->canCreateMore;
  return true;
}

std::optional<std::string> ReferralsOverview::shareableCode() const {
  // Without a list of codes there is no state to check, so the overview's own code is taken as it
  // is, even if absent.
  if (!codes || codes->items.empty()) return code;
  const auto active = codes->activeItems();
  // With every listed code archived there is nothing to share, even if the overview still names a
  // code.
  if (active.empty()) return std::nullopt;
  // The overview's code is kept, in its own spelling, only if it matches an active item regardless
  // of case. Otherwise the first active item stands in.
  if (code)
    for (const auto& item : active)
      if (referralEqualsIgnoringCase(*code, item.code)) return code;
  return active.front().code;
}

// Finds the value of the "ref" parameter in the query of a link: "?a=1&ref=ab%20c#top" gives "ab
// c".
std::optional<std::string> ReferralsOverview::_extractReferralSlugFromLink(const std::string& link) {
  if (link.empty()) return std::nullopt;
  // A link that GLib cannot read as a URI reference has no trustworthy query.
  if (!g_utf8_validate(link.c_str(), static_cast<gssize>(link.size()), nullptr)) return std::nullopt;
  std::string rest = link;
  // The fragment goes first, so a '?' or a "ref=" behind the '#' is not taken for part of the
  // query.
  if (auto hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
  const auto mark = rest.find('?');
  if (mark == std::string::npos) return std::nullopt;
  const std::string query = rest.substr(mark + 1);
  std::size_t start = 0;
  // A start equal to the size is still valid and reads one last empty pair; the step past `end`
  // then ends the loop.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const auto equals = pair.find('=');
    // Without '=' the position is npos, and substr takes the whole pair as the name.
    const std::string name = pair.substr(0, equals);
    if (name == "ref" && equals != std::string::npos) {
      std::string raw = pair.substr(equals + 1);
      // Plus signs turn into blanks before the unescaping; afterwards a plus written as "%2B"
      // could not be told from them.
      for (auto& c : raw)
        if (c == '+') c = ' ';
      gchar* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
      // GLib returns null for a malformed escape. The first "ref" with a '=' decides, so later
      // ones are not tried.
      if (!decoded) return std::nullopt;
      std::string value = decoded;
      g_free(decoded);
      // A value that still holds a placeholder comes from an unfilled template and is no slug.
      if (value.empty() || referralHasPlaceholder(value)) return std::nullopt;
      return value;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string ReferralsOverview::_resolveReferralLinkTemplate(const std::string& format,
                                                            const std::optional<std::string>& slug,
                                                            const std::string& code) {
  std::vector<std::pair<std::string, std::string>> values;
  // Without a slug its placeholder stays in the result, which is why `shareableLink` checks the
  // format before calling this.
  if (slug && !slug->empty()) values.emplace_back("{slug}", *slug);
  values.emplace_back("{code}", code);
  return referralFillOnce(format, values);
}

std::optional<std::string> ReferralsOverview::shareableLink() const {
  // The code is checked first, so a ready link is not shared once all codes are archived.
  const auto shareable = shareableCode();
  if (!shareable) return std::nullopt;
  // A finished link is preferred to a built one, and the overview's own link to that of the
  // detail. Blank links and unfilled templates are passed over.
  std::vector<std::optional<std::string>> candidates{link, referralLinkDetail ? referralLinkDetail->url : std::nullopt};
  for (const auto& candidate : candidates)
    if (candidate && !candidate->empty() && !referralHasPlaceholder(*candidate)) return candidate;
  // The slug comes from the detail, else from the query of the link, else from that of the
  // detail's url. A link passed over above can still help: "{code}?ref=abc" is no finished link
  // but yields the slug "abc".
  std::optional<std::string> slug = referralLinkDetail ? referralLinkDetail->slug : std::nullopt;
  if (!slug && link) slug = _extractReferralSlugFromLink(*link);
  if (!slug && referralLinkDetail && referralLinkDetail->url)
    slug = _extractReferralSlugFromLink(*referralLinkDetail->url);
  if (share.linkFormat && !share.linkFormat->empty()) {
    // Without a slug a "{slug}" of the format stays unfilled, and such a link
    // leads nowhere. What the values themselves hold is not a placeholder.
    const bool slugFilled = slug && !slug->empty();
    if (slugFilled || share.linkFormat->find("{slug}") == std::string::npos)
      return _resolveReferralLinkTemplate(*share.linkFormat, slug, *shareable);
  }
  return std::nullopt;
}

std::string ReferralsOverview::shareMessage() const {
  const auto resolved = shareableLink();
  const std::string linkText = resolved.value_or("");
  // Without a template the message is the bare link, or empty when there is none.
  if (!share.messageTemplate || share.messageTemplate->empty()) return linkText;
  if (linkText.empty()) return *share.messageTemplate;
  // Filled in one pass, so braces inside the link itself are left alone.
  return referralFillOnce(*share.messageTemplate, {{"{link}", linkText}});
}

}  // namespace nelvo
