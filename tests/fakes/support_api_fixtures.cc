/*
 * Plays a support desk whose tickets live in one shared FakeSupportDesk, which tests can fill and
 * inspect. The list path has its own GET and POST routes; paths with a ticket number go through
 * the service's fallback, which splits the path, finds the ticket and picks the action. Handlers
 * change the desk first and then build the answer from it, so a later list or detail call shows
 * the same state.
 */
#include "tests/fakes/support_api_fixtures.h"

#include <glib.h>

namespace nelvo::test {

using nlohmann::json;

namespace {

json messageJsonOfDesk(const FakeSupportMessage& m) {
  return json{{"id", m.id}, {"body", m.body}, {"is_staff", m.staff}, {"created_at", m.createdAt}};
}

bool deskAuthorised(const FakeSupportDesk& desk, const FakeRequest& request) {
  // An empty accountToken is no wildcard here: the header must equal "Bearer " plus the token
  // exactly.
  return request.header("Authorization") == "Bearer " + desk.accountToken;
}

FakeResponse deskUnauthorised() {
  return FakeResponse::json(401, json{{"success", false}, {"message", "Unauthenticated."}, {"error_code", "unauthenticated"}});
}

}  // namespace

FakeSupportTicket* FakeSupportDesk::find(const std::string& number) {
  // The pointer leads into the vector, so it must not be kept across a create, which inserts into
  // tickets.
  for (auto& t : tickets)
    if (t.number == number) return &t;
  return nullptr;
}

json FakeSupportDesk::ticketJson(const FakeSupportTicket& t) const {
  json messages = json::array();
  for (const auto& m : t.messages) messages.push_back(messageJsonOfDesk(m));
  json out{{"ticket_number", t.number}, {"subject", t.subject}, {"status", t.status},
           {"is_closed", t.closed},     {"messages", messages},  {"updated_at", t.updatedAt}};
  if (t.closedAt) out["closed_at"] = *t.closedAt;
  if (t.reviewPrompt) out["review_prompt"] = *t.reviewPrompt;
  return out;
}

json FakeSupportDesk::summaryJson(const FakeSupportTicket& t) const {
  json out{{"ticket_number", t.number}, {"subject", t.subject}, {"status", t.status},
           {"is_closed", t.closed},     {"updated_at", t.updatedAt}};
  if (t.closedAt) out["closed_at"] = *t.closedAt;
  // back() needs at least one message, so a ticket without any leaves the key out.
  if (!t.messages.empty()) out["last_message"] = messageJsonOfDesk(t.messages.back());
  return out;
}

FakeResponse SupportApiFixtures::errorEnvelope(int status, const std::string& message, const std::string& code) {
  return FakeResponse::json(status, json{{"success", false}, {"message", message}, {"error_code", code}});
}

void SupportApiFixtures::install(FakeNelvoService& service, std::shared_ptr<FakeSupportDesk> desk,
                                 const std::string& prefix) {
  const std::string list = prefix + "/account/support/tickets";
  auto detailAnswer = [desk](const FakeSupportTicket& t, int status = 200) {
    // The shape is read for each answer, so a test may switch it after install().
    if (desk->shape == FakeSupportShape::bare) return FakeResponse::json(status, json{{"data", desk->ticketJson(t)}});
    return FakeResponse::json(status, json{{"success", true}, {"data", {{"ticket", desk->ticketJson(t)}}}});
  };
  service.on("GET", list, [desk](const FakeRequest& r) {
    if (!deskAuthorised(*desk, r)) return deskUnauthorised();
    json rows = json::array();
    for (const auto& t : desk->tickets) rows.push_back(desk->summaryJson(t));
    // The bare list puts "tickets" at the top level, whereas a bare single ticket still sits
    // inside "data".
    if (desk->shape == FakeSupportShape::bare) return FakeResponse::json(200, json{{"tickets", rows}});
    return FakeResponse::json(200, json{{"success", true}, {"data", {{"tickets", rows}}}});
  });
  service.on("POST", list, [desk, detailAnswer](const FakeRequest& r) {
    if (!deskAuthorised(*desk, r)) return deskUnauthorised();
    auto body = r.json();
    // operator[] adds a missing key as null, which is no string, so it ends in 422; an empty
    // string passes.
    if (!body || !(*body)["subject"].is_string() || !(*body)["message"].is_string())
      return errorEnvelope(422, "The subject field is required.", "validation_failed");
    FakeSupportTicket t;
    t.number = "T-" + std::to_string(desk->nextNumber++);
    t.subject = (*body)["subject"].get<std::string>();
    t.messages.push_back({desk->nextMessageId++, (*body)["message"].get<std::string>(), false});
    // New tickets go to the front, so the list is newest first and front() below is the stored
    // copy.
    desk->tickets.insert(desk->tickets.begin(), t);
    return detailAnswer(desk->tickets.front(), 201);
  });
  service.setFallback([desk, list, detailAnswer](const FakeRequest& r) {
    // The trailing slash keeps out paths that merely begin alike, such as ".../tickets-old"; they
    // get 404 before the token is checked.
    if (r.path.rfind(list + "/", 0) != 0) return FakeResponse::json(404, json{{"error", "no route"}});
    if (!deskAuthorised(*desk, r)) return deskUnauthorised();
    std::string rest = r.path.substr(list.size() + 1);
    std::string action;
    if (auto slash = rest.find('/'); slash != std::string::npos) {
      // Taken before rest is cut: "T-1002/reply" gives action "reply" and then rest "T-1002".
      action = rest.substr(slash + 1);
      rest = rest.substr(0, slash);
    }
    // Decoding comes after the split, so "A%2F7/reply" means ticket "A/7" and not a further path
    // segment. A malformed escape gives null, and the segment is then used as sent.
    char* decoded = g_uri_unescape_string(rest.c_str(), nullptr);
    const std::string number = decoded ? decoded : rest;
    g_free(decoded);
    FakeSupportTicket* t = desk->find(number);
    if (!t) return FakeResponse::json(404, json{{"success", false}, {"message", "Ticket not found."}});
    if (r.method == "GET" && action.empty()) return detailAnswer(*t);
    if (r.method != "POST") return FakeResponse::json(405, json{{"message", "Method not allowed."}});
    if (action == "reply") {
      auto body = r.json();
      if (!body || !(*body)["message"].is_string())
        return errorEnvelope(422, "The message field is required.", "validation_failed");
      t->messages.push_back({desk->nextMessageId++, (*body)["message"].get<std::string>(), false});
      // With nextMessageId at 500 the user's message gets 500 and the staff answer 501, both in
      // the same response.
      if (desk->staffAnswer) t->messages.push_back({desk->nextMessageId++, *desk->staffAnswer, true});
      return detailAnswer(*t);
    }
    if (action == "close") {
      t->closed = true;
      t->status = "closed";
      // This short answer returns before closedAt is set, though the ticket is already closed on
      // the desk.
      if (desk->closeAnswersStatusOnly) return FakeResponse::json(200, json{{"status", "closed"}});
      t->closedAt = "2026-03-04T09:30:00Z";
      return detailAnswer(*t);
    }
    if (action == "review") {
      auto body = r.json();
      // The score must be a JSON integer: 5 passes, 4.5 and "5" do not, and no range is checked.
      if (!body || !(*body)["score"].is_number_integer())
        return errorEnvelope(422, "The score field is required.", "validation_failed");
      // The whole body is kept for the test to inspect; ticketJson() does not send reviews back.
      t->reviews.push_back(*body);
      if (t->reviewPrompt) (*t->reviewPrompt)["submitted"] = true;
      return detailAnswer(*t);
    }
    return FakeResponse::json(404, json{{"error", "no route"}});
  });
}

std::shared_ptr<FakeSupportDesk> SupportApiFixtures::sampleDesk() {
  // The sample numbers and message ids lie below the desk's counters (1003 and 500), so created
  // tickets and replies do not collide with them.
  auto desk = std::make_shared<FakeSupportDesk>();
  FakeSupportTicket a;
  a.number = "T-1002";
  a.subject = "Cannot connect from the hotel network";
  a.status = "awaiting_user";
  a.updatedAt = "2026-03-03T08:15:00Z";
  a.messages = {{11, "The app says the connection timed out at the hotel.", false, "2026-03-02T18:00:00Z"},
                {12, "Could you try the TCP profile and send us the log?", true, "2026-03-03T08:15:00Z"}};
  FakeSupportTicket b;
  b.number = "T-1001";
  b.subject = "Invoice address";
  b.status = "resolved";
  b.closed = true;
  b.closedAt = "2026-02-20T12:00:00Z";
  b.updatedAt = "2026-02-20T12:00:00Z";
  b.messages = {{5, "Please change the invoice address.", false, "2026-02-19T09:00:00Z"},
                {6, "Done, the next invoice shows the new address.", true, "2026-02-20T12:00:00Z"}};
  desk->tickets = {a, b};
  return desk;
}

}  // namespace nelvo::test
