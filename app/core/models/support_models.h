#pragma once
// The support desk's records as the service sends them: the ticket list rows,
// one ticket with its thread, the thread entries and the review prompt, plus
// the status rules shared by the ticket screens and views. The readers are
// lenient where a value is only shown (status, ticket number, bodies) and
// strict where a wrong kind means the answer cannot be trusted (ids, scores,
// the subject, the review flags): those throw SupportModelFormatError.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/models/wall_time.h"

namespace nelvo {

class SupportModelFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The one check of a ticket number that is about to enter a request path,
// wherever it came from (a link, a navigation request, a list row): the
// number is trimmed and then refused when empty, longer than 128 characters,
// not UTF-8, holding a control character, or "." or "..". Percent-encoding
// keeps the dots, and a dot segment would address the list or the desk
// itself instead of a ticket.
class SupportTicketNumber {
 public:
  static constexpr std::size_t kMaxLength = 128;
  // The trimmed number, or none when it may not be used.
  static std::optional<std::string> usable(const std::string& raw);
  // The number percent-encoded as one path segment; none when unusable.
  static std::optional<std::string> pathSegment(const std::string& raw);
};

class SupportTicketStatusHelper {
 public:
  // Trimmed, lower-cased, every "-" replaced by "_".
  static std::string normalize(const std::string& status);
  // True when the normalised status is one of the words that mean the
  // service waits for the user.
  static bool isAwaitingWord(const std::string& status);
  // A closed ticket never waits; otherwise an awaiting word or a last
  // message known to come from staff.
  static bool isAwaitingUserResponse(const std::string& status, bool isClosed,
                                     std::optional<bool> lastMessageFromStaff);
};

struct SupportTicketLastMessage {
  std::int64_t id = 0;
  std::string body;
  bool isStaff = false;
  static SupportTicketLastMessage fromJson(const nlohmann::json& json);
};

struct SupportTicketMessage {
  std::int64_t id = 0;
  std::string body;
  bool isStaff = false;
  std::optional<WallTime> createdAt;
  static SupportTicketMessage fromJson(const nlohmann::json& json);
};

struct SupportTicketReviewPrompt {
  bool eligible = false;
  bool submitted = false;
  std::optional<std::string> type;
  std::int64_t scoreMin = 1;
  std::int64_t scoreMax = 5;
  std::optional<std::int64_t> commentMaxLength;
  std::optional<std::string> submitPath;
  // Any value: the default prompt unless it is an object.
  static SupportTicketReviewPrompt fromJson(const nlohmann::json& value);
};

struct SupportTicketDetail {
  std::string ticketNumber;
  std::string subject;
  std::string status = "open";
  bool isClosed = false;
  std::optional<WallTime> closedAt;
  std::vector<SupportTicketMessage> messages;
  SupportTicketReviewPrompt reviewPrompt;

  static SupportTicketDetail fromJson(const nlohmann::json& json);
  bool isAwaitingUserResponse() const;
};

struct SupportTicketSummary {
  std::string ticketNumber;
  std::string subject;
  std::string status = "open";
  std::optional<WallTime> updatedAt;
  bool isClosed = false;
  std::optional<WallTime> closedAt;
  std::optional<SupportTicketLastMessage> lastMessage;

  static SupportTicketSummary fromJson(const nlohmann::json& json);
  // The list row of a ticket a screen hands back after showing it.
  static SupportTicketSummary fromDetail(const SupportTicketDetail& detail);
  bool isAwaitingUserResponse() const;
};

}  // namespace nelvo
