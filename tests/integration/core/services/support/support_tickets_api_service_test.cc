// The support service against the fake desk: both answer shapes, what each
// call sends (headers, bodies, the ticket segment), the retry rule for the
// calls that change something, errors, unreadable answers and the review
// address.
#include "core/services/support/support_tickets_api_service.h"

#include <gtest/gtest.h>

#include "platform/async/run.h"
#include "tests/fakes/support_api_fixtures.h"

namespace nelvo {
namespace {

using nlohmann::json;
using test::FakeResponse;
using test::SupportApiFixtures;

// Stands in for the signed-in account. The test sets the token directly, and initialize only
// counts its calls without producing a token, so a service that finds none stays signed out even
// after trying the stored session.
class SupportDeskTokenSource : public AccountTokenSource {
 public:
  std::optional<std::string> token;
  int initializeCalls = 0;
  std::optional<std::string> currentToken() const override { return token; }
  platform::Task<void> initialize() override {
    ++initializeCalls;
    co_return;
  }
};

class SupportTicketsApiServiceTest : public ::testing::Test {
 protected:
  // Gives the token source the desk's own account token, so calls start out signed in. A test for
  // the signed-out case has to reset the token itself.
  void SetUp() override {
    desk = SupportApiFixtures::sampleDesk();
    SupportApiFixtures::install(fake, desk);
    tokens->token = desk->accountToken;
  }
  // Builds a new service on each call, but all of them share the token source and the fake, so
  // changes to either reach services already made. The base address ends in a slash, and relative
  // review paths are expected below /api/v1/.
  SupportTicketsApiService service() { return SupportTicketsApiService(tokens, fake.baseUrl() + "/api/v1/"); }
  template <typename T>
  T run(platform::Task<T> task) {
    // Drives the task to its end before returning. An exception thrown inside the task leaves
    // here, which is what lets EXPECT_THROW and the try blocks see it.
    return platform::runTask(std::move(task));
  }
  // Appends the tail as it stands, so it must bring its own leading slash and already be
  // percent-encoded.
  std::string ticketPath(const std::string& tail) { return std::string(SupportApiFixtures::kTicketsPath) + tail; }

  test::FakeNelvoService fake;
  std::shared_ptr<test::FakeSupportDesk> desk;
  std::shared_ptr<SupportDeskTokenSource> tokens = std::make_shared<SupportDeskTokenSource>();
};

TEST_F(SupportTicketsApiServiceTest, ListAndDetailReadTheSameInBothAnswerShapes) {
  for (auto shape : {test::FakeSupportShape::dataWithTicket, test::FakeSupportShape::bare}) {
    desk->shape = shape;
    auto s = service();
    auto list = run(s.listTickets());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].ticketNumber, "T-1002");
    EXPECT_TRUE(list[0].isAwaitingUserResponse());
    EXPECT_TRUE(list[1].isClosed);
    ASSERT_TRUE(list[1].lastMessage);
    EXPECT_TRUE(list[1].lastMessage->isStaff);

    // The blanks around the number must be trimmed before the path is built. The count after the
    // loop finds both requests, one for each shape, under the plain /T-1002.
    auto detail = run(s.getTicket(" T-1002 "));
    EXPECT_EQ(detail.subject, "Cannot connect from the hotel network");
    ASSERT_EQ(detail.messages.size(), 2u);
    EXPECT_TRUE(detail.messages[1].isStaff);
  }
  EXPECT_EQ(fake.requests("GET", ticketPath("/T-1002")).size(), 2u);
}

// A list that is null, or an object where a list belongs, reads as no tickets and does not throw.
// In the last case data.data holds four elements, of which 3 and "y" are skipped and the two
// objects remain, giving 2 rows.
TEST_F(SupportTicketsApiServiceTest, ListPayloadsOfOtherShapes) {
  struct Case {
    const char* name;
    json body;
    std::size_t rows;
  } cases[] = {
      {"tickets empty", json{{"data", {{"tickets", json::array()}}}}, 0},
      {"both null", json{{"data", nullptr}, {"tickets", nullptr}}, 0},
      {"tickets null, data object", json{{"data", {{"tickets", nullptr}, {"data", {{"a", 1}}}}}}, 0},
      {"data list in payload", json{{"data", {{"data", {{{"subject", "x"}}, 3, "y", {{"subject", "z"}}}}}}}, 2},
  };
  for (const auto& c : cases) {
    fake.enqueue("GET", SupportApiFixtures::kTicketsPath, FakeResponse::json(200, c.body));
    EXPECT_EQ(run(service().listTickets()).size(), c.rows) << c.name;
  }
}

TEST_F(SupportTicketsApiServiceTest, CallsCarryTheBearerSetAndPostsDeclareJson) {
  auto s = service();
  auto created = run(s.createTicket("  Router setup \n", "  It drops every hour.  "));
  run(s.replyToTicket(created.ticketNumber, " Still dropping "));
  // A comment of blanks alone counts as none. The body must then be exactly {"score": 4}, with no
  // empty "comment" key, while " Quick help " in the next call is trimmed and sent.
  run(s.submitReview(created.ticketNumber, 4, "   ", std::nullopt));
  run(s.submitReview(created.ticketNumber, 5, " Quick help ", std::nullopt));
  run(s.closeTicket(created.ticketNumber));
  run(s.listTickets());

  EXPECT_EQ(created.ticketNumber, "T-1003");
  // The paths are built from the number the desk returned, so the later calls must have used that
  // number and not one known beforehand.
  const std::string base = ticketPath("/" + created.ticketNumber);
  auto create = fake.requests("POST", SupportApiFixtures::kTicketsPath);
  auto reply = fake.requests("POST", base + "/reply");
  auto reviews = fake.requests("POST", base + "/review");
  auto close = fake.requests("POST", base + "/close");
  ASSERT_EQ(create.size(), 1u);
  ASSERT_EQ(reply.size(), 1u);
  ASSERT_EQ(reviews.size(), 2u);
  ASSERT_EQ(close.size(), 1u);
  // Compares the whole object, so an extra key in the body fails as surely as a wrong value. The
  // outer blanks and the line break of the input must be gone.
  EXPECT_EQ(*create[0].json(), (json{{"subject", "Router setup"}, {"message", "It drops every hour."}}));
  EXPECT_EQ(*reply[0].json(), (json{{"message", "Still dropping"}}));
  EXPECT_EQ(*reviews[0].json(), (json{{"score", 4}}));
  EXPECT_EQ(*reviews[1].json(), (json{{"score", 5}, {"comment", "Quick help"}}));
  // Closing sends no body at all, yet the loop below still expects it to declare a JSON content
  // type, as it does for every POST.
  EXPECT_EQ(close[0].body, "");
  for (const auto& r : fake.requests()) {
    EXPECT_EQ(r.header("Authorization"), "Bearer " + desk->accountToken) << r.method << " " << r.path;
    EXPECT_EQ(r.header("X-Client"), "mobile") << r.path;
    EXPECT_EQ(r.header("User-Agent"), "NelvoVPN-Mobile") << r.path;
    EXPECT_EQ(r.header("Accept"), "application/json") << r.path;
    if (r.method == "POST") { EXPECT_EQ(r.header("Content-Type"), "application/json") << r.path; }
  }
}

TEST_F(SupportTicketsApiServiceTest, WithoutATokenNothingIsSent) {
  tokens->token.reset();
  auto s = service();
  try {
    run(s.listTickets());
    ADD_FAILURE() << "no error";
  } catch (const SupportApiException& e) {
    EXPECT_EQ(e.code(), "not_authenticated");
    EXPECT_EQ(e.message(), "Sign in required");
  }
  // A missing token makes the service call initialize and look again before it gives up. The count
  // is taken before createTicket, which may try the session once more.
  EXPECT_EQ(tokens->initializeCalls, 1);  // the stored session was tried once
  EXPECT_THROW(run(s.createTicket("Subject", "Body")), SupportApiException);
  EXPECT_EQ(fake.requestCount(), 0u);
}

TEST_F(SupportTicketsApiServiceTest, TicketNumbersEnterThePathAsOneCheckedSegment) {
  // Renames the ticket in the desk itself, so the detail can only be found if the encoded segment
  // decodes back to the same number.
  desk->tickets[0].number = "a/b?c";
  auto detail = run(service().getTicket("a/b?c"));
  EXPECT_EQ(detail.subject, desk->tickets[0].subject);
  // Unencoded, the slash would split the number into two segments and the question mark would
  // begin a query. Encoded, a/b?c travels as the single segment a%2Fb%3Fc.
  EXPECT_EQ(fake.requests("GET", ticketPath("/a%2Fb%3Fc")).size(), 1u);

  fake.clearRequests();
  auto s = service();
  // Blank numbers would leave the segment empty, and "." and ".." have a meaning of their own in a
  // path, also once " .. " is trimmed. A line break inside the number is refused too. Each of the
  // four calls must check this before sending, as the zero request count shows.
  for (const char* bad : {"", " ", ".", "..", " .. ", "x\ny"}) {
    EXPECT_THROW(run(s.getTicket(bad)), SupportApiException) << bad;
    EXPECT_THROW(run(s.replyToTicket(bad, "hi")), SupportApiException) << bad;
    EXPECT_THROW(run(s.closeTicket(bad)), SupportApiException) << bad;
    EXPECT_THROW(run(s.submitReview(bad, 5, "", std::nullopt)), SupportApiException) << bad;
  }
  EXPECT_EQ(fake.requestCount(), 0u);
}

TEST_F(SupportTicketsApiServiceTest, ChangesAreSentOnceAfterAServerErrorButRetriedAfterARateLimit) {
  // A server error does not tell whether the change was made, so repeating the call could open a
  // second ticket. The queued answer takes the place of the desk's own, which is why the desk
  // still holds 2 tickets afterwards.
  fake.enqueue("POST", SupportApiFixtures::kTicketsPath, SupportApiFixtures::errorEnvelope(500, "Boom", "server_error"));
  auto s = service();
  try {
    run(s.createTicket("Subject", "Body"));
    ADD_FAILURE() << "no error";
  } catch (const SupportApiException& e) {
    EXPECT_EQ(e.message(), "Boom");
    EXPECT_EQ(e.code(), "server_error");
  }
  EXPECT_EQ(fake.requests("POST", SupportApiFixtures::kTicketsPath).size(), 1u);
  EXPECT_EQ(desk->tickets.size(), 2u);

  fake.clearRequests();
  // A rate limit turns the request away, so repeating it cannot double the change. Only one 429 is
  // queued: the second POST reaches the desk, which makes 2 requests but a single new ticket, from
  // 2 to 3.
  fake.enqueue("POST", SupportApiFixtures::kTicketsPath,
               FakeResponse{429, {{"Retry-After", "0"}}, R"({"message":"Slow down"})"});
  auto created = run(s.createTicket("Subject", "Body"));
  EXPECT_EQ(fake.requests("POST", SupportApiFixtures::kTicketsPath).size(), 2u);
  EXPECT_EQ(created.subject, "Subject");
  EXPECT_EQ(desk->tickets.size(), 3u);

  fake.clearRequests();
  // The wait arrives as the text "7" and must be read as the number 7. Unlike the 429, this 503 is
  // not repeated even though it names a wait; the wait is only handed to the caller.
  fake.enqueue("POST", ticketPath("/T-1002/close"),
               FakeResponse::json(503, json{{"message", "Maintenance"}, {"retry_after_seconds", "7"}}));
  try {
    run(s.closeTicket("T-1002"));
    ADD_FAILURE() << "no error";
  } catch (const SupportApiException& e) {
    EXPECT_EQ(e.message(), "Maintenance");
    EXPECT_EQ(e.retryAfter(), 7);
  }
  EXPECT_EQ(fake.requestCount(), 1u);
  EXPECT_FALSE(desk->tickets[0].closed);
}

TEST_F(SupportTicketsApiServiceTest, ErrorAnswersAndUnreadableAnswers) {
  auto s = service();
  // The body is HTML, so there is no message or code to take from it. Both must then be derived
  // from the status: 404 gives the generic text with the number and the code "not_found".
  fake.enqueue("GET", ticketPath("/T-1002"), FakeResponse{404, {}, "<html>Not Found</html>"});
  try {
    run(s.getTicket("T-1002"));
    ADD_FAILURE() << "no error";
  } catch (const SupportApiException& e) {
    EXPECT_EQ(e.message(), "Support request failed (HTTP 404)");
    EXPECT_EQ(e.code(), "not_found");
  }
  // Answers with status 200 whose content has the wrong type. Values are not converted: the text
  // "7" is no integer id, "true" is no boolean and 1.0 is no integer score. Each must raise the
  // format error, not the exception used for refused requests.
  struct Case {
    const char* name;
    std::string body;
  } unreadable[] = {
      {"data array", R"({"data":[1,2]})"},
      {"not JSON", "ok"},
      {"array body", "[]"},
      {"id not integer", R"({"data":{"ticket":{"messages":[{"id":"7","body":"x"}]}}})"},
      {"eligible not boolean", R"({"data":{"review_prompt":{"eligible":"true"}}})"},
      {"score_min not integer", R"({"data":{"review_prompt":{"score_min":1.0}}})"},
      {"subject not text", R"({"data":{"subject":["a"]}})"},
  };
  for (const auto& c : unreadable) {
    fake.enqueue("GET", ticketPath("/T-1002"), FakeResponse{200, {}, c.body});
    EXPECT_THROW(run(s.getTicket("T-1002")), SupportModelFormatError) << c.name;
  }
}

// With only the status in the answer, the result is closed but has an empty ticket number and no
// closing time. A caller must therefore keep the number it asked with and not take it from this
// result.
TEST_F(SupportTicketsApiServiceTest, ACloseAnsweredWithTheStatusAloneReadsAsClosed) {
  desk->closeAnswersStatusOnly = true;
  auto closed = run(service().closeTicket("T-1002"));
  EXPECT_TRUE(closed.isClosed);
  EXPECT_EQ(closed.ticketNumber, "");
  EXPECT_FALSE(closed.closedAt);
}

TEST_F(SupportTicketsApiServiceTest, TheReviewGoesWhereThePromptSaysOnlyOnTheApiOrigin) {
  // The desk answers reviews at the default path; other paths are routed here.
  json ok = {{"data", {{"ticket_number", "T-1002"}, {"status", "closed"}}}};
  fake.onJson("POST", "/api/v1/support/reviews/T-1002", 200, ok);
  fake.onJson("POST", "/api/v2/reviews", 200, ok);
  fake.onJson("POST", "/api/v3/review", 200, ok);
  // Without a path the default review address is used. A relative path is joined to the API base,
  // one with a leading slash replaces the whole path, and a full address is taken when its origin
  // is the API's. The last case differs in the host alone, with the same port, and must fall back
  // to the default.
  struct Case {
    std::optional<std::string> submitPath;
    std::string path;
  } cases[] = {
      {std::nullopt, ticketPath("/T-1002/review")},
      {"support/reviews/T-1002", "/api/v1/support/reviews/T-1002"},
      {"/api/v2/reviews", "/api/v2/reviews"},
      {fake.baseUrl() + "/api/v3/review", "/api/v3/review"},
      {"http://203.0.113.9:" + std::to_string(fake.port()) + "/api/v3/review", ticketPath("/T-1002/review")},
  };
  auto s = service();
  for (const auto& c : cases) {
    // Forgets the previous case's request, so the count of one and the last request both belong to
    // this case.
    fake.clearRequests();
    run(s.submitReview("T-1002", 3, "", c.submitPath));
    ASSERT_EQ(fake.requestCount(), 1u) << c.path;
    EXPECT_EQ(fake.lastRequest()->path, c.path);
  }
}

}  // namespace
}  // namespace nelvo
