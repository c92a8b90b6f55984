#include "core/models/support_models.h"

#include <gtest/gtest.h>

namespace nelvo {
using nlohmann::json;

namespace {

TEST(SupportTicketStatusHelperTest, NormalisesAndDecidesWhetherTheUserIsAwaited) {
  EXPECT_EQ(SupportTicketStatusHelper::normalize("  Waiting-For-CUSTOMER "), "waiting_for_customer");
  struct Case {
    const char* status;
    bool closed;
    std::optional<bool> lastFromStaff;
    bool awaiting;
  };
  for (const Case& c : std::vector<Case>{
           {"WAITING-FOR-CUSTOMER", false, std::nullopt, true},
           {"pending_user_response", false, false, true},
           {"awaiting_response", true, true, false},  // closed never waits
           {"open", false, true, true},               // staff spoke last
           {"open", false, false, false},
           {"open", false, std::nullopt, false},
           {"pending", false, std::nullopt, false},
       })
    EXPECT_EQ(SupportTicketStatusHelper::isAwaitingUserResponse(c.status, c.closed, c.lastFromStaff), c.awaiting)
        << c.status;
}

TEST(SupportTicketNumberTest, OnlyNumbersThatStayOneSegmentAreUsable) {
  struct Case {
    std::string raw;
    std::optional<std::string> usable, segment;
  };
  for (const Case& c : std::vector<Case>{
           {" T-1042 ", "T-1042", "T-1042"},
           {"a/b c", "a/b c", "a%2Fb%20c"},
           {"%2e%2e", "%2e%2e", "%252e%252e"},  // stays literal text, never a dot segment
           {"...", "...", "..."},
           {"", std::nullopt, std::nullopt},
           {"   ", std::nullopt, std::nullopt},
           {".", std::nullopt, std::nullopt},
           {" .. ", std::nullopt, std::nullopt},
           {"12\n3", std::nullopt, std::nullopt},
           {"12\x7f", std::nullopt, std::nullopt},
           {"\xc2\x85x", std::nullopt, std::nullopt},  // C1 control (NEL)
           {"\xff", std::nullopt, std::nullopt},        // not UTF-8
           {std::string(128, '7'), std::string(128, '7'), std::string(128, '7')},
           {std::string(129, '7'), std::nullopt, std::nullopt},
           {"\xc3\xa4" + std::string(127, 'x'), "\xc3\xa4" + std::string(127, 'x'),
            "%C3%A4" + std::string(127, 'x')},  // 128 characters, more bytes
       }) {
    EXPECT_EQ(SupportTicketNumber::usable(c.raw), c.usable) << c.raw;
    EXPECT_EQ(SupportTicketNumber::pathSegment(c.raw), c.segment) << c.raw;
  }
}

TEST(SupportModelsTest, StaffRuleReadsFlagsThenRoles) {
  struct Case {
    json message;
    bool staff;
  };
  for (const Case& c : std::vector<Case>{
           {{{"is_staff", " YES "}}, true},
           {{{"is_staff", 2}}, true},
           {{{"is_staff", 0}, {"role", "admin"}}, false},  // a known flag wins
           {{{"is_staff", "maybe"}, {"role", " Admin "}}, true},
           {{{"is_staff", "maybe"}, {"role", "customer"}}, false},
           {{{"is_staff", nullptr}, {"from_staff", true}}, true},
           {{{"isAgent", "no"}}, false},
           {{{"sender_type", "TEAM"}}, true},
           {json::object(), false},
       })
    EXPECT_EQ(SupportTicketMessage::fromJson(c.message).isStaff, c.staff) << c.message.dump();
}

TEST(SupportModelsTest, SummaryReadsKeysInOrderWithDefaults) {
  auto s = SupportTicketSummary::fromJson(json::object());
  EXPECT_EQ(s.ticketNumber, "");
  EXPECT_EQ(s.subject, "");
  EXPECT_EQ(s.status, "open");
  EXPECT_FALSE(s.isClosed);
  EXPECT_FALSE(s.updatedAt);
  EXPECT_FALSE(s.lastMessage);

  s = SupportTicketSummary::fromJson(json{{"ticketNumber", 1042},
                                          {"status", "Resolved"},
                                          {"created_at", "2030-01-02T03:04:05Z"},
                                          {"closedAt", "2030-01-03 10:00:00+02:00"},
                                          {"lastMessage", {{"message", "hi"}, {"role", "agent"}}}});
  EXPECT_EQ(s.ticketNumber, "1042");
  EXPECT_TRUE(s.isClosed);  // from the status
  ASSERT_TRUE(s.updatedAt);
  EXPECT_EQ(WallTimes::toIso8601Utc(*s.updatedAt), "2030-01-02T03:04:05.000Z");
  ASSERT_TRUE(s.closedAt);
  EXPECT_EQ(WallTimes::toIso8601Utc(*s.closedAt), "2030-01-03T08:00:00.000Z");
  ASSERT_TRUE(s.lastMessage);
  EXPECT_EQ(s.lastMessage->body, "hi");
  EXPECT_TRUE(s.lastMessage->isStaff);

  // An explicit flag wins over the status; text that is no time is no time;
  // a last message that is not an object is ignored.
  s = SupportTicketSummary::fromJson(
      json{{"is_closed", false}, {"status", "resolved"}, {"updated_at", "yesterday"}, {"last_message", "text"}});
  EXPECT_FALSE(s.isClosed);
  EXPECT_FALSE(s.updatedAt);
  EXPECT_FALSE(s.lastMessage);
}

TEST(SupportModelsTest, ThreadTakesTheFirstListWithMessagesElseTheTicketText) {
  auto d = SupportTicketDetail::fromJson(json{{"messages", json::array()}, {"replies", {{{"id", 7}, {"body", "r"}}, 5}}});
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_EQ(d.messages[0].id, 7);

  d = SupportTicketDetail::fromJson(json{{"message", "  help me  "}, {"created_at", "2030-01-01T00:00:00Z"}});
  ASSERT_EQ(d.messages.size(), 1u);
  EXPECT_EQ(d.messages[0].body, "  help me  ");
  EXPECT_EQ(d.messages[0].id, 0);
  EXPECT_FALSE(d.messages[0].isStaff);
  EXPECT_TRUE(d.messages[0].createdAt);

  EXPECT_TRUE(SupportTicketDetail::fromJson(json{{"message", "   "}}).messages.empty());
}

TEST(SupportModelsTest, StrictMembersOfTheWrongKindCannotBeRead) {
  for (const json& bad : {json{{"subject", 5}}, json{{"messages", {{{"id", "x"}}}}},
                          json{{"messages", {{{"id", 1.5}}}}}, json{{"review_prompt", {{"eligible", "yes"}}}},
                          json{{"review_prompt", {{"score_max", "5"}}}}})
    EXPECT_THROW(SupportTicketDetail::fromJson(bad), SupportModelFormatError) << bad.dump();
  EXPECT_THROW(SupportTicketSummary::fromJson(json::array()), SupportModelFormatError);
}

TEST(SupportModelsTest, ReviewPromptDefaultsUnlessAnObject) {
  for (const json& v : {json(), json::array(), json("x")}) {
    auto p = SupportTicketReviewPrompt::fromJson(v);
    EXPECT_FALSE(p.eligible);
    EXPECT_EQ(p.scoreMin, 1);
    EXPECT_EQ(p.scoreMax, 5);
    EXPECT_FALSE(p.commentMaxLength);
  }
  auto p = SupportTicketReviewPrompt::fromJson(
      json{{"eligible", true}, {"scoreMax", 10}, {"comment_max_length", 200}, {"submit_path", "/x"}});
  EXPECT_TRUE(p.eligible);
  EXPECT_EQ(p.scoreMax, 10);
  EXPECT_EQ(p.commentMaxLength, 200);
  EXPECT_EQ(p.submitPath, "/x");
}

TEST(SupportModelsTest, SummaryFromADetailTakesItsLastMessage) {
  auto d = SupportTicketDetail::fromJson(json{{"ticket_number", " T-9 "},
                                              {"status", "awaiting_user"},
                                              {"messages",
                                               {{{"id", 1}, {"body", "q"}, {"created_at", "2030-01-01T00:00:00Z"}},
                                                {{"id", 2}, {"body", "a"}, {"is_staff", true},
                                                 {"created_at", "2030-01-02T00:00:00Z"}}}}});
  EXPECT_TRUE(d.isAwaitingUserResponse());
  auto s = SupportTicketSummary::fromDetail(d);
  EXPECT_EQ(s.ticketNumber, "T-9");
  EXPECT_EQ(s.status, "awaiting_user");
  ASSERT_TRUE(s.lastMessage);
  EXPECT_EQ(s.lastMessage->id, 2);
  EXPECT_TRUE(s.lastMessage->isStaff);
  EXPECT_EQ(WallTimes::toIso8601Utc(*s.updatedAt), "2030-01-02T00:00:00.000Z");

  d.isClosed = true;
  d.closedAt = WallTimes::fromEpochMs(5000);
  s = SupportTicketSummary::fromDetail(d);
  EXPECT_EQ(s.status, "closed");
  EXPECT_EQ(s.updatedAt, d.closedAt);
  EXPECT_FALSE(s.isAwaitingUserResponse());

  s = SupportTicketSummary::fromDetail(SupportTicketDetail{});
  EXPECT_FALSE(s.lastMessage);
  EXPECT_FALSE(s.updatedAt);
}

}  // namespace

}  // namespace nelvo
