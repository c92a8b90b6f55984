/*
 * Runs HttpClient against local fake servers and checks what its callers depend on: the bytes
 * sent, the answer read back, and which failures become exceptions. A test first sets up the
 * answers a server gives, then drives the Task returned by the client with runTask, and reads the
 * server's record of requests afterwards. Two helpers turn a failed call into something to
 * compare: one demands a single exception type, the other sorts the exception into a kind. Request
 * counts matter as much as answers here, since they show that nothing was silently repeated or
 * sent elsewhere.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/async/cancel_token.h"
#include "platform/async/clock.h"
#include "platform/async/delay.h"
#include "platform/async/run.h"
#include "platform/io/http_client.h"
#include "platform/io/loopback.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/hang_up_server.h"

namespace nelvo::platform {
using namespace std::chrono_literals;
using nelvo::test::FakeNelvoService;
using nelvo::test::FakeResponse;
using nelvo::test::HangUpServer;

namespace {

// Returns the text of the expected error so the caller can look at it. A different std::exception,
// or no error, is recorded as a non-fatal failure and gives an empty string, so the remaining
// checks of the test still run. The handler for E stands first because the std::exception handler
// would otherwise take any E derived from that class.
template <typename E>
std::string expectThrows(Task<HttpResponse> call) {
  try {
    runTask(std::move(call), 20000ms);
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected error type: " << e.what();
    return {};
  }
  ADD_FAILURE() << "no error";
  return {};
}

TEST(HttpClientTest, SendsMethodHeadersAndBodiesAndReadsTheAnswer) {
  FakeNelvoService svc;
  svc.on("GET", "/api/v1/servers", FakeResponse{200, {{"X-Revision", "r7"}, {"Content-Type", "application/json"}},
                                               R"({"servers":[1,2]})"});
  svc.onJson("POST", "/api/v1/login", 201, {{"ok", true}});
  svc.on("PUT", "/api/v1/fav", FakeResponse{204, {}, ""});
  svc.on("PATCH", "/api/v1/me", FakeResponse{200, {}, "patched"});
  // The route is registered in its encoded form, so it matches only if neither side turns %2F into
  // a slash, which would make two path segments of one.
  svc.on("DELETE", "/api/v1/fav/a%2Fb", FakeResponse{200, {}, "gone"});
  HttpClient client;

  auto r = runTask(client.get(svc.baseUrl() + "/api/v1/servers?since=5&q=a%20b", {{"Authorization", "Bearer t"}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("x-revision"), "r7");
  EXPECT_EQ(r.header("CONTENT-TYPE"), "application/json");
  EXPECT_FALSE(r.header("X-Missing"));
  EXPECT_EQ(r.jsonBody()->at("servers").size(), 2u);
  auto seen = *svc.lastRequest();
  EXPECT_EQ(seen.method, "GET");
  // The recorded query is the raw text, while queryParam decodes it: a%20b on the wire is read as
  // "a b".
  EXPECT_EQ(seen.query, "since=5&q=a%20b");
  EXPECT_EQ(seen.queryParam("q"), "a b");
  EXPECT_EQ(seen.header("authorization"), "Bearer t");

  r = runTask(client.postJson(svc.baseUrl() + "/api/v1/login", {{"email", "a@b.c"}}));
  EXPECT_EQ(r.status, 201);
  // The record was copied, so it must be fetched again after each request; the old copy would
  // still show the GET.
  seen = *svc.lastRequest();
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.json()->at("email"), "a@b.c");

  r = runTask(client.postForm(svc.baseUrl() + "/api/v1/login", {{"code", "x y&z"}, {"v", "é"}}));
  // A space is sent as %20 rather than a plus, the & inside a value becomes %26 so that it does
  // not start a new field, and é becomes its two UTF-8 bytes, %C3%A9.
  EXPECT_EQ(svc.lastRequest()->body, "code=x%20y%26z&v=%C3%A9");
  EXPECT_EQ(svc.lastRequest()->header("Content-Type"), "application/x-www-form-urlencoded");

  EXPECT_EQ(runTask(client.putJson(svc.baseUrl() + "/api/v1/fav", {1, 2})).status, 204);
  EXPECT_EQ(svc.lastRequest()->body, "[1,2]");
  EXPECT_EQ(runTask(client.patch(svc.baseUrl() + "/api/v1/me", "n=1", "text/plain")).body, "patched");
  // A percent-encoded segment reaches the server as sent.
  EXPECT_EQ(runTask(client.del(svc.baseUrl() + "/api/v1/fav/" + HttpClient::percentEncode("a/b"))).body, "gone");
  EXPECT_EQ(svc.lastRequest()->path, "/api/v1/fav/a%2Fb");

  // An HTTP error status is an answer, not an exception.
  r = runTask(client.get(svc.baseUrl() + "/api/v1/unknown"));
  EXPECT_EQ(r.status, 404);
  EXPECT_FALSE(r.ok());
  // One GET, two POSTs, a PUT, a PATCH, a DELETE and the unknown path make seven, so the 404 was
  // not tried again.
  EXPECT_EQ(svc.requestCount(), 7u);
}

// The route is registered before the queue is filled, yet the queued answers are used up first, in
// order and once each. Three calls leave three requests, which also shows that the client hands
// 503 and 429 to its caller and does not retry by itself, even with a Retry-After header.
TEST(HttpClientTest, QueuedAnswersComeFirstThenTheRouteAnswer) {
  FakeNelvoService svc;
  svc.on("GET", "/x", FakeResponse{200, {}, "steady"});
  svc.enqueue("GET", "/x", FakeResponse{503, {}, "busy"});
  svc.enqueue("GET", "/x", FakeResponse{429, {{"Retry-After", "1"}}, ""});
  HttpClient client;
  EXPECT_EQ(runTask(client.get(svc.baseUrl() + "/x")).status, 503);
  auto second = runTask(client.get(svc.baseUrl() + "/x"));
  EXPECT_EQ(second.status, 429);
  EXPECT_EQ(second.header("retry-after"), "1");
  EXPECT_EQ(runTask(client.get(svc.baseUrl() + "/x")).body, "steady");
  EXPECT_EQ(svc.requests("GET", "/x").size(), 3u);
}

// Sends the requests strictly one after another and counts the correct answers. The url is taken
// by value so that the coroutine frame owns its copy across suspensions; the client is only
// pointed to and must outlive the task.
Task<int> manyRequests(HttpClient* client, std::string url, int count) {
  int ok = 0;
  for (int i = 0; i < count; ++i) {
    auto r = co_await client->get(url + "?i=" + std::to_string(i));
    if (r.status == 200 && r.body == "pong") ++ok;
  }
  co_return ok;
}

TEST(HttpClientTest, TwoThousandRequestsInARowComplete) {
  FakeNelvoService svc;
  svc.on("GET", "/ping", FakeResponse{200, {}, "pong"});
  HttpClient client;
  EXPECT_EQ(runTask(manyRequests(&client, svc.baseUrl() + "/ping", 2000), 120000ms), 2000);
  EXPECT_EQ(svc.requestCount(), 2000u);
  // The index in the query identifies the request: with 2000 calls counted from 0, the last one
  // recorded must be i=1999.
  EXPECT_EQ(svc.requests().back().query, "i=1999");
}

TEST(HttpClientTest, NothingListeningIsATransportError) {
  const int port = reservePort();
  HttpClient client;
  auto what = expectThrows<HttpTransportError>(client.get("http://127.0.0.1:" + std::to_string(port) + "/x"));
  EXPECT_FALSE(what.empty());
  // A malformed address and an unsupported scheme surface as the same error type as a refused
  // connection, so callers need one handler for all three.
  expectThrows<HttpTransportError>(client.get("not a url"));
  expectThrows<HttpTransportError>(client.get("ftp://127.0.0.1/x"));
  // Header injection is refused before anything is sent.
  expectThrows<HttpTransportError>(client.get("http://127.0.0.1:1/x", {{"X-A", "v\r\nX-B: w"}}));
}

TEST(HttpClientTest, StalledHandlerIsATimeoutEvenWithAVirtualClock) {
  FakeNelvoService svc;
  svc.stall("GET", "/slow");
  // The limit is real time: a virtual clock that never moves must not matter.
  ScopedVirtualClock clock;
  HttpClient client;
  const auto start = std::chrono::steady_clock::now();
  expectThrows<HttpTimeoutError>(client.get(svc.baseUrl() + "/slow", {}, 300ms));
  const auto took = std::chrono::steady_clock::now() - start;
  // Measured with steady_clock, which the virtual clock does not touch. The lower bound leaves 10
  // ms for timer rounding below the 300 ms limit; the upper one is wide to allow for a loaded
  // machine.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 5000ms);
  // Exactly one request: a timed-out call is not sent again behind the caller's back.
  EXPECT_EQ(svc.requests("GET", "/slow").size(), 1u);
  // The client still works afterwards.
  svc.on("GET", "/fast", FakeResponse{200, {}, "ok"});
  EXPECT_EQ(runTask(client.get(svc.baseUrl() + "/fast")).body, "ok");
}

// What a caller sees of a failed call: caught as HttpError, of which kind,
// and for a transport failure whether the request can have reached the server
// (the retry rule repeats a POST only when it cannot).
struct Failure {
  // The value none means that the call returned an answer, whatever its HTTP status.
  enum class Kind { none, transport, timeout, other } kind = Kind::none;
  bool neverConnected = false;
};

// Catches by the base class HttpError and only then asks for the concrete type, so a transport or
// timeout error that stopped deriving from HttpError would come out as other and fail the
// comparison. neverConnected is filled in for transport errors alone and otherwise stays false.
Failure failureOf(Task<HttpResponse> call) {
  Failure f;
  try {
    runTask(std::move(call), 20000ms);
  } catch (const HttpError& e) {
    if (auto* transport = dynamic_cast<const HttpTransportError*>(&e)) {
      f.kind = Failure::Kind::transport;
      f.neverConnected = transport->neverConnected();
    } else if (dynamic_cast<const HttpTimeoutError*>(&e)) {
      f.kind = Failure::Kind::timeout;
    } else {
      f.kind = Failure::Kind::other;
    }
  } catch (...) {
    f.kind = Failure::Kind::other;
  }
  return f;
}

TEST(HttpClientTest, TransportAndTimeoutErrorsAreDistinctHttpErrors) {
  FakeNelvoService svc;
  svc.stall("POST", "/slow");
  HangUpServer hangUp;
  const int refusedPort = reservePort();
  HttpClient client;
  using Kind = Failure::Kind;
  struct Case {
    const char* name;
    // A function rather than a ready Task, so each call is made only when the loop reaches its
    // row. The lambdas capture the servers, port and client by reference, and these outlive the
    // table.
    std::function<Task<HttpResponse>()> call;
    Kind kind;
    bool neverConnected;
  };
  // The first two rows are both transport errors and differ only in neverConnected: a refused port
  // cannot have received the POST, while a server that hung up may have.
  const std::vector<Case> cases = {
      {"refused port",
       [&] { return client.post("http://127.0.0.1:" + std::to_string(refusedPort) + "/x", "{}", "application/json"); },
       Kind::transport, true},
      {"connection closed by the server",
       [&] { return client.post(hangUp.url("/x"), "{}", "application/json"); }, Kind::transport, false},
      {"request received, no answer in time",
       [&] { return client.post(svc.baseUrl() + "/slow", "{}", "application/json", {}, 300ms); }, Kind::timeout,
       false},
  };
  for (const auto& c : cases) {
    const Failure f = failureOf(c.call());
    EXPECT_EQ(f.kind, c.kind) << c.name;
    // The flag has no meaning for a timeout, so the value in that row is not compared.
    if (c.kind == Kind::transport) { EXPECT_EQ(f.neverConnected, c.neverConnected) << c.name; }
  }
  EXPECT_EQ(svc.requests("POST", "/slow").size(), 1u);
}

// Cancels once the server has the request in hand (bounded wait), so the
// outcome does not depend on how loaded the machine is.
Task<void> cancelOnceReceived(CancelToken token, const FakeNelvoService* svc) {
  // At most 1000 waits of 5 ms, about five seconds. If the request never arrives, the token is
  // cancelled all the same and the test ends instead of hanging.
  for (int i = 0; i < 1000 && svc->requestCount() == 0; ++i) co_await delay(5ms);
  token.cancel();
}

TEST(HttpClientTest, CancellingEndsTheCallWithCancelledError) {
  FakeNelvoService svc;
  svc.stall("GET", "/slow");
  HttpClient client;
  CancelToken token;
  HttpRequest req;
  req.url = svc.baseUrl() + "/slow";
  req.cancel = token;
  // Spawned before runTask, which holds the test until the call ends; the canceller has to be
  // already under way by then. The token copies share one state, so cancelling this one also ends
  // the request that holds another.
  spawn(cancelOnceReceived(token, &svc));
  EXPECT_THROW(runTask(client.send(req), 10000ms), CancelledError);
  EXPECT_THROW(runTask(client.send(req), 10000ms), CancelledError);  // already cancelled: not sent
  // Still one request after two sends, which proves that the second call stopped before reaching
  // the server.
  EXPECT_EQ(svc.requestCount(), 1u);
}

// Covers four redirects: 307 repeats the request unchanged, 303 turns it into a GET, another
// origin is not followed, and a loop ends at a limit.
TEST(HttpClientTest, SameOriginRedirectsAreFollowedOthersAreNot) {
  FakeNelvoService svc, other;
  svc.on("POST", "/old", FakeResponse{307, {{"Location", "/new"}}, ""});
  svc.onJson("POST", "/new", 200, {{"moved", true}});
  svc.on("POST", "/see", FakeResponse{303, {{"Location", "/result"}}, ""});
  svc.on("GET", "/result", FakeResponse{200, {}, "result"});
  svc.on("GET", "/away", FakeResponse{302, {{"Location", other.baseUrl() + "/steal"}}, ""});
  svc.on("GET", "/loop", FakeResponse{302, {{"Location", "/loop"}}, ""});
  other.on("GET", "/steal", FakeResponse{200, {}, "stolen"});
  HttpClient client;

  auto r = runTask(client.postJson(svc.baseUrl() + "/old", {{"k", 1}}, {{"Authorization", "Bearer t"}}));
  EXPECT_EQ(r.status, 200);
  // The url of the answer is the address finally reached, not the one asked for.
  EXPECT_EQ(r.url, svc.baseUrl() + "/new");
  EXPECT_EQ(svc.lastRequest()->body, R"({"k":1})");  // 307 keeps method and body
  EXPECT_EQ(svc.lastRequest()->header("Authorization"), "Bearer t");

  r = runTask(client.post(svc.baseUrl() + "/see", "x", "text/plain"));
  EXPECT_EQ(r.body, "result");
  EXPECT_EQ(svc.lastRequest()->method, "GET");
  // The "x" posted to /see must not travel on with the GET.
  EXPECT_EQ(svc.lastRequest()->body, "");

  // Another origin (here another port) never gets our headers.
  r = runTask(client.get(svc.baseUrl() + "/away", {{"Authorization", "Bearer t"}}));
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(other.requestCount(), 0u);

  r = runTask(client.get(svc.baseUrl() + "/loop"));
  // Running into the limit is not an exception: the caller gets the last 302 as its answer.
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(svc.requests("GET", "/loop").size(), 6u);  // the call and five redirects
}

TEST(HttpClientTest, DelayedAnswerArrivesWithinTheLimit) {
  FakeNelvoService svc;
  FakeResponse slow{200, {}, "late"};
  slow.delayMs = 150;
  svc.on("GET", "/late", slow);
  HttpClient client;
  EXPECT_EQ(runTask(client.get(svc.baseUrl() + "/late", {}, 5000ms)).body, "late");
}

TEST(HttpClientTest, ClientMayBeDestroyedWhileACallIsInFlight) {
  FakeNelvoService svc;
  FakeResponse slow{200, {}, "late"};
  slow.delayMs = 100;
  svc.on("GET", "/late", slow);
  auto client = std::make_unique<HttpClient>();
  // The task is created while the client exists and finished after it is gone, so it must itself
  // keep alive whatever the request needs and not reach back into the HttpClient.
  auto call = client->get(svc.baseUrl() + "/late");
  client.reset();
  EXPECT_EQ(runTask(std::move(call)).body, "late");
}

}  // namespace

}  // namespace nelvo::platform
