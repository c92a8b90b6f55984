/*
 * Builds the ticket records from JSON and decides whether a ticket waits for the user. The
 * fromJson readers take a value from the first of several spellings of a key through firstPresent,
 * then convert it leniently or throw SupportModelFormatError, which passes up and refuses the
 * whole record. Status is read before the closed flag, since isClosedOf falls back on it. Both
 * awaiting checks feed status, closed flag and the sender of the last message to
 * SupportTicketStatusHelper. SupportTicketNumber is separate and vets a number before it goes into
 * a request path.
 */
#include "core/models/support_models.h"

#include <array>
#include <string_view>

#include <glib.h>

#include "core/utils/text_utils.h"
#include "platform/io/http_client.h"
#include "platform/io/json_read.h"

namespace nelvo {

namespace {

using nlohmann::json;

// Entries must be in the form normalize produces, lower case with underscores, because
// isAwaitingWord compares exactly. "Waiting-On-User" becomes "waiting_on_user" and matches.
constexpr std::array<std::string_view, 10> kAwaitingWords{
    "awaiting_response", "awaiting_user",   "awaiting_user_response", "waiting_for_customer", "waiting_on_customer",
    "waiting_for_user",  "waiting_on_user", "needs_response",         "pending_user",         "pending_user_response"};

// The first of `keys` whose value is present and not null, else null.
const json& firstPresent(const json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const json& value = ModelJson::member(object, key);
    // A null does not end the search: {"closed_at": null, "closedAt": "x"} gives "x". The result
    // refers into `object`, which must outlive it.
    if (!value.is_null()) return value;
  }
  // Static because a reference to it is returned; a local would be gone by then.
  static const json none;
  return none;
}

std::optional<std::string> textOfFirst(const json& object, std::initializer_list<const char*> keys) {
  const json& value = firstPresent(object, keys);
  if (value.is_null()) return std::nullopt;
  return ModelJson::textForm(value);
}

// An integer when present (a float or a text is a format error).
std::optional<std::int64_t> strictIntOf(const json& object, std::initializer_list<const char*> keys) {
  const json& value = firstPresent(object, keys);
  if (value.is_null()) return std::nullopt;
  if (!value.is_number_integer()) throw SupportModelFormatError(std::string("\"") + *keys.begin() + "\" is not an integer");
  return value.get<std::int64_t>();
}

bool strictBoolOf(const json& object, const char* key) {
  const json& value = ModelJson::member(object, key);
  if (value.is_null()) return false;
  if (!value.is_boolean()) throw SupportModelFormatError(std::string("\"") + key + "\" is not a flag");
  return value.get<bool>();
}

// Absent or null: no time; a text that parses as ISO 8601: that instant;
// anything else (a number too, taken as its text): no time.
std::optional<WallTime> timeOf(const json& object, std::initializer_list<const char*> keys) {
  const json& value = firstPresent(object, keys);
  if (value.is_null()) return std::nullopt;
  return WallTimes::parseIso8601(ModelJson::textForm(value));
}

// None means undecided, not false, and lets isStaffOf go on to the role. " Yes " and 2 give true,
// "no" and 0 false, "maybe" none.
std::optional<bool> flagWord(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    const std::string word = text::lower(text::trim(value.get<std::string>()));
    if (word == "true" || word == "1" || word == "yes") return true;
    if (word == "false" || word == "0" || word == "no") return false;
  }
  return std::nullopt;
}

bool isStaffOf(const json& object) {
  // A readable flag wins over the role: is_staff false with role "admin" is not staff. Only the
  // first non-null flag is looked at; if it is unreadable, the role decides.
  if (auto flag = flagWord(firstPresent(object, {"is_staff", "from_staff", "is_agent", "isAgent"}))) return *flag;
  const json& role = firstPresent(object, {"author_type", "sender_type", "author_role", "role"});
  if (role.is_null()) return false;
  const std::string word = text::lower(text::trim(ModelJson::textForm(role)));
  return word == "staff" || word == "agent" || word == "support" || word == "admin" || word == "team";
}

bool isClosedOf(const json& object, const std::string& status) {
  const json& flag = firstPresent(object, {"is_closed", "isClosed"});
  // Only a real boolean overrides the status. is_closed false keeps a "resolved" ticket open,
  // while is_closed 1 is passed over and the status decides.
  if (flag.is_boolean()) return flag.get<bool>();
  const std::string normalized = SupportTicketStatusHelper::normalize(status);
  return normalized == "closed" || normalized == "resolved" || normalized == "done";
}

std::string subjectOf(const json& object) {
  const json& value = ModelJson::member(object, "subject");
  if (value.is_null()) return "";
  if (!value.is_string()) throw SupportModelFormatError("\"subject\" is not a text");
  return value.get<std::string>();
}

void requireObject(const json& value, const char* what) {
  if (!value.is_object()) throw SupportModelFormatError(std::string(what) + " is not an object");
}

std::vector<SupportTicketMessage> threadOf(const json& ticket) {
  for (const char* key : {"messages", "replies", "comments"}) {
    const json& list = ModelJson::member(ticket, key);
    if (!list.is_array()) continue;
    std::vector<SupportTicketMessage> messages;
    // Entries that are not objects are skipped, as fromJson would throw on them and one stray
    // entry would refuse the ticket.
    for (const json& element : list)
      if (element.is_object()) messages.push_back(SupportTicketMessage::fromJson(element));
    // An empty result moves on to the next key, so "messages": [] still lets "replies" supply the
    // thread.
    if (!messages.empty()) return messages;
  }
  // A ticket without a thread may carry its text directly. It becomes a single entry with id 0 and
  // isStaff false, so it does not by itself make the ticket wait for the user.
  if (auto single = textOfFirst(ticket, {"message", "body"}); single && !text::trim(*single).empty()) {
    SupportTicketMessage only;
    only.body = *single;
    only.createdAt = timeOf(ticket, {"created_at"});
    return {only};
  }
  return {};
}

}  // namespace

std::optional<std::string> SupportTicketNumber::usable(const std::string& raw) {
  std::string id = text::trim(raw);
  if (id.empty() || id == "." || id == "..") return std::nullopt;
  // Has to come before the calls below, since g_utf8_strlen and g_utf8_next_char assume valid
  // UTF-8. With a given length it also refuses a null byte inside the text, so the loop below,
  // which stops at the first null, sees the whole number.
  if (!g_utf8_validate(id.c_str(), static_cast<gssize>(id.size()), nullptr)) return std::nullopt;
  // Counts characters, not bytes: 128 two-byte letters are 256 bytes and still pass.
  if (static_cast<std::size_t>(g_utf8_strlen(id.c_str(), static_cast<gssize>(id.size()))) > kMaxLength)
    return std::nullopt;
  for (const char* p = id.c_str(); *p; p = g_utf8_next_char(p))
    if (g_unichar_iscntrl(g_utf8_get_char(p))) return std::nullopt;
  return id;
}

std::optional<std::string> SupportTicketNumber::pathSegment(const std::string& raw) {
  auto id = usable(raw);
  if (!id) return std::nullopt;
  return platform::HttpClient::percentEncode(*id);
}

std::string SupportTicketStatusHelper::normalize(const std::string& status) {
  std::string out = text::lower(text::trim(status));
  for (char& c : out)
    if (c == '-') c = '_';
  return out;
}

bool SupportTicketStatusHelper::isAwaitingWord(const std::string& status) {
  const std::string normalized = normalize(status);
  for (auto word : kAwaitingWords)
    if (normalized == word) return true;
  return false;
}

bool SupportTicketStatusHelper::isAwaitingUserResponse(const std::string& status, bool isClosed,
                                                       std::optional<bool> lastMessageFromStaff) {
  if (isClosed) return false;
  return isAwaitingWord(status) || lastMessageFromStaff.value_or(false);
}

namespace {

// The fields a thread entry and the list's last message share.
template <typename Entry>
Entry entryOf(const json& object, const char* what) {
  requireObject(object, what);
  Entry m;
  // A missing id becomes 0, but an id sent as text throws.
  m.id = strictIntOf(object, {"id"}).value_or(0);
  m.body = textOfFirst(object, {"body", "message"}).value_or("");
  m.isStaff = isStaffOf(object);
  return m;
}

}  // namespace

SupportTicketLastMessage SupportTicketLastMessage::fromJson(const json& object) {
  return entryOf<SupportTicketLastMessage>(object, "the last message");
}

SupportTicketMessage SupportTicketMessage::fromJson(const json& object) {
  auto m = entryOf<SupportTicketMessage>(object, "a ticket message");
  m.createdAt = timeOf(object, {"created_at"});
  return m;
}

SupportTicketReviewPrompt SupportTicketReviewPrompt::fromJson(const json& value) {
  SupportTicketReviewPrompt p;
  if (!value.is_object()) return p;
  // An object is read strictly: a wrong kind of flag or score throws out of here and refuses the
  // ticket that holds the prompt.
  p.eligible = strictBoolOf(value, "eligible");
  p.submitted = strictBoolOf(value, "submitted");
  p.type = textOfFirst(value, {"type"});
  p.scoreMin = strictIntOf(value, {"score_min", "scoreMin"}).value_or(1);
  p.scoreMax = strictIntOf(value, {"score_max", "scoreMax"}).value_or(5);
  p.commentMaxLength = strictIntOf(value, {"comment_max_length", "commentMaxLength"});
  p.submitPath = textOfFirst(value, {"submit_path", "submitPath"});
  return p;
}

SupportTicketDetail SupportTicketDetail::fromJson(const json& object) {
  requireObject(object, "the ticket");
  SupportTicketDetail d;
  d.ticketNumber = text::trim(textOfFirst(object, {"ticket_number", "ticketNumber"}).value_or(""));
  d.subject = subjectOf(object);
  d.status = textOfFirst(object, {"status"}).value_or("open");
  d.isClosed = isClosedOf(object, d.status);
  d.closedAt = timeOf(object, {"closed_at", "closedAt"});
  d.messages = threadOf(object);
  d.reviewPrompt = SupportTicketReviewPrompt::fromJson(firstPresent(object, {"review_prompt", "reviewPrompt"}));
  return d;
}

bool SupportTicketDetail::isAwaitingUserResponse() const {
  std::optional<bool> lastFromStaff;
  // The last entry in received order counts as the newest; threadOf does not sort.
  if (!messages.empty()) lastFromStaff = messages.back().isStaff;
  return SupportTicketStatusHelper::isAwaitingUserResponse(status, isClosed, lastFromStaff);
}

SupportTicketSummary SupportTicketSummary::fromJson(const json& object) {
  requireObject(object, "a ticket");
  SupportTicketSummary s;
  s.ticketNumber = text::trim(textOfFirst(object, {"ticket_number", "ticketNumber"}).value_or(""));
  s.subject = subjectOf(object);
  s.status = textOfFirst(object, {"status"}).value_or("open");
  // created_at steps in when updated_at is absent or null, not when it fails to parse.
  s.updatedAt = timeOf(object, {"updated_at", "created_at"});
  s.isClosed = isClosedOf(object, s.status);
  s.closedAt = timeOf(object, {"closed_at", "closedAt"});
  const json& last = firstPresent(object, {"last_message", "lastMessage"});
  if (last.is_object()) s.lastMessage = SupportTicketLastMessage::fromJson(last);
  return s;
}

SupportTicketSummary SupportTicketSummary::fromDetail(const SupportTicketDetail& detail) {
  SupportTicketSummary s;
  s.ticketNumber = detail.ticketNumber;
  s.subject = detail.subject;
  s.isClosed = detail.isClosed;
  s.closedAt = detail.closedAt;
  // A closed ticket shows "closed" whatever its own word was, so "resolved", or "open" with
  // is_closed true, becomes "closed" in the row.
  s.status = detail.isClosed ? "closed" : detail.status;
  s.updatedAt = detail.closedAt;
  // The closing time comes first, then the last message's time; with neither, updatedAt stays
  // none.
  if (!s.updatedAt && !detail.messages.empty()) s.updatedAt = detail.messages.back().createdAt;
  if (!detail.messages.empty()) {
    const auto& m = detail.messages.back();
    // Filled by position: id, body, isStaff must follow the order of the struct's fields.
    s.lastMessage = SupportTicketLastMessage{m.id, m.body, m.isStaff};
  }
  return s;
}

bool SupportTicketSummary::isAwaitingUserResponse() const {
  std::optional<bool> lastFromStaff;
  if (lastMessage) lastFromStaff = lastMessage->isStaff;
  return SupportTicketStatusHelper::isAwaitingUserResponse(status, isClosed, lastFromStaff);
}

}  // namespace nelvo
