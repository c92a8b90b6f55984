#pragma once
// A support desk on FakeNelvoService under "<prefix>/account/support/tickets":
// the list and one ticket (answered inside "data", with or without a
// "ticket" member, or bare, as set), create, reply, close (also answered
// with the status alone) and the review at its default path. Every call
// needs the desk's bearer token; others get 401. A ticket's path segment is
// percent-decoded to find it (the requests keep the segment as sent).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_nelvo_service.h"

namespace nelvo::test {

struct FakeSupportMessage {
  std::int64_t id = 0;
  std::string body;
  bool staff = false;
  std::string createdAt = "2026-03-02T10:00:00Z";
};

struct FakeSupportTicket {
  std::string number;
  std::string subject;
  std::string status = "open";
  bool closed = false;
  std::optional<std::string> closedAt;
  std::vector<FakeSupportMessage> messages;
  std::string updatedAt = "2026-03-02T10:00:00Z";
  // The ticket's "review_prompt"; none leaves it out.
  std::optional<nlohmann::json> reviewPrompt;
  // Reviews received, in order.
  std::vector<nlohmann::json> reviews;
};

enum class FakeSupportShape {
  // {"success": true, "data": {"ticket": {...}}} / {"data": {"tickets": [...]}}
  dataWithTicket,
  // {"data": {...ticket...}} / {"tickets": [...]}
  bare,
};

struct FakeSupportDesk {
  std::string accountToken = "support-token-7c1d";
  std::vector<FakeSupportTicket> tickets;
  FakeSupportShape shape = FakeSupportShape::dataWithTicket;
  // Close answers {"status": "closed"} only.
  bool closeAnswersStatusOnly = false;
  // The staff answer appended after every user reply; none adds nothing.
  std::optional<std::string> staffAnswer;
  std::int64_t nextMessageId = 500;
  int nextNumber = 1003;

  FakeSupportTicket* find(const std::string& number);
  nlohmann::json ticketJson(const FakeSupportTicket& ticket) const;
  nlohmann::json summaryJson(const FakeSupportTicket& ticket) const;
};

class SupportApiFixtures {
 public:
  static constexpr const char* kTicketsPath = "/api/v1/account/support/tickets";

  // The desk's routes; requests under the tickets path that match no route
  // fall back to the desk as well.
  static void install(FakeNelvoService& service, std::shared_ptr<FakeSupportDesk> desk,
                      const std::string& prefix = "/api/v1");
  // An error envelope: {"success": false, "message", "error_code"}.
  static FakeResponse errorEnvelope(int status, const std::string& message, const std::string& code);
  // Two staff-and-user tickets, one awaiting the user, one closed.
  static std::shared_ptr<FakeSupportDesk> sampleDesk();
};

}  // namespace nelvo::test
